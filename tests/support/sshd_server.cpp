#include "sshd_server.h"

#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "temp_dir.h"

namespace tessaly::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr const char* kSshKeygen = "/usr/bin/ssh-keygen";
// Throwaway accounts are named so and carry this comment with the pid of the run that made them.
constexpr const char* kAccountPrefix = "tessaly-sftp-";
constexpr const char* kAccountComment = "Tessaly SFTP test account (pid ";

// True once something on 127.0.0.1:port sends an SSH version line.
bool SpeaksSsh(int port) {
  const int fd = ConnectLoopback(port);
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  char buf[8] = {};
  const bool ok = ::poll(&p, 1, 2000) == 1 && ::recv(fd, buf, 4, MSG_WAITALL) == 4 &&
                  std::string(buf) == "SSH-";
  ::close(fd);
  return ok;
}

// The accounts of earlier runs whose process is gone: a crashed test cannot remove its own.
void RemoveLeftoverAccounts(const std::string& toolLog) {
  std::vector<std::string> stale;
  ::setpwent();
  while (const passwd* pw = ::getpwent()) {
    const std::string name = pw->pw_name, comment = pw->pw_gecos ? pw->pw_gecos : "";
    if (name.rfind(kAccountPrefix, 0) != 0 || comment.rfind(kAccountComment, 0) != 0) continue;
    const pid_t pid = std::atoi(comment.c_str() + std::strlen(kAccountComment));
    if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) stale.push_back(name);
  }
  ::endpwent();
  for (const auto& name : stale) RunTool({"/usr/sbin/userdel", name}, toolLog);
}

// The state letter and parent of process `pid` from /proc/PID/stat ("pid (comm) state ppid
// ..."; comm may hold blanks and parentheses); false when it is gone.
bool ReadProcessState(const std::string& pid, char* state, pid_t* ppid) {
  const std::string stat = ReadFile("/proc/" + pid + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(stat.substr(close + 1));
  return static_cast<bool>(rest >> *state >> *ppid);
}

// True once `pid` (not our child) is gone or a zombie: its files, sockets too, are closed.
bool ProcessDied(pid_t pid) {
  char state = 0;
  pid_t ppid = 0;
  return !ReadProcessState(std::to_string(pid), &state, &ppid) || state == 'Z' || state == 'X';
}

// "ssh-ed25519 AAAA... comment" -> "ssh-ed25519 AAAA...".
std::string TypeAndKey(const std::string& publicLine) {
  std::istringstream in(publicLine);
  std::string type, key;
  in >> type >> key;
  return type + " " + key;
}

}  // namespace

bool SshdServer::MakeKeyPair(const std::string& path, const std::string& type, std::string* error) {
  const std::string log = path + ".log";
  fs::remove(path);
  fs::remove(path + ".pub");
  if (RunTool({kSshKeygen, "-q", "-t", type, "-N", "", "-C", "tessaly-test", "-f", path}, log) == 0) {
    fs::remove(log);
    return true;
  }
  *error = "ssh-keygen failed: " + ReadFile(log);
  return false;
}

std::unique_ptr<SshdServer> SshdServer::Start(const SshdOptions& options, std::string* error) {
  std::unique_ptr<SshdServer> server(new SshdServer());
  const std::string d = server->stateDir_ = NewStateDir("tessaly-sshd-");
  if (d.empty()) return *error = "mkdtemp failed", nullptr;
  const std::string toolLog = d + "/tools.log";
  // The account reads authorized_keys as itself; it may pass through the folder, not list it.
  ::chmod(d.c_str(), 0711);
  MakeTraversable(d);

  if (options.hostKey.empty()) {
    if (!MakeKeyPair(d + "/host_key", "ed25519", error)) return nullptr;
  } else {
    std::error_code ec;
    fs::copy_file(options.hostKey, d + "/host_key", ec);
    fs::permissions(d + "/host_key", fs::perms::owner_read | fs::perms::owner_write, ec);
    // ssh-keygen -y prints the public half, and nothing else when it succeeds.
    if (ec || RunTool({kSshKeygen, "-y", "-f", d + "/host_key"}, d + "/host_key.pub") != 0) {
      return *error = "cannot use the host key " + options.hostKey + ": " + ReadFile(d + "/host_key.pub"), nullptr;
    }
  }
  server->hostKeyLine_ = TypeAndKey(ReadFile(d + "/host_key.pub"));
  fs::remove(toolLog);
  if (RunTool({kSshKeygen, "-l", "-E", "sha256", "-f", d + "/host_key.pub"}, toolLog) != 0) {
    return *error = "ssh-keygen -l failed: " + ReadFile(toolLog), nullptr;
  }
  std::smatch found;
  const std::string listed = ReadFile(toolLog);
  if (!std::regex_search(listed, found, std::regex("SHA256:[A-Za-z0-9+/]+"))) {
    return *error = "no fingerprint in: " + listed, nullptr;
  }
  server->hostKeyFingerprint_ = found.str();

  server->clientKey_ = d + "/client_key";
  if (!MakeKeyPair(server->clientKey_, "ed25519", error)) return nullptr;
  {
    std::ofstream keys(d + "/authorized_keys");
    keys << ReadFile(server->clientKey_ + ".pub");
  }
  ::chmod((d + "/authorized_keys").c_str(), 0644);

  server->ownRoot_ = options.root.empty();
  server->root_ = server->ownRoot_ ? d + "/root" : options.root;
  fs::create_directories(server->root_);
  if (!server->MakeAccount(error)) return nullptr;
  ChownTree(server->root_, server->uid_, server->gid_);
  MakeTraversable(server->root_);
  if (::geteuid() == 0) ::mkdir("/run/sshd", 0755);  // sshd's privilege separation needs it

  server->port_ = SpawnServerOnFreePort(
      [&](int port) {
        std::ofstream conf(d + "/sshd_config", std::ios::trunc);
        conf << "ListenAddress 127.0.0.1\nPort " << port << "\nAddressFamily inet\n"
             << "HostKey " << d << "/host_key\nPidFile " << d << "/sshd.pid\n"
             << "AuthorizedKeysFile " << d << "/authorized_keys\nStrictModes no\nUsePAM no\n"
             << "PasswordAuthentication " << (server->passwordLogin() ? "yes" : "no") << "\n"
             << "KbdInteractiveAuthentication no\nPubkeyAuthentication yes\nPermitRootLogin no\n"
             << "AllowUsers " << server->user_ << "\n"
             << "ForceCommand internal-sftp -d " << server->root_ << "\n"
             << "Subsystem sftp internal-sftp -d " << server->root_ << "\n"
             << "AllowTcpForwarding no\nAllowAgentForwarding no\nX11Forwarding no\nPermitTTY no\n"
             << "PrintMotd no\nPrintLastLog no\nUseDNS no\nMaxAuthTries 10\nLoginGraceTime 60\n"
             << "LogLevel VERBOSE\n";
        conf.close();
        return std::vector<std::string>{kSshd, "-D", "-f", d + "/sshd_config", "-E", d + "/sshd.log"};
      },
      SpeaksSsh, d + "/sshd.stderr", &server->pid_, options.port);
  if (server->port_ == 0) {
    *error = "sshd did not start: " + ReadFile(d + "/sshd.stderr") + ReadFile(d + "/sshd.log");
    return nullptr;
  }
  return server;
}

bool SshdServer::MakeAccount(std::string* error) {
  if (::geteuid() != 0) {
    const passwd* pw = ::getpwuid(::geteuid());
    if (!pw) return *error = "the current user has no account entry", false;
    user_ = pw->pw_name;
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
    return true;
  }
  const std::string toolLog = stateDir_ + "/tools.log";
  RemoveLeftoverAccounts(toolLog);
  const std::string name = kAccountPrefix + RandomText(6);
  const std::string password = RandomText(20);
  // A system account gets no subordinate ids and no group of its own: only its lines in
  // /etc/passwd and /etc/shadow, which userdel takes out again.
  if (RunTool({"/usr/sbin/useradd", "--system", "--no-create-home", "--no-user-group", "--gid",
               "nogroup", "--home-dir", root_, "--shell", "/usr/sbin/nologin", "--comment",
               kAccountComment + std::to_string(::getpid()) + ")", name},
              toolLog) != 0) {
    return *error = "useradd failed: " + ReadFile(toolLog), false;
  }
  user_ = name;
  ownAccount_ = true;
  if (RunTool({"/usr/sbin/chpasswd"}, toolLog, name + ":" + password + "\n") != 0) {
    return *error = "chpasswd failed: " + ReadFile(toolLog), false;
  }
  const passwd* pw = ::getpwnam(name.c_str());
  if (!pw) return *error = "the new account " + name + " cannot be found", false;
  uid_ = pw->pw_uid;
  gid_ = pw->pw_gid;
  password_ = password;
  return true;
}

void SshdServer::RemoveAccount() {
  if (!ownAccount_) return;
  // Nothing of the account may still run, or userdel refuses.
  for (pid_t pid : SessionProcesses()) ::kill(pid, SIGKILL);
  RunTool({"/usr/sbin/userdel", user_}, stateDir_ + "/tools.log");
  ownAccount_ = false;
}

SshdServer::~SshdServer() {
  Stop();
  RemoveAccount();
  std::error_code ec;
  if (ownRoot_) {
    for (auto it = fs::recursive_directory_iterator(root_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
    }
  }
  if (!stateDir_.empty()) fs::remove_all(stateDir_, ec);
}

std::vector<pid_t> SshdServer::SessionProcesses() const {
  std::vector<pid_t> found;
  if (pid_ <= 0) return found;
  std::vector<pid_t> parents = {pid_};
  // Each connection's processes start their own session, so they are found by parenthood.
  while (!parents.empty()) {
    const pid_t parent = parents.back();
    parents.pop_back();
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      char state = 0;
      pid_t ppid = 0;
      if (ReadProcessState(name, &state, &ppid) && ppid == parent) {
        const pid_t child = std::atoi(name.c_str());
        found.push_back(child);
        parents.push_back(child);
      }
    }
  }
  return found;
}

void SshdServer::KillSessions() {
  const std::vector<pid_t> sessions = SessionProcesses();
  for (pid_t pid : sessions) ::kill(pid, SIGKILL);
  // SIGKILL lands later: until a session process has died its connection is open, and a
  // client's next request could still find it alive and be sent down it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (pid_t pid : sessions) {
    while (!ProcessDied(pid) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
}

void SshdServer::PauseSessions() {
  for (pid_t pid : SessionProcesses()) ::kill(pid, SIGSTOP);
}

void SshdServer::ResumeSessions() {
  for (pid_t pid : SessionProcesses()) ::kill(pid, SIGCONT);
}

void SshdServer::Stop() {
  if (pid_ <= 0) return;
  ResumeSessions();
  KillSessions();
  StopGroup(pid_);
  pid_ = -1;
}

std::string SshdServer::Log() const { return ReadFile(stateDir_ + "/sshd.log"); }

void SshdServer::MakeReadOnly(const std::string& relative) const {
  ::chmod((root_ + "/" + relative).c_str(), 0555);
}

}  // namespace tessaly::testing
