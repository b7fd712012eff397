#pragma once
// The buffering that every platform's open files share, over the platform's own calls; not for
// use above the platform layer. A platform's file derives from one of these and supplies the
// raw calls; the contracts are ReadableFile's and WritableFile's (platform/env.h).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace tessaly::platform::internal {

inline constexpr std::size_t kFileBufferSize = 1 << 16;

class BufferedReadableFile : public ReadableFile {
 public:
  BufferedReadableFile(std::string path, std::uint64_t size) : path_(std::move(path)), size_(size) {}

  Status Read(void* buf, std::size_t capacity, std::size_t* got) final;
  Status Seek(std::uint64_t offset) final {
    position_ = offset;
    return Status::Ok();
  }
  std::uint64_t Position() const final { return position_; }
  std::uint64_t Size() const final { return size_; }
  const std::string& path() const final { return path_; }

 protected:
  // Reads up to `capacity` bytes at `offset`, retrying short reads until the end (*got is less
  // only there). Fails with the reason "cannot read <path>: <the system's words>".
  virtual Status ReadAt(std::uint64_t offset, char* buf, std::size_t capacity, std::size_t* got) = 0;

 private:
  std::string path_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
  std::unique_ptr<char[]> buffer_;
  std::uint64_t bufferStart_ = 0;
  std::size_t bufferLength_ = 0;
};

// A buffered writer that keeps its first failure.
class BufferedWritableFile : public WritableFile {
 public:
  explicit BufferedWritableFile(std::string path) : path_(std::move(path)) {}

  Status Append(std::string_view data) final;
  Status Flush() final;
  Status Sync() final;
  Status Close() final;
  const std::string& path() const final { return path_; }

  // Records a failure of the owner's own step on this file, with the system's reason for the
  // call that just failed; it sticks like a write failure.
  Status Fail(const char* what);

 protected:
  // The platform's calls; each false leaves the system's reason for SystemFailure to tell.
  virtual bool IsOpen() const = 0;
  virtual bool WriteAll(const char* data, std::size_t size) = 0;
  virtual bool SyncToDisk() = 0;
  // Closes the file; afterwards IsOpen() is false, whatever the result.
  virtual bool CloseNow() = 0;
  // "<what> <path>: <the system's reason for the last failed call>".
  virtual Status SystemFailure(const char* what) const = 0;

 private:
  Status Usable() const;

  std::string path_;
  std::string buffer_;
  Status error_;
};

// The steps every platform's Replacement shares: the content goes to the temporary file's writer,
// Commit runs the platform's PutInPlace once and, where that fails, discards the temporary file.
// A derived class's destructor calls Discard() unless committed().
class BufferedReplacement : public Replacement {
 public:
  BufferedReplacement(std::string path, std::string temp) : path_(std::move(path)), temp_(std::move(temp)) {}

  Status Append(std::string_view data) final;
  Status Flush() final;
  Status Commit() final;
  const std::string& path() const final { return path_; }
  const std::string& temporaryPath() const final { return temp_; }

 protected:
  bool committed() const { return committed_; }
  // Closes the writer and removes the temporary file.
  void Discard();

  virtual BufferedWritableFile& writer() = 0;
  // Syncs, closes and renames the temporary file over the path; a failure leaves the old file.
  virtual Status PutInPlace() = 0;
  // What remains after the rename; a failure is reported, the new file stays.
  virtual Status AfterPutInPlace() { return Status::Ok(); }
  virtual void RemoveTemporary() = 0;

 private:
  Status Finished() const;

  std::string path_, temp_;
  bool finished_ = false, committed_ = false;
};

}  // namespace tessaly::platform::internal
