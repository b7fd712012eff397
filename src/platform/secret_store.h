#pragma once
// The per-user protection of the stored FTP password. A protected line is the marker
// kProtectedPrefix followed by base64 of the protected form; only the same user can turn it back.
//   Linux: libsodium's secretbox (nonce ‖ MAC ‖ cipher), sealed with a key that lives in a file
//   only the user can read.
//   Windows: the user's data protection (DPAPI, CryptProtectData), which needs no key file.
// The plain password is never logged and never part of a failure's reason.
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/status.h"

namespace tessaly::platform {

// Marks a line as a protected password; a line without it is a plain password.
inline constexpr std::string_view kProtectedPrefix = "tessaly-protected:1:";

class SecretStore {
 public:
  // `keyFolder` holds (or will hold) the key file "secret.key". Nothing is touched until used.
  // Windows keeps the key with the user's account and does not use the folder.
  explicit SecretStore(std::string keyFolder);

  // The current user's store: $XDG_CONFIG_HOME/tessaly, or the Env's home folder + /.config/tessaly (Windows: the
  // user's account).
  static SecretStore ForCurrentUser(Env& env);

  // Seals `plain` into one marked line in `*line`. Makes the key file on first use (folder
  // 0700, file 0600, created exclusively). Fails, leaving `*line` empty, when the key cannot
  // be made or read, or when the key file is of the wrong size, readable by others or owned by
  // another user (a refused key file is left as it is, never replaced). Windows: fails, leaving
  // `*line` empty, when the system's data protection refuses.
  Status Protect(const std::string& plain, std::string* line) const;

  // The plain password of a stored line: a line without the marker is itself; a marked line
  // that cannot be opened (damaged, another key, no usable key file, another user's or
  // another computer's protection) gives the empty text.
  std::string Unprotect(const std::string& line) const;

  // True iff `line` carries the protected marker.
  static bool IsProtected(const std::string& line);

  const std::string& keyFolder() const { return keyFolder_; }
  std::string keyPath() const;

 private:
  std::string keyFolder_;
};

}  // namespace tessaly::platform
