/*
 * Starts and stops the helper processes of the tests, with the small socket and file jobs that go
 * with them. Spawn and SpawnServer both end in SpawnWith, which makes the child leader of its own
 * process group; StopGroup depends on that, since it signals the group by the leader's pid. A pid
 * is good until it is reaped, which Exited, WaitUntilReady, StopGroup and RunTool can do, so a
 * caller must drop it afterwards.
 */
#include "child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

extern char** environ;

namespace tessaly::testing {
namespace {

namespace fs = std::filesystem;

// The pointers lead into the strings of args, so that vector must outlive the result and stay
// unchanged; the null marks the end of the list for exec.
std::vector<char*> Argv(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// This process's environment with LC_ALL=C.UTF-8 in place of any LC_ALL it has.
std::vector<std::string> ToolEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::string(*e).rfind("LC_ALL=", 0) != 0) env.emplace_back(*e);
  }
  env.emplace_back("LC_ALL=C.UTF-8");
  return env;
}

pid_t SpawnWith(std::vector<std::string> args, const std::string& outFile, int stdoutFd,
                int stdinFd, char* const* envp) {
  // Servers and tools alike run with LC_ALL=C.UTF-8 (see ToolEnvironment).
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdinFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  // The actions run in the order they were added: fd 2 is opened first because stdout may be
  // copied from it below.
  posix_spawn_file_actions_addopen(&actions, 2, outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  if (stdoutFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  } else {
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attr, 0);
  // An empty mask lets SIGTERM through even if the calling thread blocks it; the child would
  // otherwise inherit the block, and StopGroup would have to wait out its grace.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  pid_t pid = -1;
  auto argv = Argv(args);
  if (posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return pid;
}

}  // namespace

std::string NewStateDir(const std::string& prefix) {
  const char* env = std::getenv("TMPDIR");
  std::string pattern = std::string(env && *env ? env : "/tmp") + "/" + prefix + "XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) return "";
  return buf.data();
}

pid_t Spawn(std::vector<std::string> args, const std::string& outFile, int stdoutFd,
            int stdinFd) {
  std::vector<std::string> env = ToolEnvironment();
  std::vector<char*> envp = Argv(env);
  return SpawnWith(std::move(args), outFile, stdoutFd, stdinFd, envp.data());
}

pid_t SpawnServer(std::vector<std::string> args, const std::string& outFile, int stdoutFd) {
  static const std::string kSetpriv = "/usr/bin/setpriv";
  // Both cases end as one setpriv call with the signal option first: "/bin/srv -p 1" becomes
  // "/usr/bin/setpriv --pdeathsig TERM /bin/srv -p 1", and in "/usr/bin/setpriv --reuid 5
  // /bin/srv" the option goes in before --reuid.
  if (args.empty() || args[0] != kSetpriv) args.insert(args.begin(), kSetpriv);
  args.insert(args.begin() + 1, {"--pdeathsig", "TERM"});
  return Spawn(std::move(args), outFile, stdoutFd);
}

int SpawnServerOnFreePort(const std::function<std::vector<std::string>(int port)>& configure,
                          const std::function<bool(int port)>& answers, const std::string& outFile, pid_t* pid,
                          int fixedPort) {
  // Each try calls configure again with the port of that try, so configure must replace what it
  // wrote before. A server that exits ends the wait early; one that hangs costs 10 s and is then
  // stopped.
  for (int attempt = 0; attempt < (fixedPort ? 1 : 5); ++attempt) {
    const int port = fixedPort ? fixedPort : FreePort();
    *pid = SpawnServer(configure(port), outFile);
    if (WaitUntilReady(pid, [&] { return answers(port); }, std::chrono::seconds(10))) return port;
    StopGroup(*pid);
    *pid = -1;
  }
  return 0;
}

int RunTool(std::vector<std::string> args, const std::string& outFile, const std::string& input) {
  int in[2];
  // Close-on-exec keeps the write end out of the child; if the child held a copy, closing ours
  // would never give it end of input.
  if (::pipe2(in, O_CLOEXEC) != 0) return -1;
  pid_t pid = Spawn(std::move(args), outFile, -1, in[0]);
  ::close(in[0]);
  if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0) { /* reported below */ }
  ::close(in[1]);
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Exited(pid_t pid) {
  int status = 0;
  // waitpid gives 0 while the child runs, its pid once, when it is reaped, and -1 after that, so a
  // second call for the same child is false.
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

bool WaitUntilReady(pid_t* pid, const std::function<bool()>& ready, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (*pid > 0 && std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    if (Exited(*pid)) {
      *pid = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // After a timeout *pid is still set and the process runs on, so the caller has to stop it.
  return false;
}

void StopGroup(pid_t pid, std::chrono::milliseconds grace) {
  // Negated below, -1 would become pid 1, and 0 would mean the caller's own group.
  if (pid <= 0) return;
  ::kill(-pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  bool gone = false;
  while (!(gone = Exited(pid)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(-pid, SIGKILL);  // the whole group: session processes too
  if (!gone) ::waitpid(pid, nullptr, 0);
}

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  // Port 0 in the zeroed address lets the kernel choose; getsockname reads its choice back. On
  // failure the result stays 0.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

int ConnectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  ::close(fd);
  return -1;
}

void ChownTree(const std::string& path, uid_t uid, gid_t gid) {
  std::error_code ec;
  ::lchown(path.c_str(), uid, gid);
  for (auto it = fs::recursive_directory_iterator(path, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    ::lchown(it->path().c_str(), uid, gid);
  }
}

void MakeTraversable(const std::string& path) {
  // For /tmp/a/b this looks at /tmp/a and then /tmp, not at b or the root. A folder of mode 0700
  // becomes 0701; the mask 07777 keeps the setuid, setgid and sticky bits.
  for (fs::path p = fs::path(path).parent_path(); !p.empty() && p != p.root_path();
       p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && !(st.st_mode & S_IXOTH)) {
      ::chmod(p.c_str(), (st.st_mode & 07777) | S_IXOTH);
    }
  }
}

std::string RandomText(int length) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  // sizeof is 37 with the closing null, so the last index picked is 35, the digit 9.
  std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
  std::string text;
  for (int i = 0; i < length; ++i) text += kChars[pick(device)];
  return text;
}

}  // namespace tessaly::testing
