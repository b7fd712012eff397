#pragma once
// SFTP host keys: what the known-hosts files say about a server, the question put to the user
// about a key that neither knows, and the record of a key the user accepted. Keys are handled
// as their SSH wire form ("blob": the algorithm name, then the key's fields).
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/status.h"

namespace tessaly::ftp {

// A host key that no known-hosts file holds for its server, put to the user (see
// Inet::PendingHostKeyQuestion).
struct HostKeyQuestion {
  std::string host;         // as known-hosts files name the server: "host", or "[host]:port"
                            // for a port other than 22
  std::string keyType;      // as OpenSSH shows it: "ED25519", "ECDSA", "RSA", ...
  std::string fingerprint;  // "SHA256:" and the unpadded base64 of the key's SHA-256, as
                            // OpenSSH shows it
};

// The user's word on such a key (or Cancelled: the command was cancelled while it waited).
enum class HostKeyAnswer { Trust, Refuse, Cancelled };

// The name known-hosts files give the server `host` at `port`: the host itself at port 22,
// else "[host]:port".
std::string KnownHostsName(const std::string& host, int port);

// The algorithm a key blob names ("ssh-ed25519", "ecdsa-sha2-nistp256", ...); "" when the blob
// does not start with a whole name.
std::string KeyAlgorithm(std::string_view blob);

// The question about `blob`, offered by the server known as `name`.
HostKeyQuestion AskAbout(const std::string& name, std::string_view blob);

// The key blob that `base64` (standard alphabet, padded or not) encodes; "" when it is not
// base64. EncodeBase64 is its inverse (padded), the form known-hosts files hold.
std::string DecodeBase64(std::string_view base64);
std::string EncodeBase64(std::string_view bytes);

// The known-hosts files one command consults: the user's own (~/.ssh/known_hosts), only read,
// and the program's (known_hosts in its configuration folder), read and added to.
class KnownHosts {
 public:
  // Either path may name a missing file, or be empty (none). `env` must outlive this object.
  KnownHosts(platform::Env& env, std::string userFile, std::string ownFile);
  ~KnownHosts();  // removes the merged file
  KnownHosts(const KnownHosts&) = delete;
  KnownHosts& operator=(const KnownHosts&) = delete;

  // Writes one temporary file (0600) with the entries of both files, for libcurl's check:
  // those that libssh2 can read (host patterns, a key algorithm it knows, the key). Comments,
  // markers such as @revoked or @cert-authority and keys of other algorithms are left out,
  // since libssh2 stops reading a file at the first line it cannot parse. A file that is
  // missing or cannot be read adds nothing. Fails when the temporary file cannot be written.
  Status Merge();
  // The merged file; "" before a successful Merge.
  const std::string& mergedPath() const { return merged_; }

  // The file among the two that holds the key `keyBase64`, or the user's when neither does.
  std::string FileHolding(std::string_view keyBase64) const;

  // Adds the line "name algorithm base64" for `blob` to the program's file, making its folder
  // (0700) and the file itself (0600) when missing; an existing file is replaced whole with the
  // line added. Fails, with the system's reason, when the line cannot be written.
  Status Record(const std::string& name, std::string_view blob);

  const std::string& ownFile() const { return ownFile_; }

 private:
  platform::Env& env_;
  std::string userFile_, ownFile_;
  std::string userText_, ownText_;  // as read by Merge
  std::string merged_;
};

}  // namespace tessaly::ftp
