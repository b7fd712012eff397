#pragma once
// The file-system steps of extraction and building. Extraction reaches everything it makes or
// opens through descriptors of open folders, one component at a time, and never through a
// symbolic link that stands on the disk.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/status.h"

namespace tessaly::lha {

// Modification time of `path` in whole seconds since the epoch (following links).
Status ModifiedSeconds(const std::filesystem::path& path, std::int64_t* seconds);

// The process's file-mode creation mask, read without changing it.
mode_t ProcessUmask();

// A descriptor owned by one object, closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// The folders one extraction made, by device and inode; shared by its threads.
class MadeFolders {
 public:
  void Add(dev_t device, ino_t inode);
  bool Contains(dev_t device, ino_t inode) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::pair<dev_t, ino_t>> made_;
};

// Opens the folder `components` below the open folder `rootFd`, component by component, never
// following a symbolic link: a component that is a link or anything but a folder fails, naming
// it. With `made` given, missing folders are made (mode 0777 less the umask) and recorded there;
// without it a missing folder fails.
Status OpenFolderBelow(int rootFd, const std::vector<std::string>& components, MadeFolders* made, UniqueFd* folder);

// Creates, in the open folder `folderFd`, a new file for the partly written member that will be
// named `finalName`: ".<finalName>.tessaly-XXXXXX.part" (six random characters; the name is
// shortened to fit the system's limit), mode 0600, never through a link. Sets *fd and *name.
Status CreatePartFile(int folderFd, const std::string& finalName, UniqueFd* fd, std::string* name);

// True iff `name` has the shape of a part file made by CreatePartFile (for any member).
bool IsPartFileName(const std::string& name);

}  // namespace tessaly::lha
