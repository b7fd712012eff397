#pragma once
// The result of an operation that can fail: ok, or a failure with a one-line reason
// meant for the user (the system's or the server's own words where there are any).
#include <string>
#include <utility>

namespace tessaly {

class Status {
 public:
  Status() = default;  // ok
  static Status Ok() { return Status(); }
  static Status Error(std::string reason) { return Status(std::move(reason)); }

  bool ok() const { return !failed_; }
  const std::string& reason() const { return reason_; }

 private:
  explicit Status(std::string reason) : failed_(true), reason_(std::move(reason)) {}
  bool failed_ = false;
  std::string reason_;
};

}  // namespace tessaly
