#pragma once
// An Env over the real one whose disk is small and slow for the file being replaced at one path:
// once that file holds `room` bytes, the append that would pass it fails with the system's words
// for a full disk, as every later one does; and every MiB written to it takes `pausePerMiB`
// longer. For the tests of a build that is read while it is written, or fails in its middle.
// HoldAt keeps the build from passing a point until what the test waits for has happened, so
// that such a test does not depend on how fast the machine packs.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/env_wrapper.h"

namespace tessaly::testing {

class DiskFillsAt final : public platform::EnvWrapper {
 public:
  DiskFillsAt(std::string path, std::uint64_t room, std::chrono::milliseconds pausePerMiB = {})
      : EnvWrapper(platform::Env::Default()), path_(std::move(path)), room_(room), pause_(pausePerMiB) {}
  // Once the file holds `at` bytes, the append that would pass it waits until `ready()` holds
  // (asked every 10 ms on the writing thread, for at most 30 s).
  void HoldAt(std::uint64_t at, std::function<bool()> ready) {
    holdAt_ = at;
    ready_ = std::move(ready);
  }
  Status NewReplacement(const std::string& path, std::unique_ptr<platform::Replacement>* out) override {
    Status s = target()->NewReplacement(path, out);
    if (s.ok() && path == path_) *out = std::make_unique<Filling>(std::move(*out), room_, pause_, holdAt_, ready_);
    return s;
  }

 private:
  class Filling final : public platform::Replacement {
   public:
    Filling(std::unique_ptr<platform::Replacement> inner, std::uint64_t room, std::chrono::milliseconds pause,
            std::uint64_t holdAt, std::function<bool()> ready)
        : inner_(std::move(inner)), room_(room), pause_(pause), holdAt_(holdAt), ready_(std::move(ready)) {}
    Status Append(std::string_view data) override {
      if (data.size() > room_) return Status::Error("cannot write " + inner_->path() + ": " + std::strerror(ENOSPC));
      room_ -= data.size();
      if (ready_ && written_ <= holdAt_ && written_ + data.size() > holdAt_) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!ready_() && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      written_ += data.size();
      for (sinceMiB_ += data.size(); sinceMiB_ >= kMiB; sinceMiB_ -= kMiB) std::this_thread::sleep_for(pause_);
      return inner_->Append(data);
    }
    Status Flush() override { return inner_->Flush(); }
    Status Commit() override { return inner_->Commit(); }
    const std::string& path() const override { return inner_->path(); }
    const std::string& temporaryPath() const override { return inner_->temporaryPath(); }

   private:
    static constexpr std::uint64_t kMiB = 1 << 20;
    std::unique_ptr<platform::Replacement> inner_;
    std::uint64_t room_;
    std::chrono::milliseconds pause_;
    std::uint64_t holdAt_;
    std::function<bool()> ready_;
    std::uint64_t sinceMiB_ = 0, written_ = 0;
  };
  std::string path_;
  std::uint64_t room_;
  std::chrono::milliseconds pause_;
  std::uint64_t holdAt_ = 0;
  std::function<bool()> ready_;
};

}  // namespace tessaly::testing
