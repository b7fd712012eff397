// The POSIX Env's open files: readable, writable and scratch files, replacements, folders held
// open for work inside them, and locks.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <utility>

#include "platform/env_buffered.h"
#include "platform/env_internal.h"
#include "platform/env_posix_internal.h"
#include "platform/path.h"

namespace tessaly::platform::posix {

static_assert(sizeof(off_t) == 8, "64-bit file offsets are required");

namespace {

// Writes all of `data` to `fd`, retrying short writes; false with errno set on a failure.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= std::size_t(n);
  }
  return true;
}

// Reads up to `capacity` bytes at `offset`, retrying short reads until the end; false with
// errno set on a failure.
bool ReadFullAt(int fd, std::uint64_t offset, char* buf, std::size_t capacity, std::size_t* got) {
  *got = 0;
  while (*got < capacity) {
    const ssize_t n = ::pread(fd, buf + *got, capacity - *got, off_t(offset + *got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    *got += std::size_t(n);
  }
  return true;
}

// The longest name a folder entry may have on the file systems we write to.
constexpr std::size_t kNameMax = 255;

// Files are opened with O_NONBLOCK so that a FIFO cannot hold the open up. Keeps `fd` when it
// is a regular file, taking O_NONBLOCK off again; else closes it and fails "<what> <path>: not
// a regular file". Sets *info, what the open file is, when asked.
Status RequireRegular(int fd, const char* what, const std::string& path, FileInfo* info = nullptr) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Status::Error(std::string(what) + " " + path + ": not a regular file");
  }
  if (info) *info = InfoOf(st);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return Status::Ok();
}

std::string Joined(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == kSep ? folder + name : folder + kSep + name;
}

class PosixReadableFile final : public internal::BufferedReadableFile {
 public:
  PosixReadableFile(int fd, std::string path, const FileInfo& info)
      : BufferedReadableFile(std::move(path), info), fd_(fd) {}
  ~PosixReadableFile() override { ::close(fd_); }

 protected:
  Status ReadAt(std::uint64_t offset, char* buf, std::size_t capacity, std::size_t* got) override {
    if (!ReadFullAt(fd_, offset, buf, capacity, got)) return Errno("cannot read", path());
    return Status::Ok();
  }

 private:
  int fd_;
};

// How much a file written behind (PosixWritableFile::WriteBehind) hands to the disk at a time.
constexpr std::uint64_t kWriteBehindBytes = 8 << 20;

class PosixWritableFile final : public internal::BufferedWritableFile {
 public:
  PosixWritableFile(int fd, std::string path) : BufferedWritableFile(std::move(path)), fd_(fd) {}
  ~PosixWritableFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  int fd() const { return fd_; }

  // For a file that will be synced when complete: as the data comes, each full step of
  // kWriteBehindBytes is handed to the disk at once, and the step before it is waited for, so
  // the final fsync finds at most two steps left and the dirty pages stay few. The waits pace
  // the writer to the disk, which the final fsync would otherwise do all at the end. A file
  // system that cannot do this leaves it all to the fsync.
  void WriteBehind() { writeBehind_ = true; }

 protected:
  bool IsOpen() const override { return fd_ >= 0; }
  bool WriteAll(const char* data, std::size_t size) override {
    if (!posix::WriteAll(fd_, data, size)) return false;
    written_ += size;
    return !writeBehind_ || HandOver();
  }
  bool SyncToDisk() override { return ::fsync(fd_) == 0; }
  bool CloseNow() override { return ::close(std::exchange(fd_, -1)) == 0; }
  Status SystemFailure(const char* what) const override { return Errno(what, path()); }

 private:
  // False, with errno set, when the disk failed a step. The wait reports a write-back error
  // once (the system then counts it as seen, and the final fsync would not report it again), so
  // it is a failure of the write like any other.
  bool HandOver() {
#ifdef SYNC_FILE_RANGE_WRITE  // Linux; elsewhere the fsync does it all
    while (written_ - handedOver_ >= kWriteBehindBytes) {
      if (::sync_file_range(fd_, off_t(handedOver_), off_t(kWriteBehindBytes), SYNC_FILE_RANGE_WRITE) != 0) {
        if (errno != EINVAL && errno != ENOSYS && errno != ESPIPE && errno != EOPNOTSUPP) return false;
        writeBehind_ = false;  // not on this file system
        return true;
      }
      if (handedOver_ >= kWriteBehindBytes &&
          ::sync_file_range(fd_, off_t(handedOver_ - kWriteBehindBytes), off_t(kWriteBehindBytes),
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0)
        return false;
      handedOver_ += kWriteBehindBytes;
    }
#else
    writeBehind_ = false;
#endif
    return true;
  }

  int fd_;
  bool writeBehind_ = false;
  std::uint64_t written_ = 0;     // bytes written to fd_ by this object
  std::uint64_t handedOver_ = 0;  // of those, the start of the step not yet handed to the disk
};

class PosixScratchFile final : public ScratchFile {
 public:
  PosixScratchFile(int fd, const std::string& folder) : writer_(fd, "a temporary file in " + folder) {}

  Status Append(std::string_view data) override {
    Status s = writer_.Append(data);
    if (s.ok()) size_ += data.size();
    return s;
  }

  Status ReadAt(std::uint64_t offset, void* buf, std::size_t capacity, std::size_t* got) override {
    if (Status s = writer_.Flush(); !s.ok()) return s;
    if (!ReadFullAt(writer_.fd(), offset, static_cast<char*>(buf), capacity, got))
      return Errno("cannot read", writer_.path());
    return Status::Ok();
  }

  std::uint64_t Size() const override { return size_; }

 private:
  PosixWritableFile writer_;
  std::uint64_t size_ = 0;
};

class PosixReplacement final : public internal::BufferedReplacement {
 public:
  PosixReplacement(std::string path, std::string temp, int fd)
      : BufferedReplacement(std::move(path), std::move(temp)), writer_(fd, temporaryPath()) {
    writer_.WriteBehind();  // Commit syncs it: a large file goes to the disk while it is written
  }
  ~PosixReplacement() override {
    if (!committed()) Discard();
  }

 protected:
  internal::BufferedWritableFile& writer() override { return writer_; }

  Status PutInPlace() override {
    Status s = writer_.Sync();
    if (s.ok() && ::fchmod(writer_.fd(), ModeForNewFile()) != 0) s = writer_.Fail("cannot write");
    if (s.ok()) s = writer_.Close();
    if (s.ok() && ::rename(temporaryPath().c_str(), path().c_str()) != 0) s = Errno("cannot replace", path());
    return s;
  }

  Status AfterPutInPlace() override { return SyncFolder(); }
  void RemoveTemporary() override { ::unlink(temporaryPath().c_str()); }

 private:
  // The old file's permission bits; a new file's where none stood (a link is not followed).
  mode_t ModeForNewFile() const {
    struct stat st;
    if (::lstat(path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 0777;
    return 0666 & ~ProcessUmask();
  }

  // The rename is durable only once the folder's entry is on the disk.
  Status SyncFolder() const {
    std::string folder, name;
    internal::SplitPath(path(), &folder, &name);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Errno("cannot sync the folder of", path());
    const bool synced = ::fsync(fd) == 0;
    const int savedErrno = errno;
    ::close(fd);
    errno = savedErrno;
    return synced ? Status::Ok() : Errno("cannot sync the folder of", path());
  }

  PosixWritableFile writer_;
};

// Gives the open file `fd`, which has no name (O_TMPFILE), the name `name` in the folder `dirfd`;
// fails with EEXIST when anything stands there. Without the privilege to link a descriptor
// itself, through its /proc entry.
bool LinkUnnamed(int fd, int dirfd, const char* name) {
  static std::atomic<bool> emptyPathAllowed{true};
  if (emptyPathAllowed.load(std::memory_order_relaxed)) {
    if (::linkat(fd, "", dirfd, name, AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOENT && errno != EPERM) return false;
  }
  char self[40];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, self, dirfd, name, AT_SYMLINK_FOLLOW) != 0) return false;
  emptyPathAllowed.store(false, std::memory_order_relaxed);
  return true;
}

// Six random letters or digits at `at` in `name`.
void FillRandom(std::string* name, std::size_t at) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  for (std::size_t i = 0; i < 6; ++i) (*name)[at + i] = kLetters[random() % (sizeof kLetters - 1)];
}

class PosixFolder final : public Folder {
 public:
  PosixFolder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFolder() override { ::close(fd_); }

  const std::string& path() const override { return path_; }

  Status MakeSubfolder(const std::string& name, std::unique_ptr<Folder>* out) override {
    if (!internal::IsSingleName(name)) return NotAName(name);
    if (::mkdirat(fd_, name.c_str(), 0777) != 0 && errno != EEXIST) return Errno("cannot make the folder", At(name));
    return OpenSubfolder(name, out);
  }

  Status OpenSubfolder(const std::string& name, std::unique_ptr<Folder>* out) override {
    if (!internal::IsSingleName(name)) return NotAName(name);
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int savedErrno = errno;
      if (IsLink(name)) return Status::Error(At(name) + ": path leads through a symbolic link");
      errno = savedErrno;
      return Errno("cannot open the folder", At(name));
    }
    *out = std::make_unique<PosixFolder>(fd, At(name));
    return Status::Ok();
  }

  Status Examine(const std::string& name, FileInfo* info) override;

  Status CreateFile(const std::string& name, std::unique_ptr<WritableFile>* out) override {
    if (!internal::IsSingleName(name)) return NotAName(name);
    const int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Errno("cannot create", At(name));
    *out = AdoptWritable(fd, At(name));
    return Status::Ok();
  }

  Status CreateTempFile(const std::string& name, std::string* created,
                        std::unique_ptr<WritableFile>* out) override {
    if (!internal::IsSingleName(name)) return NotAName(name);
    std::string temp = internal::TempNamePatternFor(name, kNameMax);
    const int fd = CreateUnique(fd_, &temp, std::strlen(kLeftoverSuffix));
    if (fd < 0) return Errno("cannot create a file beside", At(name));
    *out = AdoptWritable(fd, At(temp));
    *created = temp;
    return Status::Ok();
  }

  Status Rename(const std::string& from, const std::string& to) override {
    if (!internal::IsSingleName(from)) return NotAName(from);
    if (!internal::IsSingleName(to)) return NotAName(to);
    if (::renameat(fd_, from.c_str(), fd_, to.c_str()) != 0) return Errno("cannot rename " + At(from) + " to", to);
    return Status::Ok();
  }

  Status RenameInto(const std::string& from, Folder& destination, const std::string& to) override {
    auto* target = dynamic_cast<PosixFolder*>(&destination);
    if (target == nullptr) return Status::Error("cannot rename " + At(from) + ": the destination is no folder of this Env");
    if (!internal::IsSingleName(from)) return NotAName(from);
    if (!internal::IsSingleName(to)) return target->NotAName(to);
    if (::renameat(fd_, from.c_str(), target->fd_, to.c_str()) != 0)
      return Errno("cannot rename " + At(from) + " to", target->At(to));
    return Status::Ok();
  }

  Status Remove(const std::string& name) override {
    if (!internal::IsSingleName(name)) return NotAName(name);
    if (::unlinkat(fd_, name.c_str(), 0) != 0) return Errno("cannot delete", At(name));
    return Status::Ok();
  }

  Status MakeLink(const std::string& name, const std::string& target) override {
    if (!internal::IsSingleName(name)) return NotAName(name);
    if (::symlinkat(target.c_str(), fd_, name.c_str()) != 0) return Errno("cannot make the link", At(name));
    return Status::Ok();
  }

  Status SetMode(const std::string& name, std::uint32_t mode) override {
    if (IsSelf(name)) {
      if (::fchmod(fd_, mode & 07777) != 0) return Errno("cannot set the mode of", path_);
      return Status::Ok();
    }
    if (!internal::IsSingleName(name)) return NotAName(name);
    if (IsLink(name)) return Status::Error("cannot set the mode of " + At(name) + ": it is a symbolic link");
    // Not following a link even if one appears after the check above.
    if (::fchmodat(fd_, name.c_str(), mode & 07777, AT_SYMLINK_NOFOLLOW) != 0)
      return Errno("cannot set the mode of", At(name));
    return Status::Ok();
  }

  Status StartFile(const std::string& name, Folder& staging, std::unique_ptr<PendingFile>* out) override;

  // Puts the unnamed file `fd` in place at `name`: linked there when nothing stands at it, else
  // linked under a part name beside it and renamed over it, so that the name holds the old file
  // or the new one, and a link there is replaced, not followed.
  Status PutInPlace(int fd, const std::string& name) {
    if (LinkUnnamed(fd, fd_, name.c_str())) return Status::Ok();
    if (errno != EEXIST) return Errno("cannot put in place", At(name));
    std::string temp = internal::TempNamePatternFor(name, kNameMax);
    const std::size_t at = temp.size() - std::strlen(kLeftoverSuffix) - 6;
    bool linked = false;
    for (int attempt = 0; attempt < 100 && !linked; ++attempt) {
      FillRandom(&temp, at);
      linked = LinkUnnamed(fd, fd_, temp.c_str());
      if (!linked && errno != EEXIST) break;
    }
    if (!linked) return Errno("cannot create a file beside", At(name));
    if (::renameat(fd_, temp.c_str(), fd_, name.c_str()) != 0) {
      Status failed = Errno("cannot rename " + At(temp) + " to", name);
      ::unlinkat(fd_, temp.c_str(), 0);
      return failed;
    }
    return Status::Ok();
  }
  void Unlink(const std::string& name) { ::unlinkat(fd_, name.c_str(), 0); }

  Status SetModifiedTime(const std::string& name, std::int64_t seconds) override {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), 0}};
    if (IsSelf(name)) {
      if (::futimens(fd_, times) != 0) return Errno("cannot set the time of", path_);
      return Status::Ok();
    }
    if (!internal::IsSingleName(name)) return NotAName(name);
    if (IsLink(name)) return Status::Error("cannot set the time of " + At(name) + ": it is a symbolic link");
    if (::utimensat(fd_, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
      return Errno("cannot set the time of", At(name));
    return Status::Ok();
  }

 private:
  std::string At(const std::string& name) const { return Joined(path_, name); }
  Status NotAName(const std::string& name) const {
    return Status::Error(At(name) + ": not a single name within the folder");
  }
  // "." names the opened folder itself, for the calls that allow it.
  static bool IsSelf(const std::string& name) { return name == "."; }
  bool IsLink(const std::string& name) const {
    struct stat st;
    return ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
  }

  int fd_;
  std::string path_;
};

// A file of a PosixFolder without a name (O_TMPFILE) until Finish links it in place; if the
// process dies first, the system drops it.
class PosixUnnamedFile final : public PendingFile {
 public:
  PosixUnnamedFile(int fd, PosixFolder& folder, std::string name)
      : writer_(fd, Joined(folder.path(), name)), folder_(folder), name_(std::move(name)) {}

  Status Append(std::string_view data) override {
    if (done_) return Finished();
    return writer_.Append(data);
  }

  Status Finish(std::uint32_t mode, std::int64_t seconds) override {
    if (done_) return Finished();
    done_ = true;
    // Mode and time go on the open file itself: no name to look up, no link to mind. The time
    // goes last, after the last write.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), 0}};
    Status s = writer_.Flush();
    if (s.ok() && ::fchmod(writer_.fd(), mode & 07777) != 0) s = writer_.Fail("cannot set the mode of");
    if (s.ok() && ::futimens(writer_.fd(), times) != 0) s = writer_.Fail("cannot set the time of");
    if (s.ok()) s = folder_.PutInPlace(writer_.fd(), name_);
    const bool placed = s.ok();
    if (Status closed = writer_.Close(); s.ok() && !closed.ok()) s = closed;
    if (placed && !s.ok()) folder_.Unlink(name_);  // the close reported lost data
    return s;
  }

  Status Discard() override {
    done_ = true;
    writer_.Close();  // the system drops a file without a name when it is closed
    return Status::Ok();
  }

 private:
  Status Finished() const { return Status::Error("cannot write " + writer_.path() + ": the file is finished"); }

  PosixWritableFile writer_;
  PosixFolder& folder_;
  std::string name_;
  bool done_ = false;
};

Status PosixFolder::StartFile(const std::string& name, Folder& staging, std::unique_ptr<PendingFile>* out) {
  if (!internal::IsSingleName(name)) return NotAName(name);
  const int fd = ::openat(fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  // A file system without unnamed files (or any other refusal): a part file, whose own
  // creation tells the reason if that fails too.
  if (fd < 0) return Folder::StartFile(name, staging, out);
  *out = std::make_unique<PosixUnnamedFile>(fd, *this, name);
  return Status::Ok();
}

class PosixFileLock final : public FileLock {
 public:
  PosixFileLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFileLock() override { ::close(fd_); }  // closing the last descriptor releases the lock
  const std::string& path() const override { return path_; }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

Status Errno(const std::string& what, const std::string& path) {
  return Status::Error(what + " " + path + ": " + std::strerror(errno));
}

std::uint32_t ProcessUmask() {
  // umask() can only be read by setting it, which would race with other threads creating files;
  // Linux shows it in /proc. Read at each call: a process (a test) may change it.
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned value = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status)) found = std::sscanf(line, "Umask: %o", &value) == 1;
    std::fclose(status);
    if (found) return std::uint32_t(value & 0777);
  }
  const mode_t old = ::umask(022);
  ::umask(old);
  return std::uint32_t(old & 0777);
}

int CreateUnique(int dirfd, std::string* pattern, std::size_t suffixLength) {
  if (pattern->size() < 6 + suffixLength) {
    errno = EINVAL;
    return -1;
  }
  const std::size_t at = pattern->size() - suffixLength - 6;
  for (int attempt = 0; attempt < 100; ++attempt) {
    FillRandom(pattern, at);
    const int fd = ::openat(dirfd, pattern->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

Status PosixFolder::Examine(const std::string& name, FileInfo* info) {
  struct stat st;
  if (IsSelf(name)) {
    if (::fstat(fd_, &st) != 0) return Errno("cannot examine", path_);
    *info = InfoOf(st);
    return Status::Ok();
  }
  if (!internal::IsSingleName(name)) return NotAName(name);
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return Errno("cannot examine", At(name));
    *info = FileInfo{};
    return Status::Ok();
  }
  *info = InfoOf(st);
  return Status::Ok();
}

FileInfo InfoOf(const struct stat& st) {
  FileInfo info;
  info.kind = S_ISREG(st.st_mode)   ? EntryKind::kFile
              : S_ISDIR(st.st_mode) ? EntryKind::kFolder
              : S_ISLNK(st.st_mode) ? EntryKind::kLink
                                    : EntryKind::kOther;
  info.size = std::uint64_t(st.st_size);
  info.modifiedTime = std::int64_t(st.st_mtim.tv_sec);
  info.mode = std::uint32_t(st.st_mode & 07777);
  info.id = {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
  return info;
}

Status OpenReadable(const std::string& path, std::unique_ptr<ReadableFile>* out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Errno("cannot open", path);
  FileInfo info;
  if (Status s = RequireRegular(fd, "cannot read", path, &info); !s.ok()) return s;
  *out = std::make_unique<PosixReadableFile>(fd, path, info);
  return Status::Ok();
}

std::unique_ptr<WritableFile> AdoptWritable(int fd, std::string path) {
  return std::make_unique<PosixWritableFile>(fd, std::move(path));
}

Status OpenAppendable(const std::string& path, std::unique_ptr<WritableFile>* out) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == ELOOP) return Status::Error("cannot write " + path + ": it is a symbolic link");
    return Errno("cannot open for writing", path);
  }
  if (Status s = RequireRegular(fd, "cannot write", path); !s.ok()) return s;
  *out = AdoptWritable(fd, path);
  return Status::Ok();
}

Status CreateScratch(const std::string& folder, std::unique_ptr<ScratchFile>* out) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {  // a file system without O_TMPFILE: a named file, unlinked at once
    std::string pattern = Joined(folder, "tessaly-scratch-XXXXXX");
    fd = CreateUnique(AT_FDCWD, &pattern, 0);
    if (fd >= 0) ::unlink(pattern.c_str());
  }
  if (fd < 0) return Errno("cannot create a temporary file in", folder);
  *out = std::make_unique<PosixScratchFile>(fd, folder);
  return Status::Ok();
}

Status StartReplacement(const std::string& path, std::unique_ptr<Replacement>* out) {
  std::string temp = TempNameBeside(path);
  const int fd = CreateUnique(AT_FDCWD, &temp, std::strlen(kLeftoverSuffix));
  if (fd < 0) return Errno("cannot create a file beside", path);
  *out = std::make_unique<PosixReplacement>(path, temp, fd);
  return Status::Ok();
}

Status OpenFolderAt(const std::string& path, std::unique_ptr<Folder>* out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Errno("cannot open the folder", path);
  std::string shown = path;
  while (shown.size() > 1 && shown.back() == kSep) shown.pop_back();
  *out = std::make_unique<PosixFolder>(fd, shown);
  return Status::Ok();
}

Status LockFileAt(const std::string& path, std::unique_ptr<FileLock>* out) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == ELOOP) return Status::Error("cannot lock " + path + ": it is a symbolic link");
    return Errno("cannot lock", path);
  }
  if (Status s = RequireRegular(fd, "cannot lock", path); !s.ok()) return s;
  // flock belongs to the open file, so a second lock within this process is refused as well.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int savedErrno = errno;
    ::close(fd);
    if (savedErrno == EWOULDBLOCK) return Status::Error("cannot lock " + path + ": " + kLockHeldReason);
    errno = savedErrno;
    return Errno("cannot lock", path);
  }
  *out = std::make_unique<PosixFileLock>(fd, path);
  return Status::Ok();
}

}  // namespace tessaly::platform::posix
