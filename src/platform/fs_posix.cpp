// The std::FILE helpers of fs.h that the transfer still uses until it writes through the Env's
// files (the forwarders to Env::Default() are in fs.cpp).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/fs.h"

namespace tessaly::platform {
namespace {

// Reads errno when it runs, so call it straight after the failed call, before any cleanup that
// could overwrite the reason.
Status Errno(const std::string& what, const std::string& path) {
  return Status::Error(what + " " + path + ": " + std::strerror(errno));
}

}  // namespace

int RemoveTempFilesBefore(const std::string& folder, const std::string& prefix, std::int64_t olderThan) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return 0;
  int removed = 0;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // The length test comes first and makes the iterator range below valid: with the prefix "ab"
    // only names of exactly 8 characters go on, and the last 6 are then checked.
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    // The cast matters because isalnum is undefined for negative values, which a plain char holds
    // for bytes above 127 where char is signed.
    if (!std::all_of(name.begin() + prefix.size(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
      continue;
    struct stat st;
    // Examines the entry relative to the open directory and without following links, so a symbolic
    // link shows as a link and fails the regular-file test below.
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // The age test is strict: a file modified in the very second `olderThan` is kept.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_mtim.tv_sec >= olderThan) continue;
    if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

std::FILE* CreateFileBeside(const std::string& path, std::string* created, Status* error) {
  std::string name = TempNameBeside(path);
  // mkstemps creates the file and writes the chosen characters into `name` in place, so from here
  // on `name` is the real file name. The second argument tells it how many characters follow the
  // pattern.
  const int fd = ::mkstemps(name.data(), int(std::strlen(kLeftoverSuffix)));
  if (fd < 0) {
    *error = Errno("cannot create a file beside", path);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "wb");
  // Without a stream the descriptor is still ours, so it is closed and the new file removed; the
  // error is built first, while errno still holds fdopen's reason.
  if (!file) {
    *error = Errno("cannot write", name);
    ::close(fd);
    ::unlink(name.c_str());
    return nullptr;
  }
  *created = name;
  return file;
}

Status FlushToDisk(std::FILE* file, const std::string& path) {
  // The order matters: fsync covers only what the system has already received, so bytes still in
  // the stream's buffer must be flushed first.
  if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0) return Errno("cannot write", path);
  return Status::Ok();
}

Status OpenFileSize(std::FILE* file, const std::string& path, std::uint64_t* size) {
  struct stat st {};
  if (::fstat(::fileno(file), &st) != 0 || !S_ISREG(st.st_mode))
    return Status::Error("not a readable file: " + path);
  *size = std::uint64_t(st.st_size);
  return Status::Ok();
}

bool SeekFile(std::FILE* file, std::uint64_t offset) {
  return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

// A failed ftello gives -1, which arrives here as the largest 64-bit value, 18446744073709551615.
std::uint64_t TellFile(std::FILE* file) { return static_cast<std::uint64_t>(::ftello(file)); }

}  // namespace tessaly::platform
