// Unpacking a fetched archive into the folder named after it, beside it.
#include <string>
#include <vector>

#include "archiver/call_context.h"
#include "archiver/unlha.h"
#include "lzh/background_call.h"
#include "lzh/lzh_bridge.h"
#include "platform/path.h"
#include "util/text_files.h"

namespace tessaly::lzh {
namespace {

// Turns an archive's path into a target folder and an "x -c" command line, and lets the archiver
// unpack there. The public overloads all end in Extract; they differ in which archiver is called,
// whether a missing archive is a failure, and whether a Call brings a ui and options. The archiver
// receives the Env and the cancel flag not as arguments but through the context registered for the
// window handle, so both must use the same handle.
constexpr unsigned long kExtractOutputSize = 255;

Status ArchiverRefused(const std::string& archivePath, const char* output) {
  std::string reason = "the archiver could not unpack " + archivePath;
  // Copies by size and then cuts at the first NUL, so a buffer filled to its last byte without a
  // terminator is not read past its end.
  std::string text(output, kExtractOutputSize);
  text = text.substr(0, text.find('\0'));
  if (!text.empty()) reason += ": " + text;
  return Status::Error(reason);
}

}  // namespace

std::string ExtractionFolder(const std::string& archivePath, const std::string& archiveName) {
  auto dot = archiveName.rfind('.');
  // Extract passes an empty name for an archive it did not find, which ends here too.
  if (dot == std::string::npos) return "";
  return util::SplitAtLast(archivePath, platform::kSep, true) + archiveName.substr(0, dot) + platform::kSep;
}

namespace {

// The archiver's call, on this thread or (ui given) on a worker while `ui` processes events.
struct Call {
  // Needs `options` set as well: Extract reads options->progress without a null check once `ui` is
  // set.
  platform::Ui* ui = nullptr;
  const ExtractOptions* options = nullptr;
};

Status Extract(platform::Env& env, std::uintptr_t ownerWindowHandle, const std::string& archivePath,
               const ArchiverFn& archiver, bool archiveRequired, const Call& call) {
  // The name as the folder holds it, not as the path spells it; a missing archive has none.
  std::string archiveName = env.FindNormalFile(archivePath).value_or("");
  if (archiveName.empty() && archiveRequired) return Status::Error("the archive is not there: " + archivePath);
  std::string targetFolder = ExtractionFolder(archivePath, archiveName);
  // A missing archive that is not required ends here as Ok, and so does a name without a dot, even
  // when the archive is required.
  if (targetFolder.empty()) return Status::Ok();

  if (Status made = env.MakeSureDirectoryPathExists(targetFolder); !made.ok()) {
    return Status::Error("cannot make the folder " + targetFolder + ": " + made.reason());
  }

  std::string commandLine = "x -c " + ToShortPath(env, archivePath) + " " + ToShortPath(env, targetFolder);
  std::vector<char> output(kExtractOutputSize, '\0');
  archiver::CallContext context;
  context.env = &env;
  if (call.options != nullptr) context.cancel = call.options->cancel;
  // Declared after `context`, so the registration ends before the context it points to is
  // destroyed.
  archiver::ScopedCallContext registered(ownerWindowHandle, &context);
  auto unpack = [&] { return archiver(ownerWindowHandle, commandLine.c_str(), output.data(), kExtractOutputSize) == 0; };
  bool unpacked;
  if (call.ui != nullptr) {
    internal::ProgressReporter progress(context, call.options->progress, true);
    unpacked = internal::RunWhileProcessingEvents(*call.ui, unpack, progress);
  } else {
    unpacked = unpack();
  }
  if (unpacked) return Status::Ok();
  // Asked only after a failure: a cancel that comes too late to stop the archiver still gives Ok.
  if (context.cancelled()) return Status::Error("unpacking " + archivePath + " cancelled");
  return ArchiverRefused(archivePath, output.data());
}

}  // namespace

Status ExtractArchive(platform::Env& env, std::uintptr_t ownerWindowHandle, const std::string& archivePath,
                      const ArchiverFn& archiver) {
  return Extract(env, ownerWindowHandle, archivePath, archiver, false, Call());
}

Status ExtractArchive(platform::Env& env, std::uintptr_t ownerWindowHandle, const std::string& archivePath) {
  return ExtractArchive(env, ownerWindowHandle, archivePath, archiver::Unlha);
}

Status ExtractDownloadedArchive(platform::Env& env, std::uintptr_t ownerWindowHandle, const std::string& archivePath) {
  return Extract(env, ownerWindowHandle, archivePath, archiver::Unlha, true, Call());
}

Status ExtractArchive(platform::Env& env, platform::Ui& ui, std::uintptr_t ownerWindowHandle,
                      const std::string& archivePath, const ExtractOptions& options) {
  return Extract(env, ownerWindowHandle, archivePath, archiver::Unlha, false, Call{&ui, &options});
}

Status ExtractDownloadedArchive(platform::Env& env, platform::Ui& ui, std::uintptr_t ownerWindowHandle,
                                const std::string& archivePath, const ExtractOptions& options) {
  return Extract(env, ownerWindowHandle, archivePath, archiver::Unlha, true, Call{&ui, &options});
}

}  // namespace tessaly::lzh
