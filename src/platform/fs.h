#pragma once
// File-system stand-ins for the lookups and calls the program needs, as free functions on
// Env::Default() (platform/env.h), which says what each does. They remain until every caller
// receives an Env&; new code uses the Env. Paths are byte strings in the file system's own
// encoding (UTF-8 in practice); nothing is converted.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/status.h"

namespace tessaly::platform {

// The lookup for a normal file: a regular file whose name does not start with "." (hidden).
// Folders, sockets, devices and FIFOs (system files) count as missing. Links are followed.
// Returns the file's name within its folder, as the folder names it, or nothing.
std::optional<std::string> FindNormalFile(const std::string& path);

// True iff a normal file (as above) exists at `path`.
bool NormalFileExists(const std::string& path);

// The lookup with folders included: true iff anything at all exists at `path`
// (a path ending in the separator looks inside the folder, whose own "." always counts).
bool AnythingExists(const std::string& path);

// The folder of the running executable, without a trailing separator (the root stays "/").
std::string ApplicationFolder();

// Creates every missing folder along `path` (up to its last separator when it ends in one).
// Returns true iff the folder exists afterwards; callers that follow the original ignore it.
bool MakeSureDirectoryPathExists(const std::string& path);

// The system's temporary folder, ending in the separator ($TMPDIR, else /tmp/).
std::string TempFolder();

// Creates a new empty file of its own in `folder` (which ends in the separator), with a
// unique name that starts with `prefix`. Returns its full path, or a failure.
Status MakeTempFile(const std::string& folder, const std::string& prefix, std::string* path);

// Deletes what MakeTempFile(folder, prefix) made and a killed run left behind: regular files of
// this user named `prefix` and six more letters or digits, last modified before `olderThan`
// (seconds since the epoch). Anything else in the folder is untouched. Returns how many went.
int RemoveTempFilesBefore(const std::string& folder, const std::string& prefix, std::int64_t olderThan);

// Last-modified time in whole seconds since the epoch; nothing when the file cannot be examined.
std::optional<std::int64_t> ModifiedTime(const std::string& path);

// Deletes the file at `path`. A missing file is a failure too.
Status DeleteFile(const std::string& path);

// Reads the whole file. Fails for folders and anything that cannot be opened or read.
Status ReadWholeFile(const std::string& path, std::string* bytes);

// Writes `bytes` to `path`, replacing the file (append false: through Env::NewReplacement, so a
// link at the path is replaced, never written through) or adding at its end (append true).
Status WriteWholeFile(const std::string& path, const std::string& bytes, bool append);

// Replaces `path` by `bytes` through Env::NewReplacement: either the old file stays whole or
// the new one is complete.
Status ReplaceFileAtomically(const std::string& path, const std::string& bytes);

// The stand-in for short (8.3) path names, which this platform does not have: the path itself,
// in double quotes when it holds a blank, so that the archiver receives it as one field.
std::string ShortPathName(const std::string& path);

// The user's home folder, without a trailing separator; empty when it cannot be found.
std::string HomeFolder();

// TempNameBeside and IsLeftoverOf name our temporary files beside a file: see platform/env.h.

// Deletes our temporary files beside `path` (the pattern above) whose last-modified time is
// before `olderThan` (seconds since the epoch): what a killed run left. Anything else in the
// folder is untouched; a folder that cannot be read removes nothing. Returns how many went.
int RemoveLeftoversBeside(const std::string& path, std::int64_t olderThan);

// Creates a new file of its own beside `path`, named by TempNameBeside, and opens it for
// writing. Returns the open file and sets *created, or nullptr with *error set. (Windows: the
// file is hidden; Folder::Rename onto its real name makes it a normal file.)
std::FILE* CreateFileBeside(const std::string& path, std::string* created, Status* error);

// Flushes `file`'s buffers and the system's copy of it to the disk.
Status FlushToDisk(std::FILE* file, const std::string& path);

// The size of the regular file open as `file`; a failure for anything else.
Status OpenFileSize(std::FILE* file, const std::string& path, std::uint64_t* size);

// Moves `file` to `offset` / tells its position, both 64-bit wherever the platform's long is not.
bool SeekFile(std::FILE* file, std::uint64_t offset);
std::uint64_t TellFile(std::FILE* file);

// Sleeps the calling thread.
void SleepMilliseconds(int ms);

}  // namespace tessaly::platform
