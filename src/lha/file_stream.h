#pragma once
// The archiver's own file streams. Every failure comes back as a Status naming the file and the
// system's reason. Nothing here ever blocks on a FIFO or a device: files are opened without
// waiting and refused unless they are regular files.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/status.h"

namespace tessaly::lha {

// Opens the regular file at `path` for reading (relative to the open folder `folderFd` when it
// is not AT_FDCWD) without blocking, and sets *fd and *info. A FIFO, a device, a socket or a
// folder is refused ("not a regular file") and nothing stays open.
Status OpenRegularFile(int folderFd, const std::string& path, int* fd, struct stat* info);

// A std::FILE owned by one object, for archives and list files.
class FileStream {
 public:
  FileStream() = default;
  ~FileStream();
  FileStream(FileStream&& other) noexcept;
  FileStream& operator=(FileStream&& other) noexcept;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // Opens the regular file `path` for reading (see OpenRegularFile).
  Status OpenRead(const std::string& path);
  // An anonymous temporary file for reading and writing, removed when closed.
  Status OpenTemporary();
  // Takes over `file`, already open for writing, known to the reasons as `path`.
  void Adopt(std::FILE* file, const std::string& path);

  bool isOpen() const { return file_ != nullptr; }
  const std::string& path() const { return path_; }
  // The descriptor below the stream (-1 when closed); flush first before using it.
  int fd() const;

  // Reads up to `capacity` bytes; returns how many (0 at the end) or -1 on error.
  std::ptrdiff_t ReadSome(void* buf, std::size_t capacity);
  // Reads exactly `size` bytes; a short read is a failure ("truncated").
  Status ReadExact(void* buf, std::size_t size);
  Status Write(const void* data, std::size_t size);
  Status Seek(std::uint64_t offset);
  std::uint64_t Tell();
  // Hands buffered bytes to the system.
  Status Flush();
  // Flushes and closes; reports a failure of the final write.
  Status Close();

 private:
  Status Failure(const char* what) const;
  std::FILE* file_ = nullptr;
  std::string path_;
};

// A file being packed, read straight from its descriptor in large pieces. Its metadata comes
// from the open file, so the times, mode and bytes stored belong to one and the same file.
class SourceFile {
 public:
  SourceFile() = default;
  ~SourceFile();
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  // Opens a regular file (see OpenRegularFile).
  Status Open(const std::string& path);
  const struct stat& info() const { return info_; }
  // Reads up to `capacity` bytes; returns how many (0 at the end) or -1 with errno set.
  std::ptrdiff_t Read(void* buf, std::size_t capacity);
  // Back to the first byte.
  Status Rewind();

 private:
  int fd_ = -1;
  struct stat info_ {};
  std::string path_;
};

// The system's reason for the last failed call (strerror of errno).
std::string SystemReason();

}  // namespace tessaly::lha
