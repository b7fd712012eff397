#pragma once
// A real OpenSSH server (/usr/sbin/sshd) on 127.0.0.1 for tests and benchmarks: started on a
// free port with a configuration, host key and folders of its own, serving SFTP only, and
// stopped when the object goes. It never reads or changes /etc/ssh or anyone's ~/.ssh.
//
// Who logs in:
//   - Run as root: a throwaway account made for this server ("useradd --system" with a random
//     name "tessaly-sftp-XXXXXX", no home folder made, shell /usr/sbin/nologin, group nogroup,
//     a random password set with chpasswd). It owns root(). "userdel" removes it when the
//     object goes; an account that a crashed run left (named so, and marked in its comment
//     with the pid of a process that no longer runs) is removed by the next Start. sshd needs
//     /run/sshd, which is made when missing and left in place (a runtime folder).
//   - Run as anyone else: the current user, with a key only (password() is empty,
//     passwordLogin() false): an unprivileged sshd can check no password.
// Either way the account may log in with clientKey() (ed25519, no passphrase), may do nothing
// but SFTP, and its SFTP sessions start in root(), where relative paths resolve. Start gives
// root() and all in it to the account; what a test puts there later stays the test's own
// (readable, and in the account's folders renamable and removable, but not writable).
//
// Usage:
//   SshdOptions options;              // root empty: a fresh folder of the server's own
//   std::string error;
//   auto server = SshdServer::Start(options, &error);
//   ASSERT_TRUE(server) << error;
//   inet.URL = "sftp://" + server->hostPort();
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include "temp_dir.h"

namespace tessaly::testing {

struct SshdOptions {
  std::string root;     // where SFTP sessions start; created if missing; empty: its own folder
  std::string hostKey;  // a private host key file to serve (copied); empty: a fresh ed25519 key
  int port = 0;         // 0: a free port
};

class SshdServer : public ServerFiles {
 public:
  // A running server answering on hostPort(), or nullptr with *error set.
  static std::unique_ptr<SshdServer> Start(const SshdOptions& options, std::string* error);

  ~SshdServer();  // Stop(), then removes the account and the server's own folders
  SshdServer(const SshdServer&) = delete;
  SshdServer& operator=(const SshdServer&) = delete;

  // Ends the server and every connection. Safe to call twice.
  void Stop();
  // Kills the processes of every open connection at once; the server goes on listening.
  void KillSessions();
  // Stops (SIGSTOP) the processes of every open connection, so that they neither answer nor
  // close; ResumeSessions (and Stop) lets them go on.
  void PauseSessions();
  void ResumeSessions();

  int port() const { return port_; }
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  bool passwordLogin() const { return !password_.empty(); }
  // The private key the account accepts; its public half is clientKey() + ".pub".
  const std::string& clientKey() const { return clientKey_; }
  // The host key as known-hosts files hold it: "ssh-ed25519 AAAA..." (type and base64).
  const std::string& hostKeyLine() const { return hostKeyLine_; }
  // The host key's fingerprint as ssh-keygen shows it: "SHA256:..." (unpadded base64).
  const std::string& hostKeyFingerprint() const { return hostKeyFingerprint_; }
  // The private host key file; another server started with it serves the same key.
  std::string hostKeyFile() const { return stateDir_ + "/host_key"; }
  // The known-hosts line for this server: "[127.0.0.1]:PORT ssh-ed25519 AAAA...".
  std::string KnownHostsLine() const { return "[127.0.0.1]:" + std::to_string(port_) + " " + hostKeyLine_; }

  // sshd's own log ("Accepted publickey for USER ...", "Accepted password for USER ...").
  std::string Log() const;
  // root(), ReadServerFile, ServerFileExists, ListServerFolder: see ServerFiles.
  // Makes `relative` (a folder under root()) one that the account may read and enter but not
  // change.
  void MakeReadOnly(const std::string& relative) const;

  // Writes a new key pair (no passphrase) at `path` and `path`.pub with ssh-keygen; `type` as
  // its -t takes it ("ed25519", "ecdsa", "rsa"). False with *error set when it fails.
  static bool MakeKeyPair(const std::string& path, const std::string& type, std::string* error);

 private:
  SshdServer() = default;
  std::vector<pid_t> SessionProcesses() const;  // every process below the listener
  bool MakeAccount(std::string* error);
  void RemoveAccount();

  std::string stateDir_;  // the server's private folder: configuration, keys, log
  std::string user_, password_;
  std::string clientKey_;
  std::string hostKeyLine_, hostKeyFingerprint_;
  bool ownRoot_ = false;
  bool ownAccount_ = false;  // user_ is a throwaway account made by Start
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace tessaly::testing
