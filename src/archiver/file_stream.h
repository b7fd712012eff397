#pragma once
// The archiver's view of files: every one it reads or writes goes through the platform::Env it
// was given, so the same code runs on every platform and a test can fail any call. Failures
// come back as a Status naming the file with the system's reason. Nothing here ever blocks on a
// FIFO or a device: the Env refuses anything but a regular file at once.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/status.h"

namespace tessaly::archiver {

// A regular file read from the start or from any offset: an archive, a list file, a file being
// packed. Its metadata comes from the open file, so the time, mode and bytes of a member belong
// to one and the same file.
class InputFile {
 public:
  // Opens the regular file at `path` (a link is followed); anything else is refused.
  Status Open(platform::Env& env, const std::string& path);

  // Closes the file (a closed one stays closed); nothing else may be called then but Open.
  void Close() { file_.reset(); }
  bool isOpen() const { return file_ != nullptr; }
  const std::string& path() const { return path_; }
  // What the file was when it was opened.
  const platform::FileInfo& info() const { return file_->Info(); }

  // Reads up to `capacity` bytes, fewer only at the end; returns how many (0 at the end) or -1
  // on a failure, whose system's words lastError() then holds.
  std::ptrdiff_t ReadSome(void* buf, std::size_t capacity);
  // Reads exactly `size` bytes; a short read is a failure ("truncated").
  Status ReadExact(void* buf, std::size_t size);
  Status Seek(std::uint64_t offset);
  std::uint64_t Tell() const { return file_->Position(); }
  const std::string& lastError() const { return lastError_; }

 private:
  std::unique_ptr<platform::ReadableFile> file_;
  std::string path_;
  std::string lastError_;
};

// The archive being written: appended to a replacement of the archive's path, which puts it in
// place in one step when committed (platform::Replacement).
class OutputFile {
 public:
  explicit OutputFile(platform::Replacement& replacement) : replacement_(replacement) {}
  Status Write(const void* data, std::size_t size) {
    return replacement_.Append(std::string_view(static_cast<const char*>(data), size));
  }

 private:
  platform::Replacement& replacement_;
};

// The system's words in a reason that names `path` ("cannot open /a/b: Permission denied" gives
// "Permission denied"); the whole reason when it does not name it.
std::string SystemWords(const std::string& reason, const std::string& path);

}  // namespace tessaly::archiver
