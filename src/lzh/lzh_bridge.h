#pragma once
// The archive bridge: builds the backup archive from a list of files and unpacks a fetched
// archive into the folder named after it, both through the archiver's single entry point.
// Texts are the file system's own bytes; nothing is converted. Every file is reached through the
// platform::Env each call is given, which the archiver receives too: the bridge registers it in
// the archiver::CallContext of its window handle for the length of the archiver call.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/growing_file.h"
#include "platform/status.h"
#include "platform/ui.h"

namespace tessaly::lzh {

// The archiver's calling shape (window handle, command line, output buffer, its size; 0 means
// success). The plain overloads below call archiver::Unlha; tests hand in a wrapper that watches
// what the archiver receives and then calls the real one.
using ArchiverFn = std::function<int(std::uintptr_t window, const char* commandLine, char* output,
                                     unsigned long outputSize)>;

// The switches of the update command, passed to the archiver unchanged.
inline constexpr const char* kUpdateSwitches = "-a1 -r2 -x -x1 -l1 -jp1 -o2";
// The message shown when the archiver refuses to build the archive.
inline constexpr const char* kCompressFailedMessage = "圧縮失敗";

// `text` in double quotes when it holds a "," or a blank anywhere, else unchanged: the one
// quoting rule of util::QuoteField, under the bridge's own name.
std::string QuoteIfNeeded(const std::string& text);

// `text` without its trailing blanks (leading ones stay), ending in exactly the one separator
// it already has or one added. The empty text gives the separator alone.
std::string WithTrailingBackslash(const std::string& text);

// The path as the archiver should receive it as one command-line field: the Env's short path
// name (on this platform, which has none, the path itself, in double quotes when it holds a
// blank).
std::string ToShortPath(platform::Env& env, const std::string& longPath);

// Runs "u <switches> <archive> <base folder>/ <list argument> " (each field through
// QuoteIfNeeded, the base folder through WithTrailingBackslash first; the line ends in one
// blank) with a 1024-byte output buffer that is not read. True iff the archiver answered 0.
// The archiver finds its Env in the context its caller registered for the window handle.
bool RunLhaUpdate(std::uintptr_t windowHandle, const std::string& archivePath,
                  const std::string& baseFolder, const std::string& listArgument);
bool RunLhaUpdate(std::uintptr_t windowHandle, const std::string& archivePath,
                  const std::string& baseFolder, const std::string& listArgument,
                  const ArchiverFn& archiver);

// An item of the file list that the archive does not hold, and why (the system's words).
struct SkippedFile {
  std::string path;
  std::string reason;
};

// What an upload run gives CompressFileList beyond the files, to keep its window alive while
// packing runs.
struct CompressOptions {
  // Set by the caller (say, from a window event processed while packing) to stop packing.
  const std::atomic<bool>* cancel = nullptr;
  // Called on the caller's thread while packing runs and once when it ends: bytes of the listed
  // files read so far, and their total size. `done` never decreases and never passes `total`;
  // after a successful build the last call has done == total.
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
  // Replaced by the items left out (also when the build failed): names that hold a line break,
  // which the list file cannot hold, and files the archiver could not examine, open or read.
  std::vector<SkippedFile>* skipped = nullptr;
  // Set: the new archive is published there while it is written (platform::GrowingFile), so
  // that it can be read before it is complete. Finished only when CompressFileList succeeds
  // (after the list file is gone); failed with the reason of any failure, a cancel included,
  // before the failure message is shown.
  std::shared_ptr<platform::GrowingFile> publish;
  // Called on the caller's thread after each time it has processed window events while the
  // archiver runs (at least every 100 ms).
  std::function<void()> whileRunning;
};

// The prefix of the list files in the temporary folder ("0tessaly-" and six letters or digits).
inline constexpr const char* kListFilePrefix = "0tessaly-";

// Packs `files` (full paths, stored relative to the root folder) into a new archive at
// `archivePath`: writes the list file (each path through QuoteIfNeeded and CR LF, one more
// CR LF at the end) as a new file of mode 0600 named kListFilePrefix + six characters in the
// temporary folder, runs the update command with "@" + the list file, and deletes the list file
// whatever happened. The archiver builds beside the archive and replaces the old one only when
// the new one is complete: after any failure the old archive (or nothing) stays as it was.
// A name that holds a line break is left out of the list (it would read back as two names) and
// reported; so is a file the archiver cannot read, and the rest is packed. When files were given
// and none of them could be packed, the build fails ("nothing could be read").
// Shows one message "圧縮失敗", CR LF and the reason (OK only, no icon) through `ui` for every
// failure but a cancel. Returns Ok only when the archive was built and the list file removed;
// otherwise a failure with a reason (the archiver's output text, or what failed around it).
//
// Without options the archiver runs on the caller's thread and no window events are processed
// until it returns. With options it runs on a worker thread while the caller's thread calls
// ui.DoEvents() at least every 100 ms and reports progress; a cancel ends the build soon, leaves
// the old archive and no partial one, and fails with a reason that says it was cancelled.
Status CompressFileList(platform::Env& env, platform::Ui& ui, std::uintptr_t windowHandle,
                        const std::vector<std::string>& files, const std::string& archivePath);
Status CompressFileList(platform::Env& env, platform::Ui& ui, std::uintptr_t windowHandle,
                        const std::vector<std::string>& files, const std::string& archivePath,
                        const ArchiverFn& archiver);
Status CompressFileList(platform::Env& env, platform::Ui& ui, std::uintptr_t windowHandle,
                        const std::vector<std::string>& files, const std::string& archivePath,
                        const CompressOptions& options);
Status CompressFileList(platform::Env& env, platform::Ui& ui, std::uintptr_t windowHandle,
                        const std::vector<std::string>& files, const std::string& archivePath,
                        const CompressOptions& options, const ArchiverFn& archiver);

// Tests the archive at `archivePath` with the archiver's "t" command (every member decoded and
// its CRC checked) and a 1024-byte output buffer. Ok when it is whole (an archive of just the
// end mark is). A failure whose reason says the archive is damaged for a wrong CRC, damaged data
// or header, an archive cut short (also at a member boundary, without its end mark), an empty
// file, or a file that is no archive; a failure too when it cannot be read at all.
Status TestArchive(platform::Env& env, std::uintptr_t windowHandle, const std::string& archivePath);
Status TestArchive(platform::Env& env, std::uintptr_t windowHandle, const std::string& archivePath,
                   const ArchiverFn& archiver);

// Removes what killed runs of the archiver and of this bridge left behind, when it was last
// modified before `olderThan` (seconds since the epoch; a run passes its own start time):
// temporary files beside the archive (".<name>.tessaly-XXXXXX.part": a build's new archive, a
// download's part file), list files in the temporary folder (kListFilePrefix) once they are
// kListFileGraceSeconds older than that (the temporary folder is shared by other runs that may
// still be reading theirs), and part files of an extraction in the folder the archive is
// extracted to. Nothing else is touched. Returns how many files went.
inline constexpr std::int64_t kListFileGraceSeconds = 24 * 60 * 60;
int RemoveLeftovers(platform::Env& env, const std::string& archivePath, std::int64_t olderThan);

// The folder an archive named `archiveName` (as its folder names it) at `archivePath` is
// unpacked into: beside it, named after it without its last extension, ending in the separator.
// Empty when the name holds no dot.
std::string ExtractionFolder(const std::string& archivePath, const std::string& archiveName);

// Unpacks the normal file at `archivePath` (say /d/set.2006.lzh) into the folder beside it named
// after it without its last extension (/d/set.2006/), made first, with the command line
// "x -c <archive> <target folder>/" and a 255-byte output buffer. Shows nothing.
// Ok without doing anything for a missing archive (no normal file there) or a name without a
// dot. A failure with a reason when the target folder cannot be made, or when the archiver
// refuses (a member that would land outside the target folder, a link member, a damaged
// member, a damaged archive); the target folder then stays, and nothing outside it changed.
Status ExtractArchive(platform::Env& env, std::uintptr_t ownerWindowHandle, const std::string& archivePath);
Status ExtractArchive(platform::Env& env, std::uintptr_t ownerWindowHandle, const std::string& archivePath,
                      const ArchiverFn& archiver);

// What a download run gives the unpacking, to keep its window alive while it runs.
struct ExtractOptions {
  // Set by the caller (say, from a window event processed meanwhile) to stop the unpacking: the
  // members already written stay, the one at hand leaves nothing, and the call fails with a
  // reason that says it was cancelled.
  const std::atomic<bool>* cancel = nullptr;
  // Called on the caller's thread once the archive's headers have been read and then whenever
  // more has been written: bytes of the members written so far, and the sum of their original
  // sizes (0 when no member holds data; the call comes all the same). `done` never decreases
  // and never passes `total`; after a successful unpacking the last call has done == total.
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

// ExtractArchive on a worker thread while the caller's thread calls ui.DoEvents() at least
// every 100 ms and reports progress as `options` asks.
Status ExtractArchive(platform::Env& env, platform::Ui& ui, std::uintptr_t ownerWindowHandle,
                      const std::string& archivePath, const ExtractOptions& options);

// ExtractArchive (with `options`, as above) for an archive that a download has just put in
// place: that no normal file is found there then is a failure (the disk failed), not a quiet Ok.
Status ExtractDownloadedArchive(platform::Env& env, std::uintptr_t ownerWindowHandle, const std::string& archivePath);
Status ExtractDownloadedArchive(platform::Env& env, platform::Ui& ui, std::uintptr_t ownerWindowHandle,
                                const std::string& archivePath, const ExtractOptions& options);

}  // namespace tessaly::lzh
