/*
 * Lets one thread read a file that another is still appending to. The writing side wraps a
 * Replacement: it forwards each append, flushes about once per kPublishStep bytes and then raises
 * the published size. The reading side sleeps until that size passes its position, then copies out
 * published bytes only. Both meet in GrowingFile, whose mutex guards the handle, the flags and the
 * failure. Bytes can be read only after Attach, and the wrapper never calls Finish or Fail, so its
 * caller must, or a reader at the end waits on.
 */
#include "platform/growing_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/env_buffered.h"

namespace tessaly::platform {
namespace {

// How often a waiting reader looks at its cancel flag.
constexpr std::chrono::milliseconds kCancelPoll{100};

}  // namespace

void GrowingFile::Attach(std::unique_ptr<ReadableFile> file) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (attached_) return;
    file_ = std::move(file);
    attached_ = true;
  }
  changed_.notify_all();
}

void GrowingFile::Publish(std::uint64_t size) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An equal size returns too, so a flush with nothing new wakes nobody. Sizes 10, 30, 20 leave
    // 30.
    if (size <= published_.load()) return;
    published_ = size;
  }
  changed_.notify_all();
}

void GrowingFile::Finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failure_.ok()) return;
    finished_ = true;
  }
  changed_.notify_all();
}

void GrowingFile::Fail(const std::string& reason) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_ || !failure_.ok()) return;
    failure_ = Status::Error(reason);
  }
  changed_.notify_all();
}

bool GrowingFile::attached() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return attached_;
}

bool GrowingFile::ended() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return finished_ || !failure_.ok();
}

class GrowingFile::Reader final : public ReadableFile {
 public:
  Reader(GrowingFile& growing, const std::atomic<bool>* cancel) : growing_(growing), cancel_(cancel) {}

  Status Read(void* buf, std::size_t capacity, std::size_t* got) override {
    *got = 0;
    if (capacity == 0) return Status::Ok();
    std::uint64_t available = 0;
    {
      std::unique_lock<std::mutex> lock(growing_.mutex_);
      for (;;) {
        // The order matters. A failure wins even over published bytes not yet read, while the
        // finished flag is looked at only after the size, so the rest drains first: at position 60
        // of 100 finished bytes, this call can give 40 and the next gives 0.
        if (!growing_.failure_.ok()) return growing_.failure_;
        if (growing_.published_.load() > position_ && growing_.attached_) break;
        if (growing_.finished_) return Status::Ok();  // the end
        if (cancel_ != nullptr && cancel_->load()) return Status::Error("cancelled");
        // Setting the cancel flag does not signal changed_, so the wait is timed and the loop
        // looks again after about kCancelPoll at the latest.
        growing_.changed_.wait_for(lock, kCancelPoll);
      }
      // The first reader to get here keeps the handle; a later reader finds none and fails below.
      if (!file_) file_ = std::move(growing_.file_);
      available = growing_.published_.load() - position_;
    }
    if (!file_) return Status::Error("the file being written cannot be read a second time");
    // The file's own reads run at least one buffer long, so that they bypass its buffer: it
    // would keep bytes past the published ones, which may still be half written.
    const std::size_t want = std::size_t(std::min<std::uint64_t>(capacity, available));
    scratch_.resize(std::max(want, internal::kFileBufferSize));
    std::size_t read = 0;
    // The previous read may have run past `want`, leaving the file's own position ahead of
    // position_.
    if (Status s = file_->Seek(position_); !s.ok()) return s;
    if (Status s = file_->Read(scratch_.data(), scratch_.size(), &read); !s.ok()) return s;
    if (read < want) return Status::Error("cannot read " + file_->path() + ": it is shorter than written");
    std::memcpy(buf, scratch_.data(), want);
    position_ += want;
    *got = want;
    return Status::Ok();
  }

  Status Seek(std::uint64_t offset) override {
    position_ = offset;
    return Status::Ok();
  }
  std::uint64_t Position() const override { return position_; }
  std::uint64_t Size() const override { return growing_.published(); }
  const FileInfo& Info() const override { return file_ ? file_->Info() : noInfo_; }
  const std::string& path() const override { return file_ ? file_->path() : noPath_; }

 private:
  GrowingFile& growing_;
  const std::atomic<bool>* cancel_;
  std::unique_ptr<ReadableFile> file_;
  std::vector<char> scratch_;
  std::uint64_t position_ = 0;
  FileInfo noInfo_;
  std::string noPath_;
};

std::unique_ptr<ReadableFile> GrowingFile::NewReader(const std::atomic<bool>* cancel) {
  return std::make_unique<Reader>(*this, cancel);
}

namespace {

class PublishingReplacement final : public Replacement {
 public:
  PublishingReplacement(std::unique_ptr<Replacement> inner, std::shared_ptr<GrowingFile> growing)
      : inner_(std::move(inner)), growing_(std::move(growing)) {}

  Status Append(std::string_view data) override {
    Status s = inner_->Append(data);
    if (!s.ok()) return s;
    appended_ += data.size();
    // Two appends of 600,000 bytes make 1,200,000, which is over 1,048,576, so the second one
    // flushes.
    return appended_ - published_ >= kPublishStep ? Flush() : s;
  }
  Status Flush() override {
    Status s = inner_->Flush();
    if (s.ok()) {
      // Moves only after a good flush. After a failed one the gap stays, so an append that finds a
      // full step flushes again.
      published_ = appended_;
      growing_->Publish(published_);
    }
    return s;
  }
  // Everything goes to the reader before the commit waits for the disk.
  Status Commit() override {
    if (Status s = Flush(); !s.ok()) return s;
    return inner_->Commit();
  }
  const std::string& path() const override { return inner_->path(); }
  const std::string& temporaryPath() const override { return inner_->temporaryPath(); }

 private:
  std::unique_ptr<Replacement> inner_;
  std::shared_ptr<GrowingFile> growing_;
  std::uint64_t appended_ = 0, published_ = 0;
};

}  // namespace

std::unique_ptr<Replacement> PublishedReplacement(Env& env, std::unique_ptr<Replacement> replacement,
                                                  std::shared_ptr<GrowingFile> growing) {
  std::unique_ptr<ReadableFile> reader;
  // A reader then waits for the caller's verdict or a cancel, as no size is ever published.
  if (!env.NewReadableFile(replacement->temporaryPath(), &reader).ok()) return replacement;
  growing->Attach(std::move(reader));
  return std::make_unique<PublishingReplacement>(std::move(replacement), std::move(growing));
}

}  // namespace tessaly::platform
