/*
 * Runs a real FTP server as a child process for a test and cleans up after it. Each Start function
 * makes a private state folder, puts the root, password or certificate and configuration there,
 * spawns the server, and waits until it proves ready. The plain server reports its own port
 * through a pipe, while the two TLS servers are handed a port in a generated configuration and
 * then probed over loopback. Port 0 marks a failed start, and the error text takes in the server's
 * output before the object, and with it the state folder, goes away.
 */
#include "ftp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "temp_dir.h"

namespace tessaly::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uid_t kNobody = 65534;

// The account proftpd runs and serves files as. As root that is "nobody" (proftpd must not
// serve as root); any other user can only run it as themselves, which proftpd accepts when
// User and Group name the current account and its password file carries the current uid.
struct ServerAccount {
  // The defaults describe the root case; CurrentAccount replaces all five fields together for any
  // other user.
  uid_t uid = kNobody;
  gid_t gid = kNobody;
  std::string user = "nobody";
  std::string group = "nogroup";
  bool switchAccount = true;  // drop from root to uid/gid before starting proftpd
};

// Leaves `account` at its defaults for root. False, with *error set, when the effective uid or gid
// has no name, since the configuration needs both as names.
bool CurrentAccount(ServerAccount* account, std::string* error) {
  if (::geteuid() == 0) return true;
  const passwd* pw = ::getpwuid(::geteuid());
  const group* gr = ::getgrgid(::getegid());
  // The comma expression sets *error and then yields the return value; the Start functions use the
  // same form with nullptr.
  if (!pw || !gr) return *error = "the current uid or gid has no name for proftpd", false;
  *account = {::geteuid(), ::getegid(), pw->pw_name, gr->gr_name, false};
  return true;
}

// True once something listens on 127.0.0.1:port (an implicit-TLS server greets only in TLS).
bool Accepts(int port) {
  const int fd = ConnectLoopback(port);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

// True once something on 127.0.0.1:port sends a "220" greeting.
bool Greets(int port) {
  const int fd = ConnectLoopback(port);
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  // One byte more than is received, and zeroed, so three bytes of "220 ready" compare as the
  // string "220".
  char buf[4] = {};
  // A server that accepts but stays silent for 2 seconds, or sends fewer than three bytes in the
  // first read, counts as not ready.
  const bool ok =
      ::poll(&p, 1, 2000) == 1 && ::recv(fd, buf, 3, 0) == 3 && std::string(buf) == "220";
  // MSG_NOSIGNAL keeps a server that has already hung up from ending the test process with
  // SIGPIPE.
  if (ok) (void)::send(fd, "QUIT\r\n", 6, MSG_NOSIGNAL);
  ::close(fd);
  return ok;
}

// Reads "READY <port>" from `fd` within the deadline.
int ReadReadyPort(int fd, Clock::time_point deadline) {
  // Collects everything read so far, because a pipe may deliver the line in pieces.
  std::string got;
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Waits in slices of 100 ms so that the deadline is checked again even when nothing arrives.
    if (::poll(&p, 1, 100) != 1) continue;
    char buf[256];
    ssize_t n = ::read(fd, buf, sizeof buf);
    // End of file means that the server closed its end without reporting a port, so there is no
    // point in waiting out the deadline.
    if (n <= 0) return 0;
    got.append(buf, n);
    auto pos = got.find("READY ");
    // The port counts only once its newline is there: "READY 21" followed by "21\n" must give
    // 2121, not 21.
    if (pos != std::string::npos && got.find('\n', pos) != std::string::npos) {
      return std::atoi(got.c_str() + pos + 6);
    }
  }
  return 0;
}

// The script lies beside this source file (the build compiles it by its absolute path).
std::string HarnessScript() {
  return (fs::path(__FILE__).parent_path() / "ftp_server.py").string();
}

}  // namespace

std::unique_ptr<FtpServer> FtpServer::StartPlain(const FtpServerOptions& options,
                                                 std::string* error) {
  // Held by the unique_ptr from the start, so every early return runs the destructor, which stops
  // what was spawned and removes the state folder. The constructor is private, which rules out
  // make_unique.
  std::unique_ptr<FtpServer> server(new FtpServer());
  server->options_ = options;
  server->stateDir_ = NewStateDir("tessaly-ftpd-");
  if (server->stateDir_.empty()) return *error = "mkdtemp failed", nullptr;
  // A root of the server's own lies inside the state folder and goes with it; a root given by the
  // caller is used in place.
  server->ownRoot_ = options.root.empty();
  server->root_ = server->ownRoot_ ? server->stateDir_ + "/root" : options.root;
  fs::create_directories(server->root_);
  server->logPath_ = server->stateDir_ + "/server.log";
  const std::string passwordFile = server->stateDir_ + "/password";
  // The temporary stream closes at the end of this statement, so the password is in the file
  // before the script starts. Passing the file's path keeps the password off the command line.
  std::ofstream(passwordFile, std::ios::binary) << options.password;
  ::chmod(passwordFile.c_str(), 0600);

  int out[2];
  // Close-on-exec keeps other programs started meanwhile from inheriting the write end, which
  // would hold back the end of file that ReadReadyPort relies on.
  if (::pipe2(out, O_CLOEXEC) != 0) return *error = "pipe failed", nullptr;
  std::vector<std::string> args = {"/usr/bin/python3", HarnessScript(),
                                   "--root", server->root_,
                                   "--user", options.user,
                                   "--password-file", passwordFile,
                                   "--log", server->logPath_,
                                   "--fault", FaultName(options.fault),
                                   "--fault-bytes", std::to_string(options.faultBytes),
                                   "--rate", std::to_string(options.rateLimitBytesPerSecond),
                                   "--perm", options.permissions};
  std::string refused;
  // Joins the numbers with commas: {1, 3} becomes "1,3". An empty list leaves the switch out
  // altogether.
  for (int n : options.refusedRenames) refused += (refused.empty() ? "" : ",") + std::to_string(n);
  if (!refused.empty()) args.insert(args.end(), {"--refuse-renames", refused});
  if (options.refuseSize) args.push_back("--refuse-size");
  if (options.sizeIn150) args.push_back("--size-in-150");
  if (options.idleTimeoutSeconds) {
    args.insert(args.end(), {"--idle-timeout", std::to_string(options.idleTimeoutSeconds)});
  }
  server->pid_ = SpawnServer(args, server->stateDir_ + "/server.stderr", out[1]);
  ::close(out[1]);
  // The parent's write end must be closed by now; otherwise a server that dies early would never
  // give end of file, and the wait would last the full 20 seconds.
  if (server->pid_ > 0) server->port_ = ReadReadyPort(out[0], Clock::now() + std::chrono::seconds(20));
  ::close(out[0]);
  // Covers both a failed spawn and a server that never reported, as port_ stays 0 in either case.
  if (server->port_ == 0) {
    *error = "pyftpdlib did not start: " + ReadFile(server->stateDir_ + "/server.stderr");
    return nullptr;
  }
  return server;
}

std::unique_ptr<FtpServer> FtpServer::StartTls(const FtpServerOptions& options,
                                               std::string* error) {
  std::unique_ptr<FtpServer> server(new FtpServer());
  server->options_ = options;
  const std::string d = server->stateDir_ = NewStateDir("tessaly-ftpd-");
  if (d.empty()) return *error = "mkdtemp failed", nullptr;
  server->ownRoot_ = options.root.empty();
  server->root_ = server->ownRoot_ ? d + "/root" : options.root;
  fs::create_directories(server->root_);
  server->logPath_ = d + "/tls.log";
  server->caFile_ = d + "/cert.pem";
  const std::string toolLog = d + "/tools.log";

  ServerAccount account;
  if (!CurrentAccount(&account, error)) return nullptr;
  const std::string uid = std::to_string(account.uid), gid = std::to_string(account.gid);
  // The steps run in order and stop at the first failure, all logging to one file, so the error
  // text shows the tool that failed. The account's password goes to ftpasswd as input, matching
  // --stdin, and not as an argument.
  if (RunTool({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
               "-subj", "/CN=localhost", "-addext", "subjectAltName=" + options.certificateNames,
               "-keyout", d + "/key.pem", "-out", server->caFile_},
              toolLog) != 0 ||
      RunTool({"/usr/sbin/ftpasswd", "--passwd", "--file=" + d + "/ftpd.passwd",
               "--name=" + options.user, "--uid=" + uid, "--gid=" + gid,
               "--home=" + server->root_, "--shell=/bin/false", "--stdin"},
              toolLog, options.password) != 0 ||
      RunTool({"/usr/sbin/ftpasswd", "--group", "--file=" + d + "/ftpd.group",
               "--name=" + account.group, "--gid=" + gid, "--member=" + options.user},
              toolLog) != 0) {
    *error = "cannot prepare proftpd: " + ReadFile(toolLog);
    return nullptr;
  }
  // Comes after the tools have run, so that the key, certificate and password files made as root
  // are handed over too. A root of the server's own is inside `d` and already covered; only a
  // caller's root needs its own pass.
  if (account.switchAccount) {
    ::chmod(d.c_str(), 0755);
    ChownTree(d, account.uid, account.gid);
    if (!server->ownRoot_) ChownTree(server->root_, account.uid, account.gid);
    MakeTraversable(server->root_);
    MakeTraversable(d);
  }

  // The port is known only inside the first callback, so the configuration is written there. The
  // second decides readiness: with implicit TLS no plain "220" ever comes, so a accepted
  // connection has to do.
  server->port_ = SpawnServerOnFreePort(
      [&](int port) {
        std::ofstream conf(d + "/proftpd.conf", std::ios::trunc);
        conf << "ServerName \"tessaly test\"\nServerType standalone\nDefaultAddress 127.0.0.1\n"
             << "SocketBindTight on\nPort " << port << "\nUseIPv6 off\nUser " << account.user
             << "\nGroup " << account.group << "\n"
             << "PidFile " << d << "/proftpd.pid\nScoreboardFile " << d << "/proftpd.scoreboard\n"
             << "ControlsSocket " << d << "/proftpd.sock\nDelayTable none\nWtmpLog off\n"
             << "UseReverseDNS off\nRequireValidShell off\nAuthOrder mod_auth_file.c\n"
             << "AuthUserFile " << d << "/ftpd.passwd\nAuthGroupFile " << d << "/ftpd.group\n"
             << "AllowOverwrite on\nSystemLog " << d << "/proftpd.log\n"
             << "ModulePath /usr/lib/proftpd\nLoadModule mod_tls.c\n"
             << "<IfModule mod_tls.c>\nTLSEngine on\nTLSRequired on\nTLSProtocol "
             << options.tlsProtocols << "\nTLSRSACertificateFile " << d << "/cert.pem\n"
             << "TLSRSACertificateKeyFile " << d << "/key.pem\nTLSLog " << server->logPath_
             << "\nTLSVerifyClient off\n" << (options.implicitTls ? "TLSOptions UseImplicitSSL\n" : "")
             << "</IfModule>\n";
        // Flushes the configuration before its owner is changed and the command that reads it is
        // returned.
        conf.close();
        std::vector<std::string> command = {"/usr/sbin/proftpd", "-n", "-q", "-c", d + "/proftpd.conf"};
        if (account.switchAccount) {
          // This file is written after the state folder was handed over, so it needs its own
          // change of owner.
          ChownTree(d + "/proftpd.conf", account.uid, account.gid);
          // Prefixes the command, giving "setpriv --reuid=65534 --regid=65534 --clear-groups
          // /usr/sbin/proftpd ...". setpriv replaces itself with proftpd, so the process id stays
          // the same, and root's supplementary groups are dropped.
          command.insert(command.begin(), {"/usr/bin/setpriv", "--reuid=" + uid, "--regid=" + gid,
                                           "--clear-groups"});
        }
        return command;
      },
      [&](int port) { return options.implicitTls ? Accepts(port) : Greets(port); }, d + "/proftpd.stderr",
      &server->pid_);
  if (server->port_ == 0) {
    *error = "proftpd did not start: " + ReadFile(d + "/proftpd.stderr") + ReadFile(d + "/proftpd.log");
    return nullptr;
  }
  return server;
}

std::unique_ptr<FtpServer> FtpServer::StartVsftpd(const FtpServerOptions& options, std::string* error) {
  const std::string program = TESSALY_VSFTPD;
  if (::access(program.c_str(), X_OK) != 0) {
    return *error = program + " is missing: run scripts/setup --test", nullptr;
  }
  std::unique_ptr<FtpServer> server(new FtpServer());
  // The copy takes the anonymous login in place of the caller's, so options() gives a test the
  // credentials that work here.
  server->options_ = options;
  server->options_.user = "anonymous";
  server->options_.password = "tessaly@example.org";
  const std::string d = server->stateDir_ = NewStateDir("tessaly-vsftpd-");
  if (d.empty()) return *error = "mkdtemp failed", nullptr;
  server->ownRoot_ = options.root.empty();
  server->root_ = server->ownRoot_ ? d + "/root" : options.root;
  fs::create_directories(server->root_);
  // Named as secure_chroot_dir in the configuration below.
  fs::create_directories(d + "/empty");
  server->logPath_ = d + "/vsftpd.log";
  server->caFile_ = d + "/cert.pem";
  if (RunTool({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
               "-subj", "/CN=localhost", "-addext", "subjectAltName=" + options.certificateNames,
               "-keyout", d + "/key.pem", "-out", server->caFile_},
              d + "/tools.log") != 0) {
    return *error = "cannot make vsftpd's certificate: " + ReadFile(d + "/tools.log"), nullptr;
  }
  // Greets suits this server because explicit TLS begins only after a plain "220". No account is
  // switched: the server keeps the launching user, who already owns the files.
  server->port_ = SpawnServerOnFreePort(
      [&](int port) {
        std::ofstream conf(d + "/vsftpd.conf", std::ios::trunc);
        conf << "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" << port << "\n"
             << "run_as_launching_user=YES\nseccomp_sandbox=NO\nsecure_chroot_dir=" << d << "/empty\n"
             << "anonymous_enable=YES\nlocal_enable=NO\nanon_root=" << server->root_ << "\n"
             << "write_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
             << "anon_other_write_enable=YES\nanon_umask=022\n"
             << "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\nforce_anon_data_ssl=YES\n"
             << "rsa_cert_file=" << d << "/cert.pem\nrsa_private_key_file=" << d << "/key.pem\n"
             << "pasv_enable=YES\npasv_address=127.0.0.1\n"
             << "xferlog_enable=YES\nlog_ftp_protocol=YES\nvsftpd_log_file=" << server->logPath_ << "\n";
        conf.close();
        return std::vector<std::string>{program, d + "/vsftpd.conf"};
      },
      Greets, d + "/vsftpd.stderr", &server->pid_);
  if (server->port_ == 0) {
    *error = "vsftpd did not start: " + ReadFile(d + "/vsftpd.stderr") + ReadFile(server->logPath_);
    return nullptr;
  }
  return server;
}

FtpServer::~FtpServer() {
  // Stopping comes first, so the server is not writing into the folder while it is removed. The
  // error_code overload keeps a failed removal from throwing out of the destructor.
  Stop();
  std::error_code ec;
  if (!stateDir_.empty()) fs::remove_all(stateDir_, ec);
}

void FtpServer::Stop() {
  StopGroup(pid_);
  // Makes running() false; port() keeps its last value.
  pid_ = -1;
}

std::string FtpServer::Log() const { return ReadFile(logPath_); }

int FtpServer::ConnectionCount() const {
  std::istringstream in(Log());
  int count = 0;
  // Searching backwards from position 0 tests only the start of the line, so a "CMD" line that
  // mentions CONNECT is not counted. The comparison adds 1 or 0.
  for (std::string line; std::getline(in, line);) count += line.rfind("CONNECT ", 0) == 0;
  return count;
}

// The same seed gives the same bytes, and a shorter file is a prefix of a longer one. Missing
// parent folders are created, and size 0 gives an empty file.
void WritePatternFile(const std::string& path, std::int64_t size, std::uint32_t seed) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::mt19937 gen(seed);
  // 16384 words of 4 bytes make blocks of 65536 bytes.
  std::vector<std::uint32_t> block(16384);
  for (std::int64_t left = size; left > 0;) {
    for (auto& w : block) w = gen();
    // The last block is cut to what is left: a size of 70000 is written as 65536 and then 4464
    // bytes.
    const auto n = static_cast<std::streamsize>(
        std::min<std::int64_t>(left, block.size() * sizeof(std::uint32_t)));
    out.write(reinterpret_cast<const char*>(block.data()), n);
    left -= n;
  }
}

}  // namespace tessaly::testing
