#pragma once
// A file that one thread is still writing while another reads it (an archive sent while it is
// being packed). The writer publishes how many bytes it has handed to the system so far and, in
// the end, whether the file is complete; a reader reads only published bytes, so it never sees a
// torn tail, and waits for more until the writer has finished or failed.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/env.h"
#include "platform/status.h"

namespace tessaly::platform {

class GrowingFile {
 public:
  // The writer's side; any thread.
  // Hands over a file opened for reading on the file being written, before anything can rename
  // or remove it (it is read through this handle whatever happens to the name). Once only.
  void Attach(std::unique_ptr<ReadableFile> file);
  // The first `size` bytes are in the file; a smaller size than before changes nothing.
  void Publish(std::uint64_t size);
  // The file is complete at its published size. Ignored after Fail.
  void Finish();
  // The writer gave up: readers stop with "<reason>". Ignored after Finish or an earlier Fail.
  void Fail(const std::string& reason);

  // Any thread.
  std::uint64_t published() const { return published_.load(); }
  bool attached() const;
  // Whether the writer has finished or failed.
  bool ended() const;

  // A reader of the published bytes from the start, for one reader at a time; the GrowingFile
  // must outlive it. Read() waits until bytes beyond its position are published, the writer has
  // finished (then it reads 0: the end) or failed (then it fails with the writer's reason), or
  // `cancel` (may be null) is set (it fails with "cancelled"). Size() is the published size: the
  // final size once Read() has reached the end. Info() and path() are those of the attached file.
  std::unique_ptr<ReadableFile> NewReader(const std::atomic<bool>* cancel);

 private:
  class Reader;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::unique_ptr<ReadableFile> file_;  // until a reader takes it
  bool attached_ = false, finished_ = false;
  Status failure_;
  std::atomic<std::uint64_t> published_{0};
};

// `replacement` (of a file that `env` can read) whose content is published to `growing` as it is
// written: the new file is attached first, then, every kPublishStep bytes and at Flush and
// before Commit, what was appended is handed to the system and published. The verdict (Finish
// or Fail) is the writer's caller's to give. When the new file cannot be opened for reading,
// nothing is published and the replacement works as it would alone.
inline constexpr std::uint64_t kPublishStep = 1 << 20;
std::unique_ptr<Replacement> PublishedReplacement(Env& env, std::unique_ptr<Replacement> replacement,
                                                  std::shared_ptr<GrowingFile> growing);

}  // namespace tessaly::platform
