#pragma once
// The archive bridge: builds the backup archive from a list of files and unpacks a fetched
// archive into the folder named after it, both through the archiver's single entry point.
// Texts are the file system's own bytes; nothing is converted.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/status.h"
#include "platform/ui.h"

namespace tessaly::lzh {

// The archiver's calling shape (window handle, command line, output buffer, its size; 0 means
// success). The plain overloads below call lha::Unlha; tests hand in a wrapper that watches
// what the archiver receives and then calls the real one.
using ArchiverFn = std::function<int(std::uintptr_t window, const char* commandLine, char* output,
                                     unsigned long outputSize)>;

// The switches of the update command, passed to the archiver unchanged.
inline constexpr const char* kUpdateSwitches = "-a1 -r2 -x -x1 -l1 -jp1 -o2";
// The message shown when the archiver refuses to build the archive.
inline constexpr const char* kCompressFailedMessage = "圧縮失敗";

// `text` in double quotes when it holds a "," or a blank anywhere, else unchanged. Nothing
// inside is escaped; other white space (a tab) does not count.
std::string QuoteIfNeeded(const std::string& text);

// `text` without its trailing blanks (leading ones stay), ending in exactly the one separator
// it already has or one added. The empty text gives the separator alone.
std::string WithTrailingBackslash(const std::string& text);

// The path as the archiver should receive it as one command-line field: this platform has no
// short names, so the path itself, in double quotes when it holds a blank.
std::string ToShortPath(const std::string& longPath);

// Runs "u <switches> <archive> <base folder>/ <list argument> " (each field through
// QuoteIfNeeded, the base folder through WithTrailingBackslash first; the line ends in one
// blank) with a 1024-byte output buffer that is not read. True iff the archiver answered 0.
bool RunLhaUpdate(std::uintptr_t windowHandle, const std::string& archivePath,
                  const std::string& baseFolder, const std::string& listArgument);
bool RunLhaUpdate(std::uintptr_t windowHandle, const std::string& archivePath,
                  const std::string& baseFolder, const std::string& listArgument,
                  const ArchiverFn& archiver);

// Packs `files` (full paths, stored relative to the root folder) into a new archive at
// `archivePath`: writes the list file (each path through QuoteIfNeeded and CR LF, one more
// CR LF at the end) as a new file with the prefix "0" in the temporary folder, deletes the old
// archive (a normal file only), runs the update command with "@" + the list file, and deletes
// the list file whatever happened.
// Shows one message "圧縮失敗", CR LF and the reason (OK only, no icon) through `ui` for every
// failure. Returns Ok only when the archive was built and the list file removed; otherwise
// a failure with a reason (the archiver's output text, or what failed around it). When the list
// file cannot be made or written, or a name holds a line break (it would read back as two
// names), nothing else is done: the archiver is not called and the old archive stays.
Status CompressFileList(platform::Ui& ui, std::uintptr_t windowHandle,
                        const std::vector<std::string>& files, const std::string& archivePath);
Status CompressFileList(platform::Ui& ui, std::uintptr_t windowHandle,
                        const std::vector<std::string>& files, const std::string& archivePath,
                        const ArchiverFn& archiver);

// Unpacks the normal file at `archivePath` (say /d/set.2006.lzh) into the folder beside it named
// after it without its last extension (/d/set.2006/), made first, with the command line
// "x -c <archive> <target folder>/" and a 255-byte output buffer. Shows nothing.
// Ok without doing anything for a missing archive (no normal file there) or a name without a
// dot. A failure with a reason when the target folder cannot be made, or when the archiver
// refuses (a member that would land outside the target folder, a damaged member, a damaged
// archive); the target folder then stays.
Status ExtractArchive(std::uintptr_t ownerWindowHandle, const std::string& archivePath);
Status ExtractArchive(std::uintptr_t ownerWindowHandle, const std::string& archivePath,
                      const ArchiverFn& archiver);

}  // namespace tessaly::lzh
