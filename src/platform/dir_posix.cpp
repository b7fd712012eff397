#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dir.h"

namespace tessaly::platform {
namespace {

// An open folder read entry by entry, closed when it goes. On Linux it reads the entries
// straight from the kernel in large batches: opendir would add a status call and two fcntl
// calls per folder, a third of all the calls a scan makes.
class OpenFolder {
 public:
  // One listed entry; `name` is valid until the next call of Next.
  struct Entry {
    const char* name;
    unsigned char type;  // DT_REG, DT_DIR, ..., DT_UNKNOWN
  };

  explicit OpenFolder(const std::string& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
#ifndef __linux__
    if (fd_ >= 0 && !(dir_ = ::fdopendir(fd_))) {
      ::close(fd_);
      fd_ = -1;
    }
#endif
  }
  ~OpenFolder() {
#ifdef __linux__
    if (fd_ >= 0) ::close(fd_);
#else
    if (dir_) ::closedir(dir_);
#endif
  }
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;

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

// The caller knows the folder; the reason is the system's own words.
Status Failure() { return Status::Error(std::strerror(errno)); }

bool IsHidden(const char* name) { return name[0] == '.'; }  // ".", ".." included

}  // namespace

Status ListSubfolders(const std::string& folder, std::vector<std::string>* names) {
  names->clear();
  OpenFolder dir(folder);
  if (!dir.ok()) return Failure();
  OpenFolder::Entry entry;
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
                 std::vector<UnexaminedEntry>* unexamined) {
  files->clear();
  unexamined->clear();
  OpenFolder dir(folder);
  if (!dir.ok()) return Failure();
  OpenFolder::Entry entry;
  while (dir.Next(&entry)) {
    if (IsHidden(entry.name)) continue;
    // Only a regular file, or an entry of unknown type, needs to be examined.
    if (entry.type != DT_REG && entry.type != DT_UNKNOWN) continue;
    struct stat st;
    if (::fstatat(dir.fd(), entry.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      unexamined->push_back({entry.name, std::strerror(errno)});
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    files->push_back({entry.name, std::int64_t(st.st_mtim.tv_sec)});
  }
  if (errno != 0) {
    Status failed = Failure();
    files->clear();
    unexamined->clear();
    return failed;
  }
  return Status::Ok();
}

}  // namespace tessaly::platform
