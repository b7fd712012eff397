/*
 * Serves small reads from one in-memory block and gathers small appends into another, so the raw
 * platform calls run on large pieces. Writer calls check a sticky error first, and once a write,
 * sync or close fails, later appends and flushes return that same failure. The replacement passes
 * content to such a writer until its single commit attempt, then refuses further calls.
 */
#include "platform/env_buffered.h"

#include <algorithm>
#include <cstring>

namespace tessaly::platform::internal {

Status BufferedReadableFile::Read(void* buf, std::size_t capacity, std::size_t* got) {
  char* out = static_cast<char*>(buf);
  *got = 0;
  while (*got < capacity) {
    if (position_ >= bufferStart_ && position_ < bufferStart_ + bufferLength_) {
      const std::size_t from = std::size_t(position_ - bufferStart_);
      const std::size_t n = std::min(capacity - *got, bufferLength_ - from);
      std::memcpy(out + *got, buffer_.get() + from, n);
      *got += n;
      position_ += n;
      continue;
    }
    std::size_t n = 0;
    // With 100 bytes left in the buffer, a read of 70,000 copies those first, then fetches the
    // other 69,900 straight into the caller's memory. ReadAt falls short only at the end, so no
    // second pass is needed.
    if (capacity - *got >= kFileBufferSize) {  // large reads bypass the buffer
      if (Status s = ReadAt(position_, out + *got, capacity - *got, &n); !s.ok()) return s;
      *got += n;
      position_ += n;
      break;
    }
    if (!buffer_) buffer_ = std::make_unique<char[]>(kFileBufferSize);
    if (Status s = ReadAt(position_, buffer_.get(), kFileBufferSize, &n); !s.ok()) return s;
    bufferStart_ = position_;
    bufferLength_ = n;
    // At the end of the file the read still succeeds, with *got below capacity.
    if (n == 0) break;
  }
  return Status::Ok();
}

Status BufferedWritableFile::Append(std::string_view data) {
  if (Status s = Usable(); !s.ok()) return s;
  // The buffer never holds more than kFileBufferSize, so this subtraction cannot wrap. With 65,000
  // bytes held, 536 more fit, while 537 force a flush first.
  if (data.size() <= kFileBufferSize - buffer_.size()) {
    buffer_.append(data);
    return Status::Ok();
  }
  if (Status s = Flush(); !s.ok()) return s;
  if (data.size() < kFileBufferSize) {
    buffer_.append(data);
    return Status::Ok();
  }
  if (!WriteAll(data.data(), data.size())) return Fail("cannot write");
  return Status::Ok();
}

Status BufferedWritableFile::Flush() {
  if (Status s = Usable(); !s.ok()) return s;
  if (!WriteAll(buffer_.data(), buffer_.size())) return Fail("cannot write");
  buffer_.clear();
  return Status::Ok();
}

Status BufferedWritableFile::Sync() {
  if (Status s = Flush(); !s.ok()) return s;
  if (!SyncToDisk()) return Fail("cannot write");
  return Status::Ok();
}

Status BufferedWritableFile::Close() {
  // Closing again is harmless and repeats the first failure, if there was one.
  if (!IsOpen()) return error_;
  Status s = Flush();
  // The file is closed even when the flush failed, and the earlier failure is the one returned.
  if (!CloseNow() && s.ok()) s = Fail("cannot write");
  return s;
}

Status BufferedWritableFile::Fail(const char* what) {
  if (error_.ok()) error_ = SystemFailure(what);
  return error_;
}

Status BufferedWritableFile::Usable() const {
  if (!error_.ok()) return error_;
  if (!IsOpen()) return Status::Error("cannot write " + path_ + ": the file is closed");
  return Status::Ok();
}

Status BufferedReplacement::Append(std::string_view data) {
  if (finished_) return Finished();
  return writer().Append(data);
}

Status BufferedReplacement::Flush() {
  if (finished_) return Finished();
  return writer().Flush();
}

Status BufferedReplacement::Commit() {
  if (finished_) return Finished();
  // Set before the attempt, so a failed commit cannot be retried.
  finished_ = true;
  if (Status s = PutInPlace(); !s.ok()) {
    Discard();
    return s;
  }
  // Set before the remaining step, so its failure does not make the destructor discard.
  committed_ = true;
  return AfterPutInPlace();
}

void BufferedReplacement::Discard() {
  writer().Close();
  RemoveTemporary();
}

Status BufferedReplacement::Finished() const {
  return Status::Error("cannot write " + path_ + (committed_ ? ": already committed" : ": the replacement failed"));
}

}  // namespace tessaly::platform::internal
