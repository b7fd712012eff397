#pragma once
// The tests' pyftpdlib server (tests/support/ftp_server.py, with its faults) for the Windows
// tests under wine: started from the Windows side as a Linux program (wine runs a Unix
// executable named by its Z: path), on 127.0.0.1 and a free port, with Debian's
// /usr/bin/python3 and LC_ALL=C.UTF-8. Its root, log and state live in a folder of the Windows
// temporary folder, so the test reads them with the wide API.
//
// Usage:
//   testing::FtpServerOptions options;   // options.root: a Windows path, "" = a folder of its own
//   std::string error;
//   auto server = WineFtpServer::Start(options, &error);
//   ASSERT_TRUE(server) << error;
//   inet.URL = server->hostPort();       // "127.0.0.1:PORT"
#include <memory>
#include <string>
#include <vector>

#include "ftp_server.h"  // FtpServerOptions and FtpFault: the same server, the same switches
#include "win_fixture.h"

namespace tessaly::wintest {

class WineFtpServer {
 public:
  // A running server answering on hostPort(), or nullptr with *error set. Only the plain
  // server's options apply (no TLS).
  static std::unique_ptr<WineFtpServer> Start(const testing::FtpServerOptions& options, std::string* error);
  ~WineFtpServer();  // Stop()
  WineFtpServer(const WineFtpServer&) = delete;
  WineFtpServer& operator=(const WineFtpServer&) = delete;

  // Ends the server (SIGTERM, then SIGKILL when it still listens after 3 s); safe to call twice.
  void Stop();

  int port() const { return port_; }
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
  const testing::FtpServerOptions& options() const { return options_; }
  const std::string& root() const { return root_; }

  // The server's log, one event a line ("CONNECT ...", "CMD VERB arg", "REFUSE_RNTO name", ...).
  std::string Log() const;
  int ConnectionCount() const;
  // Paths relative to root(), with "/" or "\" between parts.
  std::string ReadServerFile(const std::string& relative) const;  // "<missing>" if unreadable
  std::vector<std::string> ListServerFolder(const std::string& relative) const;  // sorted names

 private:
  WineFtpServer() = default;
  std::unique_ptr<TempFolder> state_;  // log, password, pid and output of the server
  std::string root_;
  testing::FtpServerOptions options_;
  std::string pid_;
  int port_ = 0;
};

// The Unix name of a Windows path under wine ("" where there is none).
std::string UnixPath(const std::string& windowsPath);

// Runs a Linux command line under wine with LC_ALL=C.UTF-8, without waiting for it (wine's
// handle of a Unix process does not tell when it ends). False when it cannot be started.
bool StartUnixCommand(const std::string& commandLine);

// A file of `size` bytes of a fixed pseudo-random pattern (seeded by `seed`), at `path`; the
// folders on the way are made.
void WritePatternFile(const std::string& path, std::int64_t size, std::uint32_t seed = 1);
// As wintest::WriteFile, making the folders on the way.
void WriteFileIn(const std::string& path, const std::string& bytes);

}  // namespace tessaly::wintest
