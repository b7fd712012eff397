/*
 * Wraps C streams and raw descriptors, turning failures into a Status built from the path and
 * errno. OpenRegularFile does the opening for both classes: FileStream puts a buffered std::FILE
 * on the descriptor, while SourceFile reads the descriptor directly. The reason comes from errno,
 * so it has to be taken before a cleanup call such as close can overwrite it. Reads, writes and
 * seeks use file_ or fd_ unchecked and need a successful open first.
 */
#include "lha/file_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/fs.h"

namespace tessaly::lha {

std::string SystemReason() { return std::strerror(errno); }

Status OpenRegularFile(int folderFd, const std::string& path, int* fd, struct stat* info) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer forever.
  const int opened = ::openat(folderFd, path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (opened < 0) return Status::Error(path + ": cannot open: " + SystemReason());
  if (::fstat(opened, info) != 0) {
    // The Status is built before close, which may set errno itself and so replace the reason fstat
    // gave.
    const Status s = Status::Error(path + ": cannot open: " + SystemReason());
    ::close(opened);
    return s;
  }
  // The type is checked on the open descriptor, so swapping the path after the open cannot change
  // the answer.
  if (!S_ISREG(info->st_mode)) {
    ::close(opened);
    return Status::Error(path + ": not a regular file");
  }
  // Regular files never block; clear the flag so reads behave as usual everywhere.
  ::fcntl(opened, F_SETFL, ::fcntl(opened, F_GETFL) & ~O_NONBLOCK);
  *fd = opened;
  return Status::Ok();
}

FileStream::~FileStream() {
  if (file_ != nullptr) std::fclose(file_);
}

FileStream::FileStream(FileStream&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), path_(std::move(other.path_)) {}

FileStream& FileStream::operator=(FileStream&& other) noexcept {
  if (this != &other) {
    if (file_ != nullptr) std::fclose(file_);
    file_ = std::exchange(other.file_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

Status FileStream::Failure(const char* what) const {
  return Status::Error(path_ + ": " + what + ": " + SystemReason());
}

Status FileStream::OpenRead(const std::string& path) {
  path_ = path;
  int fd = -1;
  struct stat info {};
  if (Status s = OpenRegularFile(AT_FDCWD, path, &fd, &info); !s.ok()) return s;
  file_ = ::fdopen(fd, "rb");
  if (file_ == nullptr) {
    // fdopen takes over the descriptor only when it succeeds, so here it still has to be closed,
    // after Failure has read errno.
    const Status s = Failure("cannot open");
    ::close(fd);
    return s;
  }
  return Status::Ok();
}

Status FileStream::OpenTemporary() {
  path_ = "temporary file";
  file_ = std::tmpfile();
  if (file_ == nullptr) return Failure("cannot create");
  return Status::Ok();
}

void FileStream::Adopt(std::FILE* file, const std::string& path) {
  if (file_ != nullptr) std::fclose(file_);
  file_ = file;
  path_ = path;
}

int FileStream::fd() const { return file_ != nullptr ? ::fileno(file_) : -1; }

std::ptrdiff_t FileStream::ReadSome(void* buf, std::size_t capacity) {
  const std::size_t n = std::fread(buf, 1, capacity, file_);
  // A zero count means either the end or an error, and ferror tells them apart. Bytes read before
  // an error are returned as a normal count.
  if (n == 0 && std::ferror(file_)) return -1;
  return static_cast<std::ptrdiff_t>(n);
}

Status FileStream::ReadExact(void* buf, std::size_t size) {
  if (std::fread(buf, 1, size, file_) == size) return Status::Ok();
  if (std::ferror(file_)) return Failure("read error");
  // At a plain end of file errno holds nothing useful, so the message leaves out the system's
  // reason.
  return Status::Error(path_ + ": truncated");
}

Status FileStream::Write(const void* data, std::size_t size) {
  if (size == 0 || std::fwrite(data, 1, size, file_) == size) return Status::Ok();
  return Failure("write error");
}

Status FileStream::Seek(std::uint64_t offset) {
  if (platform::SeekFile(file_, offset)) return Status::Ok();
  return Failure("seek error");
}

std::uint64_t FileStream::Tell() { return platform::TellFile(file_); }

Status FileStream::Flush() {
  if (std::fflush(file_) == 0) return Status::Ok();
  return Failure("write error");
}

Status FileStream::Close() {
  if (file_ == nullptr) return Status::Ok();
  // file_ is emptied before fclose because the stream is gone even if closing fails; the
  // destructor must not close it again.
  const int rc = std::fclose(std::exchange(file_, nullptr));
  if (rc != 0) return Failure("write error");
  return Status::Ok();
}

SourceFile::~SourceFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status SourceFile::Open(const std::string& path) {
  path_ = path;
  return OpenRegularFile(AT_FDCWD, path, &fd_, &info_);
}

std::ptrdiff_t SourceFile::Read(void* buf, std::size_t capacity) {
  // Fill the whole buffer unless the file ends: the codec and the CRC see the same pieces
  // whatever the system hands out per call.
  std::size_t done = 0;
  while (done < capacity) {
    const ssize_t n = ::read(fd_, static_cast<char*>(buf) + done, capacity - done);
    if (n < 0) {
      // A signal arrived before any byte was transferred; done is unchanged, so the same read is
      // repeated.
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::ptrdiff_t>(done);
}

Status SourceFile::Rewind() {
  if (::lseek(fd_, 0, SEEK_SET) == 0) return Status::Ok();
  return Status::Error(path_ + ": seek error: " + SystemReason());
}

}  // namespace tessaly::lha
