// The POSIX Env: lookups, listers, folders, times and places. The open files it hands out live
// in env_posix_files.cpp.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/env.h"
#include "platform/env_internal.h"
#include "platform/env_posix_internal.h"
#include "platform/path.h"

namespace tessaly::platform {
namespace {

using posix::Errno;

// An open folder read entry by entry, closed when it goes. On Linux it reads the entries
// straight from the kernel in large batches: opendir would add a status call and two fcntl
// calls per folder, a third of all the calls a scan makes.
class FolderReader {
 public:
  // One listed entry; `name` is valid until the next call of Next.
  struct Entry {
    const char* name;
    unsigned char type;  // DT_REG, DT_DIR, ..., DT_UNKNOWN
  };

  explicit FolderReader(const std::string& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
#ifndef __linux__
    if (fd_ >= 0 && !(dir_ = ::fdopendir(fd_))) {
      ::close(fd_);
      fd_ = -1;
    }
#endif
  }
  ~FolderReader() {
#ifdef __linux__
    if (fd_ >= 0) ::close(fd_);
#else
    if (dir_) ::closedir(dir_);
#endif
  }
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // The next entry; false at the end, and false with errno set on an error.
  bool Next(Entry* entry) {
    errno = 0;
#ifdef __linux__
    if (next_ >= end_) {
      ssize_t n = ::getdents64(fd_, buffer_, sizeof buffer_);
      if (n <= 0) return false;  // 0: the end; -1: errno says why
      next_ = 0;
      end_ = std::size_t(n);
    }
    auto* raw = reinterpret_cast<const dirent64*>(buffer_ + next_);
    next_ += raw->d_reclen;
    *entry = {raw->d_name, raw->d_type};
    return true;
#else
    dirent* raw = ::readdir(dir_);
    if (!raw) return false;
    *entry = {raw->d_name, raw->d_type};
    return true;
#endif
  }

 private:
  int fd_;
#ifdef __linux__
  alignas(dirent64) char buffer_[32768];
  std::size_t next_ = 0;
  std::size_t end_ = 0;
#else
  DIR* dir_ = nullptr;
#endif
};

// The listers' failures carry the bare reason: the caller knows the folder.
Status Failure() { return Status::Error(std::strerror(errno)); }

bool IsHidden(const char* name) { return name[0] == '.'; }  // ".", ".." included

// True iff `name` is what NewTempFile(folder, prefix) makes: the prefix and six letters or digits.
bool IsTempFileName(const char* name, const std::string& prefix) {
  const std::size_t length = std::strlen(name);
  if (length != prefix.size() + 6 || prefix.compare(0, prefix.size(), name, prefix.size()) != 0) return false;
  for (std::size_t i = prefix.size(); i < length; ++i) {
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

EntryKind KindOfType(unsigned char type) {
  switch (type) {
    case DT_REG: return EntryKind::kFile;
    case DT_DIR: return EntryKind::kFolder;
    case DT_LNK: return EntryKind::kLink;
    default: return EntryKind::kOther;
  }
}

// Deletes the regular files in `folder` whose names `ours` accepts and that were last modified
// before `olderThan` (with `ownOnly`, only those of this user); links, folders and anything else
// stay. A folder that cannot be read removes nothing. Returns how many went.
template <typename Match>
int RemoveOldFiles(const std::string& folder, std::int64_t olderThan, bool ownOnly, const Match& ours) {
  FolderReader dir(folder);
  if (!dir.ok()) return 0;
  int removed = 0;
  FolderReader::Entry entry;
  while (dir.Next(&entry)) {
    if (!ours(entry.name)) continue;
    struct stat st;
    if (::fstatat(dir.fd(), entry.name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || (ownOnly && st.st_uid != ::geteuid()) || st.st_mtim.tv_sec >= olderThan) continue;
    if (::unlinkat(dir.fd(), entry.name, 0) == 0) ++removed;
  }
  return removed;
}

class PosixEnv final : public Env {
 public:
  std::optional<std::string> FindNormalFile(const std::string& path) override {
    if (path.empty() || path.back() == kSep) return std::nullopt;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string folder, name;
    internal::SplitPath(path, &folder, &name);
    if (name.empty() || name[0] == '.') return std::nullopt;
    return name;
  }

  bool AnythingExists(const std::string& path) override {
    if (path.empty()) return false;
    struct stat st;
    if (path.back() == kSep) return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return ::lstat(path.c_str(), &st) == 0;
  }

  Status Examine(const std::string& path, bool followLinks, FileInfo* info) override {
    struct stat st;
    if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) return Errno("cannot examine", path);
      *info = FileInfo{};
      return Status::Ok();
    }
    *info = posix::InfoOf(st);
    return Status::Ok();
  }

  bool SameFile(const std::string& a, const std::string& b) override {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
  }

  Status ReadWholeFile(const std::string& path, std::string* bytes) override {
    std::unique_ptr<ReadableFile> file;
    if (Status s = posix::OpenReadable(path, &file); !s.ok()) return s;
    return internal::ReadToEnd(*file, bytes);
  }

  Status DeleteFile(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return Errno("cannot delete", path);
    return Status::Ok();
  }

  Status MakeSureDirectoryPathExists(const std::string& path) override {
    const auto pos = path.rfind(kSep);
    if (pos == std::string::npos) return Status::Error("cannot make the folders of " + path + ": no folder in it");
    const std::string folder = path.substr(0, pos + 1);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::error_code isFolder;
    if (std::filesystem::is_directory(folder, isFolder)) return Status::Ok();
    return Status::Error("cannot make the folder " + folder + ": " +
                         (ec ? ec.message() : std::string("something else stands there")));
  }

  Status ListSubfolders(const std::string& folder, std::vector<std::string>* names) override {
    names->clear();
    FolderReader dir(folder);
    if (!dir.ok()) return Failure();
    FolderReader::Entry entry;
    while (dir.Next(&entry)) {
      if (IsHidden(entry.name)) continue;
      if (entry.type == DT_UNKNOWN) {
        // Some file systems do not fill in the type; ask without following a link.
        struct stat st;
        if (::fstatat(dir.fd(), entry.name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(st.st_mode)) continue;
      } else if (entry.type != DT_DIR) {
        continue;
      }
      names->emplace_back(entry.name);
    }
    if (errno != 0) {
      Status failed = Failure();
      names->clear();
      return failed;
    }
    return Status::Ok();
  }

  Status ListFiles(const std::string& folder, std::vector<FileEntry>* files,
                   std::vector<UnexaminedEntry>* unexamined) override {
    // The one pass, its subfolders left out: they cost nothing to pass over.
    return internal::ListFilesByListFolder(*this, folder, files, unexamined);
  }

  Status ListFolder(const std::string& folder, FolderVisitor* visitor) override {
    FolderReader dir(folder);
    if (!dir.ok()) return Failure();
    FolderReader::Entry entry;
    while (dir.Next(&entry)) {
      if (IsHidden(entry.name)) continue;
      if (entry.type == DT_DIR) {
        visitor->Subfolder(entry.name);
        continue;
      }
      if (entry.type != DT_REG && entry.type != DT_UNKNOWN) continue;
      struct stat st;
      if (::fstatat(dir.fd(), entry.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        visitor->Unexamined(entry.name, std::strerror(errno));
        continue;
      }
      // Some file systems do not fill in the type: then the status says what it is.
      if (S_ISREG(st.st_mode)) {
        visitor->File(entry.name, std::int64_t(st.st_mtim.tv_sec));
      } else if (S_ISDIR(st.st_mode) && entry.type == DT_UNKNOWN) {
        visitor->Subfolder(entry.name);
      }
    }
    if (errno != 0) return Failure();
    return Status::Ok();
  }

  Status ListEntries(const std::string& folder, std::vector<FolderEntry>* entries) override {
    entries->clear();
    FolderReader dir(folder);
    if (!dir.ok()) return Errno("cannot list", folder);
    FolderReader::Entry entry;
    while (dir.Next(&entry)) {
      if (std::strcmp(entry.name, ".") == 0 || std::strcmp(entry.name, "..") == 0) continue;
      EntryKind kind = KindOfType(entry.type);
      if (entry.type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(dir.fd(), entry.name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone
        kind = posix::InfoOf(st).kind;
      }
      entries->push_back({entry.name, kind});
    }
    if (errno != 0) {
      Status failed = Errno("cannot list", folder);
      entries->clear();
      return failed;
    }
    return Status::Ok();
  }

  Status OpenFolder(const std::string& path, std::unique_ptr<Folder>* out) override {
    return posix::OpenFolderAt(path, out);
  }

  Status NewReadableFile(const std::string& path, std::unique_ptr<ReadableFile>* out) override {
    return posix::OpenReadable(path, out);
  }

  Status NewAppendableFile(const std::string& path, std::unique_ptr<WritableFile>* out) override {
    return posix::OpenAppendable(path, out);
  }

  Status NewScratchFile(std::unique_ptr<ScratchFile>* out) override {
    return posix::CreateScratch(TempFolder(), out);
  }

  Status NewReplacement(const std::string& path, std::unique_ptr<Replacement>* out) override {
    return posix::StartReplacement(path, out);
  }

  int RemoveLeftoversBeside(const std::string& path, std::int64_t olderThan) override {
    std::string folder, name;
    internal::SplitPath(path, &folder, &name);
    return RemoveOldFiles(folder, olderThan, false, [&](const char* entry) { return IsLeftoverOf(entry, name); });
  }

  int RemoveTempFiles(const std::string& folder, const std::string& prefix, std::int64_t olderThan) override {
    // The temporary folder is shared: only our own files, never another user's.
    return RemoveOldFiles(folder.empty() ? std::string(".") : folder, olderThan, true,
                          [&](const char* entry) { return IsTempFileName(entry, prefix); });
  }

  Status LockFile(const std::string& path, std::unique_ptr<FileLock>* out) override {
    return posix::LockFileAt(path, out);
  }

  std::string TempFolder() override {
    const char* env = std::getenv("TMPDIR");
    std::string folder = (env && *env) ? env : "/tmp";
    if (folder.back() != kSep) folder += kSep;
    return folder;
  }

  Status NewTempFile(const std::string& folder, const std::string& prefix, std::string* path,
                     std::unique_ptr<WritableFile>* file) override {
    std::string pattern = folder;
    if (pattern.empty() || pattern.back() != kSep) pattern += kSep;
    pattern += prefix + "XXXXXX";
    const int fd = posix::CreateUnique(AT_FDCWD, &pattern, 0);
    if (fd < 0) return Errno("cannot create a temporary file in", folder);
    if (file) {
      *file = posix::AdoptWritable(fd, pattern);
    } else {
      ::close(fd);
    }
    *path = pattern;
    return Status::Ok();
  }

  std::string ApplicationFolder() override {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path(ec).string();
    std::string folder = exe.parent_path().string();
    return folder.empty() ? std::string(kRootFolder) : folder;
  }

  std::string HomeFolder() override {
    std::string home;
    if (const char* env = std::getenv("HOME"); env && *env) {
      home = env;
    } else if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) {
      home = pw->pw_dir;
    }
    while (home.size() > 1 && home.back() == kSep) home.pop_back();
    return home;
  }

  std::string CurrentFolder() override {
    std::error_code ec;
    std::string folder = std::filesystem::current_path(ec).string();
    return ec ? std::string() : folder;
  }

  std::string ShortPathName(const std::string& path) override {
    if (path.find(' ') == std::string::npos) return path;
    return "\"" + path + "\"";
  }

  Status SetModifiedTime(const std::string& path, std::int64_t seconds) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return Errno("cannot set the time of", path);
    if (S_ISLNK(st.st_mode)) return Status::Error("cannot set the time of " + path + ": it is a symbolic link");
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), 0}};
    // Not following a link even if one appears after the check above.
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
      return Errno("cannot set the time of", path);
    return Status::Ok();
  }

  std::uint32_t Umask() override { return posix::ProcessUmask(); }

};

}  // namespace

Env* Env::Default() {
  static Env* const env = new PosixEnv;  // never destroyed: threads may still use it at exit
  return env;
}

}  // namespace tessaly::platform
