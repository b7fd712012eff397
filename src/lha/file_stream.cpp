#include "lha/file_stream.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/fs.h"

namespace tessaly::lha {

std::string SystemReason() { return std::strerror(errno); }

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
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) return Failure("cannot open");
  return Status::Ok();
}

Status FileStream::CreateNew(const std::string& path) {
  path_ = path;
  file_ = std::fopen(path.c_str(), "wbx");
  if (file_ == nullptr) return Failure("cannot create");
  return Status::Ok();
}

Status FileStream::OpenTemporary() {
  path_ = "temporary file";
  file_ = std::tmpfile();
  if (file_ == nullptr) return Failure("cannot create");
  return Status::Ok();
}

std::ptrdiff_t FileStream::ReadSome(void* buf, std::size_t capacity) {
  const std::size_t n = std::fread(buf, 1, capacity, file_);
  if (n == 0 && std::ferror(file_)) return -1;
  return static_cast<std::ptrdiff_t>(n);
}

Status FileStream::ReadExact(void* buf, std::size_t size) {
  if (std::fread(buf, 1, size, file_) == size) return Status::Ok();
  if (std::ferror(file_)) return Failure("read error");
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

Status FileStream::Close() {
  if (file_ == nullptr) return Status::Ok();
  const int rc = std::fclose(std::exchange(file_, nullptr));
  if (rc != 0) return Failure("write error");
  return Status::Ok();
}

}  // namespace tessaly::lha
