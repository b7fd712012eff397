#pragma once
// The POSIX Env's files, folders and locks (env_posix_files.cpp), for env_posix.cpp only.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/env.h"

namespace tessaly::platform::posix {

// A failure "<what> <path>: <the system's reason for errno>".
Status Errno(const std::string& what, const std::string& path);

// What `st` says, as the Env reports it.
FileInfo InfoOf(const struct stat& st);

// The process's umask, read once without changing it.
std::uint32_t ProcessUmask();

// Creates a new file relative to `dirfd` (AT_FDCWD for the working folder) from `*pattern`,
// whose six characters before the last `suffixLength` are "XXXXXX" and become random letters and
// digits; mode 0600, open for reading and writing. Returns the descriptor and sets *pattern to
// the name made, or -1 with errno set.
int CreateUnique(int dirfd, std::string* pattern, std::size_t suffixLength);

// Opens the regular file at `path` for reading; refuses anything else without waiting on it.
Status OpenReadable(const std::string& path, std::unique_ptr<ReadableFile>* out);
// Takes over `fd`, open for writing, as a WritableFile named `path`.
std::unique_ptr<WritableFile> AdoptWritable(int fd, std::string path);
// Opens `path` for appending, creating it; refuses a link and anything not a regular file.
Status OpenAppendable(const std::string& path, std::unique_ptr<WritableFile>* out);
// A nameless file in `folder`.
Status CreateScratch(const std::string& folder, std::unique_ptr<ScratchFile>* out);
// Starts the replacement of `path`.
Status StartReplacement(const std::string& path, std::unique_ptr<Replacement>* out);
// Opens the folder at `path`, following links on the way.
Status OpenFolderAt(const std::string& path, std::unique_ptr<Folder>* out);
// Locks the file at `path`, creating it.
Status LockFileAt(const std::string& path, std::unique_ptr<FileLock>* out);

}  // namespace tessaly::platform::posix
