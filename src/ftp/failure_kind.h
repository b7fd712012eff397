#pragma once
// What a failed transfer command failed at, in terms the program can show to the user, and the
// outcome of one step of a command.
#include <string>
#include <utility>

#include "platform/status.h"

namespace tessaly::ftp {

enum class FailureKind {
  None,          // the command succeeded
  Connect,       // the server could not be reached: refused, timed out, unknown name, TLS failed
  Login,         // the server refused the login ID or the password
  ServerFolder,  // the server refused the change to the folder
  ServerFile,    // the server has no such file to send, or will not send it
  LocalFile,     // a local file could not be read, created, written or put in place
  Transfer,      // the transfer broke off or is incomplete, or the server refused to store or
                 // rename the file
  Cancelled,     // Cancel() ended the command
  HostKey,       // SFTP: the server's host key is not trusted: it is not the key recorded for
                 // the server (changed: refused, no way past), or it was unknown and the user
                 // did not accept it. Nothing was sent.
  Settings,      // the server field or the command text cannot be used as it stands
};

// Ok, or a failure with its kind and a one-line reason: the server's or the system's own words
// where there are any, never the password, never the name of one of our temporary files.
class Outcome {
 public:
  Outcome() = default;  // ok
  static Outcome Ok() { return Outcome(); }
  static Outcome Fail(FailureKind kind, std::string reason) {
    Outcome outcome;
    outcome.kind_ = kind;
    outcome.reason_ = std::move(reason);
    return outcome;
  }
  // A failure of the platform's file calls (their reasons name the user's path).
  static Outcome Local(const Status& status) {
    return status.ok() ? Ok() : Fail(FailureKind::LocalFile, status.reason());
  }

  bool ok() const { return kind_ == FailureKind::None; }
  FailureKind kind() const { return kind_; }
  const std::string& reason() const { return reason_; }

 private:
  FailureKind kind_ = FailureKind::None;
  std::string reason_;
};

}  // namespace tessaly::ftp
