#pragma once
// An Env over the real one whose disk fills up once the file being replaced at one path holds
// `room` bytes: the append that would pass it fails with the system's words for a full disk, as
// every later one does. For the tests of a build that fails in its middle, while its file is read.
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "platform/env_wrapper.h"

namespace tessaly::testing {

class DiskFillsAt final : public platform::EnvWrapper {
 public:
  DiskFillsAt(std::string path, std::uint64_t room)
      : EnvWrapper(platform::Env::Default()), path_(std::move(path)), room_(room) {}
  Status NewReplacement(const std::string& path, std::unique_ptr<platform::Replacement>* out) override {
    Status s = target()->NewReplacement(path, out);
    if (s.ok() && path == path_) *out = std::make_unique<Filling>(std::move(*out), room_);
    return s;
  }

 private:
  class Filling final : public platform::Replacement {
   public:
    Filling(std::unique_ptr<platform::Replacement> inner, std::uint64_t room) : inner_(std::move(inner)), room_(room) {}
    Status Append(std::string_view data) override {
      if (data.size() > room_) return Status::Error("cannot write " + inner_->path() + ": " + std::strerror(ENOSPC));
      room_ -= data.size();
      return inner_->Append(data);
    }
    Status Flush() override { return inner_->Flush(); }
    Status Commit() override { return inner_->Commit(); }
    const std::string& path() const override { return inner_->path(); }
    const std::string& temporaryPath() const override { return inner_->temporaryPath(); }

   private:
    std::unique_ptr<platform::Replacement> inner_;
    std::uint64_t room_;
  };
  std::string path_;
  std::uint64_t room_;
};

}  // namespace tessaly::testing
