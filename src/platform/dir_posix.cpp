#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dir.h"

namespace tessaly::platform {
namespace {

// An open folder, closed when it goes.
class OpenFolder {
 public:
  explicit OpenFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    dir_ = ::fdopendir(fd);
    if (!dir_) ::close(fd);
  }
  ~OpenFolder() {
    if (dir_) ::closedir(dir_);
  }
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;

  bool ok() const { return dir_ != nullptr; }
  int fd() const { return ::dirfd(dir_); }
  // The next entry, or null at the end or on an error (then errno is set).
  dirent* Next() {
    errno = 0;
    return ::readdir(dir_);
  }

 private:
  DIR* dir_ = nullptr;
};

// The caller knows the folder; the reason is the system's own words.
Status Failure() { return Status::Error(std::strerror(errno)); }

bool IsHidden(const char* name) { return name[0] == '.'; }  // ".", ".." included

}  // namespace

Status ListSubfolders(const std::string& folder, std::vector<std::string>* names) {
  names->clear();
  OpenFolder dir(folder);
  if (!dir.ok()) return Failure();
  while (dirent* entry = dir.Next()) {
    if (IsHidden(entry->d_name)) continue;
    if (entry->d_type == DT_UNKNOWN) {
      // Some file systems do not fill in the type; ask without following a link.
      struct stat st;
      if (::fstatat(dir.fd(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISDIR(st.st_mode)) continue;
    } else if (entry->d_type != DT_DIR) {
      continue;
    }
    names->emplace_back(entry->d_name);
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
  while (dirent* entry = dir.Next()) {
    if (IsHidden(entry->d_name)) continue;
    // Only a regular file, or an entry of unknown type, needs to be examined.
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    struct stat st;
    if (::fstatat(dir.fd(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      unexamined->push_back({entry->d_name, std::strerror(errno)});
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    files->push_back({entry->d_name, std::int64_t(st.st_mtim.tv_sec)});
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
