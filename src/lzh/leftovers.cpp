// Removing what killed runs of the archiver and of the bridge left behind.
#include <string>

#include "archiver/archive.h"
#include "lzh/lzh_bridge.h"
#include "platform/path.h"
#include "util/text_files.h"

namespace tessaly::lzh {

int RemoveLeftovers(platform::Env& env, const std::string& archivePath, std::int64_t olderThan) {
  // A build's new archive and a download's part file wait beside the archive.
  int removed = env.RemoveLeftoversBeside(archivePath, olderThan);
  // The temporary folder is shared by every run of every program folder: a list file counts as
  // left over only once it is a day older than this run, so a live run's list is never taken.
  removed += env.RemoveTempFiles(WithTrailingBackslash(env.TempFolder()), kListFilePrefix,
                                 olderThan - kListFileGraceSeconds);
  // The archive itself may be missing (a download removed it, or never finished); the folder it
  // is unpacked into is named after the path then.
  const std::string name =
      env.FindNormalFile(archivePath).value_or(util::SplitAtLast(archivePath, platform::kSep, false));
  const std::string target = ExtractionFolder(archivePath, name);
  if (!target.empty()) removed += archiver::RemoveExtractionLeftovers(env, target, olderThan);
  return removed;
}

}  // namespace tessaly::lzh
