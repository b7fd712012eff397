#pragma once
// Real FTP servers on 127.0.0.1 for tests and benchmarks, each started on a free port with a
// throwaway account, and stopped when the object goes.
//
//   FtpServer::StartPlain  pyftpdlib (Debian's /usr/bin/python3), plain FTP, with optional fault
//                          injection (ftp_server.py beside this file).
//   FtpServer::StartTls    proftpd with TLS required on control and data (explicit AUTH TLS, or
//                          implicit), run unprivileged (as "nobody" when the tests run as
//                          root, else as the current user), with a self-signed certificate
//                          made for 127.0.0.1 and localhost; caFile() is the certificate to
//                          trust. The root and its files belong to that account.
//   FtpServer::StartVsftpd vsftpd (unpacked by scripts/setup --test into .tools/, not installed:
//                          its package conflicts with proftpd's) with explicit TLS required on
//                          control and data, at the newest version it and the client share;
//                          anonymous login with every right, as the current user. Options
//                          other than root are not used.
//
// Usage:
//   FtpServerOptions options;            // root empty: a fresh folder of the server's own
//   std::string error;
//   auto server = FtpServer::StartPlain(options, &error);
//   ASSERT_TRUE(server) << error;
//   inet.URL = server->hostPort();       // "127.0.0.1:PORT"
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include "temp_dir.h"

namespace tessaly::testing {

enum class FtpFault {
  None,
  StallAfterBytes,     // a transfer stops moving (the whole server hangs) after faultBytes
  KillAfterBytes,      // the server process dies after faultBytes of a transfer
  TruncateUploads,     // an upload keeps only its first faultBytes but is answered 226
  RefuseRenameOntoExisting,  // RNTO onto an existing name is answered 550
  ShortDownloads,      // a RETR sends only the file's first faultBytes, then answers 226
  EchoPassword,        // every 4xx/5xx reply ends in " (you sent P)", P the last PASS received
};

// The name ftp_server.py takes for `fault` (its --fault switch), on Linux and under wine alike.
inline const char* FaultName(FtpFault fault) {
  switch (fault) {
    case FtpFault::StallAfterBytes: return "stall";
    case FtpFault::KillAfterBytes: return "kill";
    case FtpFault::TruncateUploads: return "truncate";
    case FtpFault::RefuseRenameOntoExisting: return "no-rename-onto";
    case FtpFault::ShortDownloads: return "short";
    case FtpFault::EchoPassword: return "echo-password";
    case FtpFault::None: break;
  }
  return "none";
}

struct FtpServerOptions {
  std::string root;    // the folder the account sees as "/"; created if missing; empty: own one
  std::string user = "tessaly";
  std::string password = "s3cret-Pw";
  FtpFault fault = FtpFault::None;
  std::int64_t faultBytes = 0;
  std::int64_t rateLimitBytesPerSecond = 0;  // 0: unlimited (plain server only)
  // Plain server only: further behaviour, with any fault.
  std::string permissions = "elradfmwMT";  // pyftpdlib's letters; without "f" RNFR is refused
  bool refuseSize = false;                 // SIZE is answered 502 (not implemented)
  bool sizeIn150 = false;  // the 125/150 reply to RETR ends in "(N bytes)", the file's size
  std::vector<int> refusedRenames;  // these RNTOs (1 = the server's first) are answered 550
  // A control connection idle this long is answered "421 Control connection timed out." and
  // closed, as vsftpd drops idle clients; 0: pyftpdlib's own (300 s).
  int idleTimeoutSeconds = 0;
  // StartTls only: the protocols proftpd offers, e.g. "TLSv1.2", "TLSv1.3", "TLSv1.2 TLSv1.3".
  std::string tlsProtocols = "TLSv1.2 TLSv1.3";
  bool implicitTls = false;  // StartTls: TLS from the first byte (ftps://) instead of AUTH TLS
  std::string certificateNames = "DNS:localhost,IP:127.0.0.1";  // StartTls: the names it is for
};

class FtpServer : public ServerFiles {
 public:
  // Each returns a running server answering on hostPort(), or nullptr with *error set.
  static std::unique_ptr<FtpServer> StartPlain(const FtpServerOptions& options,
                                               std::string* error);
  static std::unique_ptr<FtpServer> StartTls(const FtpServerOptions& options, std::string* error);
  static std::unique_ptr<FtpServer> StartVsftpd(const FtpServerOptions& options, std::string* error);

  ~FtpServer();  // Stop()
  FtpServer(const FtpServer&) = delete;
  FtpServer& operator=(const FtpServer&) = delete;

  // Ends the server (SIGKILL if it does not end on SIGTERM). Safe to call twice.
  void Stop();
  bool running() const { return pid_ > 0; }

  int port() const { return port_; }
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
  const FtpServerOptions& options() const { return options_; }
  // StartTls, StartVsftpd: the PEM certificate a client must trust. Empty for the plain server.
  const std::string& caFile() const { return caFile_; }

  // The server's log: for the plain server one line per event the harness writes
  // ("CONNECT host:port", "LOGIN user", "FAIL_LOGIN user", "CMD VERB arg" and the fault lines,
  // such as "REFUSE_RNTO name");
  // for proftpd its TLS log.
  std::string Log() const;
  // How many control connections the server has accepted (plain server).
  int ConnectionCount() const;
  // root(), ReadServerFile, ServerFileExists, ListServerFolder: see ServerFiles.

 private:
  FtpServer() = default;
  std::string stateDir_;  // private folder of the harness (log, config, certificate)
  std::string logPath_;
  std::string caFile_;
  FtpServerOptions options_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool ownRoot_ = false;
};

// A file of `size` bytes of a fixed pseudo-random pattern (seeded by `seed`), at `path`.
void WritePatternFile(const std::string& path, std::int64_t size, std::uint32_t seed = 1);

}  // namespace tessaly::testing
