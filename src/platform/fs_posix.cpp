// The free functions of fs.h: forwarders to Env::Default(), and the std::FILE helpers that the
// transfer still uses until it writes through the Env's files.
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

Status Errno(const std::string& what, const std::string& path) {
  return Status::Error(what + " " + path + ": " + std::strerror(errno));
}

}  // namespace

std::optional<std::string> FindNormalFile(const std::string& path) { return Env::Default()->FindNormalFile(path); }

bool NormalFileExists(const std::string& path) { return Env::Default()->NormalFileExists(path); }

bool AnythingExists(const std::string& path) { return Env::Default()->AnythingExists(path); }

std::string ApplicationFolder() { return Env::Default()->ApplicationFolder(); }

bool MakeSureDirectoryPathExists(const std::string& path) {
  return Env::Default()->MakeSureDirectoryPathExists(path).ok();
}

std::string TempFolder() { return Env::Default()->TempFolder(); }

Status MakeTempFile(const std::string& folder, const std::string& prefix, std::string* path) {
  return Env::Default()->NewTempFile(folder, prefix, path, nullptr);
}

int RemoveTempFilesBefore(const std::string& folder, const std::string& prefix, std::int64_t olderThan) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return 0;
  int removed = 0;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (!std::all_of(name.begin() + prefix.size(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
      continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_mtim.tv_sec >= olderThan) continue;
    if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

std::optional<std::int64_t> ModifiedTime(const std::string& path) {
  std::int64_t seconds = 0;
  if (!Env::Default()->GetModifiedTime(path, &seconds).ok()) return std::nullopt;
  return seconds;
}

Status DeleteFile(const std::string& path) { return Env::Default()->DeleteFile(path); }

Status ReadWholeFile(const std::string& path, std::string* bytes) { return Env::Default()->ReadWholeFile(path, bytes); }

Status WriteWholeFile(const std::string& path, const std::string& bytes, bool append) {
  if (!append) return ReplaceFileAtomically(path, bytes);
  std::unique_ptr<WritableFile> file;
  Status s = Env::Default()->NewAppendableFile(path, &file);
  if (s.ok()) s = file->Append(bytes);
  if (Status closed = file ? file->Close() : Status::Ok(); s.ok()) s = closed;
  return s;
}

Status ReplaceFileAtomically(const std::string& path, const std::string& bytes) {
  std::unique_ptr<Replacement> replacement;
  Status s = Env::Default()->NewReplacement(path, &replacement);
  if (s.ok()) s = replacement->Append(bytes);
  if (s.ok()) s = replacement->Commit();
  return s;
}

std::string ShortPathName(const std::string& path) { return Env::Default()->ShortPathName(path); }

std::string HomeFolder() { return Env::Default()->HomeFolder(); }

int RemoveLeftoversBeside(const std::string& path, std::int64_t olderThan) {
  return Env::Default()->RemoveLeftoversBeside(path, olderThan);
}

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

Status MatchModeOf(std::FILE* file, const std::string& target) {
  struct stat st {};
  const mode_t mode = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)
                          ? (st.st_mode & 0777)
                          : (0666 & ~Env::Default()->Umask());
  if (::fchmod(::fileno(file), mode) != 0) return Errno("cannot set the permissions of", target);
  return Status::Ok();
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

void SleepMilliseconds(int ms) { Env::Default()->SleepForMilliseconds(ms); }

}  // namespace tessaly::platform
