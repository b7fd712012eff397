#pragma once
// A std::FILE owned by one object, with the few operations the archiver needs. Every failure
// comes back as a Status naming the file and the system's reason.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/status.h"

namespace tessaly::lha {

class FileStream {
 public:
  FileStream() = default;
  ~FileStream();
  FileStream(FileStream&& other) noexcept;
  FileStream& operator=(FileStream&& other) noexcept;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // Opens `path` for reading.
  Status OpenRead(const std::string& path);
  // Creates `path`, which must not exist yet, for writing.
  Status CreateNew(const std::string& path);
  // An anonymous temporary file for reading and writing, removed when closed.
  Status OpenTemporary();

  bool isOpen() const { return file_ != nullptr; }
  const std::string& path() const { return path_; }

  // Reads up to `capacity` bytes; returns how many (0 at the end) or -1 on error.
  std::ptrdiff_t ReadSome(void* buf, std::size_t capacity);
  // Reads exactly `size` bytes; a short read is a failure ("truncated").
  Status ReadExact(void* buf, std::size_t size);
  Status Write(const void* data, std::size_t size);
  Status Seek(std::uint64_t offset);
  std::uint64_t Tell();
  // Flushes and closes; reports a failure of the final write.
  Status Close();

 private:
  Status Failure(const char* what) const;
  std::FILE* file_ = nullptr;
  std::string path_;
};

// The system's reason for the last failed call (strerror of errno).
std::string SystemReason();

}  // namespace tessaly::lha
