// The std::FILE helpers of fs.h that the transfer still uses until it writes through the Env's
// files (the forwarders to Env::Default() are in fs.cpp).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fs.h"

namespace tessaly::platform {
namespace {

Status Errno(const std::string& what, const std::string& path) {
  return Status::Error(what + " " + path + ": " + std::strerror(errno));
}

}  // namespace

std::FILE* CreateFileBeside(const std::string& path, std::string* created, Status* error) {
  std::string name = TempNameBeside(path);
  const int fd = ::mkstemps(name.data(), int(std::strlen(kLeftoverSuffix)));
  if (fd < 0) {
    *error = Errno("cannot create a file beside", path);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "wb");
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

std::uint64_t TellFile(std::FILE* file) { return static_cast<std::uint64_t>(::ftello(file)); }

}  // namespace tessaly::platform
