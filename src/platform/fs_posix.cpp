#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/fs.h"
#include "platform/path.h"

namespace tessaly::platform {
namespace {

std::string BaseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == kSep) p.pop_back();
  auto pos = p.rfind(kSep);
  return pos == std::string::npos ? p : p.substr(pos + 1);
}

Status Errno(const std::string& what, const std::string& path) {
  return Status::Error(what + " " + path + ": " + std::strerror(errno));
}

// Writes all of `bytes` to `fd`, retrying short writes.
bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

// The process's umask: read from /proc, which leaves it alone while other threads may be
// creating files; elsewhere set and restored.
mode_t CurrentUmask() {
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status)) {
      found = std::sscanf(line, "Umask: %o", &mask) == 1;
    }
    std::fclose(status);
    if (found) return static_cast<mode_t>(mask & 0777);
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

std::optional<std::string> FindNormalFile(const std::string& path) {
  if (path.empty() || path.back() == kSep) return std::nullopt;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string name = BaseName(path);
  if (name.empty() || name[0] == '.') return std::nullopt;
  return name;
}

bool NormalFileExists(const std::string& path) { return FindNormalFile(path).has_value(); }

bool AnythingExists(const std::string& path) {
  if (path.empty()) return false;
  struct stat st;
  if (path.back() == kSep) return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  return ::lstat(path.c_str(), &st) == 0;
}

std::string ApplicationFolder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path(ec).string();
  std::string folder = exe.parent_path().string();
  return folder.empty() ? std::string(kRootFolder) : folder;
}

bool MakeSureDirectoryPathExists(const std::string& path) {
  std::string folder = path;
  auto pos = folder.rfind(kSep);
  if (pos == std::string::npos) return false;
  folder.resize(pos + 1);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return std::filesystem::is_directory(folder, ec);
}

std::string TempFolder() {
  const char* env = std::getenv("TMPDIR");
  std::string folder = (env && *env) ? env : "/tmp";
  if (folder.back() != kSep) folder += kSep;
  return folder;
}

Status MakeTempFile(const std::string& folder, const std::string& prefix, std::string* path) {
  std::string pattern = folder;
  if (pattern.empty() || pattern.back() != kSep) pattern += kSep;
  pattern += prefix + "XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  int fd = ::mkstemp(buf.data());
  if (fd < 0) return Errno("cannot create a temporary file in", folder);
  ::close(fd);
  *path = buf.data();
  return Status::Ok();
}

std::optional<std::int64_t> ModifiedTime(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::int64_t(st.st_mtim.tv_sec);
}

Status DeleteFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return Errno("cannot delete", path);
  return Status::Ok();
}

Status ReadWholeFile(const std::string& path, std::string* bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Errno("cannot open", path);
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Status::Error("cannot read " + path + ": not a file");
  }
  std::string out;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      Status s = Errno("cannot read", path);
      ::close(fd);
      return s;
    }
    if (n == 0) break;
    out.append(chunk, size_t(n));
  }
  ::close(fd);
  *bytes = std::move(out);
  return Status::Ok();
}

Status WriteWholeFile(const std::string& path, const std::string& bytes, bool append) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return Errno("cannot open for writing", path);
  if (!WriteAll(fd, bytes)) {
    Status s = Errno("cannot write", path);
    ::close(fd);
    return s;
  }
  if (::close(fd) != 0) return Errno("cannot write", path);
  return Status::Ok();
}

Status ReplaceFileAtomically(const std::string& path, const std::string& bytes) {
  std::string temp = TempNameBeside(path);
  int fd = ::mkstemps(temp.data(), int(std::strlen(kLeftoverSuffix)));
  if (fd < 0) return Errno("cannot create a file beside", path);
  bool written = fd >= 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
  int savedErrno = errno;
  if (fd >= 0 && ::close(fd) != 0 && written) {
    written = false;
    savedErrno = errno;
  }
  if (!written) {
    ::unlink(temp.c_str());
    errno = savedErrno;
    return Errno("cannot write", path);
  }
  // Keep the permissions the old file had; a new file gets the usual 0644 less the umask.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    ::chmod(temp.c_str(), st.st_mode & 07777);
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(temp.c_str(), 0644 & ~mask);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    Status s = Errno("cannot replace", path);
    ::unlink(temp.c_str());
    return s;
  }
  return Status::Ok();
}

std::string ShortPathName(const std::string& path) {
  if (path.find(' ') == std::string::npos) return path;
  return "\"" + path + "\"";
}

std::string HomeFolder() {
  std::string home;
  if (const char* env = std::getenv("HOME"); env && *env) {
    home = env;
  } else if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  }
  while (home.size() > 1 && home.back() == kSep) home.pop_back();
  return home;
}

std::string TempNameBeside(const std::string& path) {
  const std::string name = BaseName(path);
  std::string folder = path.substr(0, path.size() - name.size());
  if (folder.empty()) folder = "./";
  return folder + "." + name + kLeftoverInfix + "XXXXXX" + kLeftoverSuffix;
}

bool IsLeftoverOf(const std::string& name, const std::string& target) {
  const std::string head = "." + target + kLeftoverInfix;
  const std::string tail = kLeftoverSuffix;
  return name.size() == head.size() + 6 + tail.size() && name.compare(0, head.size(), head) == 0 &&
         name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
}

int RemoveLeftoversBeside(const std::string& path, std::int64_t olderThan) {
  const std::string name = BaseName(path);
  std::string folder = path.substr(0, path.size() - name.size());
  if (folder.empty()) folder = "./";
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  int removed = 0;
  while (dirent* entry = ::readdir(dir)) {
    if (!IsLeftoverOf(entry->d_name, name)) continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_mtim.tv_sec >= olderThan) continue;
    if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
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
                          : (0666 & ~CurrentUmask());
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

void SleepMilliseconds(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace tessaly::platform
