/*
 * Starts a Python FTP server as a Linux process from a Windows test under wine, and lets the test
 * inspect and end it. Wine gives no useful handle to that process, so the two sides talk through
 * files in a state folder: Start writes the password there, launches a shell line and polls for
 * the port and process id. Stop signals that id and watches the port to see the server go. The
 * inspection methods read the log and the served folder straight from disk, without an FTP
 * connection.
 */
#include "wine_ftp_server.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <sstream>
#include <thread>

namespace tessaly::wintest {
namespace {

using Clock = std::chrono::steady_clock;

// A name a Bourne shell takes as one word, whatever it holds.
std::string ShellQuoted(const std::string& text) {
  // A single quote cannot stand inside single quotes, so each one closes the word, adds an escaped
  // quote and reopens it: it's becomes 'it'\''s'.
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// True while something on 127.0.0.1:port takes a connection.
bool Listening(int port) {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Each probe is a real connection to the server, so probing while a test still counts
  // connections could change ConnectionCount.
  const bool connected = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  closesocket(s);
  return connected;
}

// Makes each folder that a backslash follows, starting after the drive's "C:\": C:\a\b\f.txt makes
// C:\a and C:\a\b. The last part is left out, so a path that is itself a folder needs a trailing
// backslash. A folder that exists already just fails to be created, which is ignored.
void MakeFolders(const std::string& path) {
  for (std::size_t pos = 3; (pos = path.find('\\', pos)) != std::string::npos; ++pos) {
    CreateDirectoryW(W(path.substr(0, pos)).c_str(), nullptr);
  }
}

std::string Backslashed(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

}  // namespace

std::string UnixPath(const std::string& windowsPath) {
  using UnixNameFn = char*(__cdecl*)(const wchar_t*);
  // Only wine's kernel32 exports this function; on Windows the lookup gives null and the result is
  // "".
  auto unixName = reinterpret_cast<UnixNameFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!unixName) return "";
  char* name = unixName(W(windowsPath).c_str());
  if (!name) return "";
  std::string out = name;
  // Wine allocates the name on the process heap and leaves it to the caller to free.
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

bool StartUnixCommand(const std::string& commandLine) {
  // Kept in a variable because CreateProcessW may write into the command line it is given.
  std::wstring command = W("/bin/sh -c \"" + commandLine + "\"");
  // An environment block is a run of null-terminated strings closed by one more null, which here
  // is the literal's own terminator.
  wchar_t environment[] = L"LC_ALL=C.UTF-8\0PATH=/usr/bin:/bin\0";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(L"Z:\\bin\\sh", command.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                      environment, nullptr, &startup, &process)) {
    return false;
  }
  // Closing the handles does not end the process; from here it can be reached only by its Unix
  // process id.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

std::unique_ptr<WineFtpServer> WineFtpServer::Start(const testing::FtpServerOptions& options, std::string* error) {
  std::unique_ptr<WineFtpServer> server(new WineFtpServer());
  server->options_ = options;
  server->state_ = std::make_unique<TempFolder>();
  const TempFolder& state = *server->state_;
  server->root_ = options.root.empty() ? state / "root" : options.root;
  // The added backslash makes MakeFolders create the root itself and not just its parents.
  MakeFolders(server->root_ + "\\");
  WriteFile(state / "password", options.password);  // keeps it off the command line

  std::string refused;
  // Joins the numbers with commas, so 1 and 3 give "1,3"; with none the option is left off the
  // command line.
  for (int n : options.refusedRenames) refused += (refused.empty() ? "" : ",") + std::to_string(n);
  // The shell writes its own process id and then exec turns it into Python under the same id, so
  // the pid file names the server itself. Without exec, Stop would signal the shell instead.
  std::string line = "echo $$ > " + ShellQuoted(UnixPath(state / "pid")) + "; exec /usr/bin/python3 " +
                     ShellQuoted(TESSALY_FTP_SERVER_SCRIPT) +
                     " --root " + ShellQuoted(UnixPath(server->root_)) +
                     " --user " + ShellQuoted(options.user) +
                     " --password-file " + ShellQuoted(UnixPath(state / "password")) +
                     " --log " + ShellQuoted(UnixPath(state / "server.log")) +
                     " --fault " + testing::FaultName(options.fault) +
                     " --fault-bytes " + std::to_string(options.faultBytes) +
                     " --rate " + std::to_string(options.rateLimitBytesPerSecond) +
                     " --perm " + ShellQuoted(options.permissions) +
                     (refused.empty() ? "" : " --refuse-renames " + refused) +
                     (options.refuseSize ? " --refuse-size" : "") +
                     (options.sizeIn150 ? " --size-in-150" : "") +
                     (options.idleTimeoutSeconds
                          ? " --idle-timeout " + std::to_string(options.idleTimeoutSeconds) : "") +
                     " < /dev/null > " + ShellQuoted(UnixPath(state / "ready")) +
                     " 2> " + ShellQuoted(UnixPath(state / "stderr"));
  if (!StartUnixCommand(line)) {
    *error = "cannot start /bin/sh under wine (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline && server->port_ == 0) {
    const std::string ready = ReadFile(state / "ready");
    const std::size_t at = ready.find("READY ");
    // The file can be read while it is still being written; waiting for the line's end keeps a
    // port such as 2121 from being taken as 21.
    if (at != std::string::npos && ready.find('\n', at) != std::string::npos) {
      server->port_ = std::atoi(ready.c_str() + at + 6);
      // The shell wrote this file before it became the server, so it is there once READY appears.
      server->pid_ = ReadFile(state / "pid");
      // Cuts the line end that echo adds. If nothing else is in the text, find_last_not_of gives
      // npos, npos + 1 is 0, and the whole string goes.
      server->pid_.erase(server->pid_.find_last_not_of("\r\n ") + 1);
    } else {
      Sleep(50);
    }
  }
  if (server->port_ == 0) {
    *error = "pyftpdlib did not start: " + ReadFile(state / "stderr");
    return nullptr;
  }
  return server;
}

// The body runs before the members are destroyed, so the server is told to end before state_
// removes the folder holding its log and output.
WineFtpServer::~WineFtpServer() { Stop(); }

void WineFtpServer::Stop() {
  if (port_ == 0 || pid_.empty()) return;
  for (const char* signal : {"TERM", "KILL"}) {
    StartUnixCommand(std::string("kill -") + signal + " " + pid_ + " 2>/dev/null");
    // The kill command is not waited for, so the closing of the port is the sign that the signal
    // worked.
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (Listening(port_) && Clock::now() < deadline) Sleep(50);
    if (!Listening(port_)) break;
  }
  // Makes a second call return at once instead of signalling an id that may by then belong to
  // another process. port_ stays, so hostPort() still gives the address where the server was.
  pid_.clear();
}

std::string WineFtpServer::Log() const { return ReadFile(*state_ / "server.log"); }

int WineFtpServer::ConnectionCount() const {
  std::istringstream in(Log());
  int count = 0;
  // The match must be at the start of the line, so the word inside another event's text does not
  // count.
  for (std::string line; std::getline(in, line);) count += line.rfind("CONNECT ", 0) == 0;
  return count;
}

std::string WineFtpServer::ReadServerFile(const std::string& relative) const {
  return ReadFile(root_ + "\\" + Backslashed(relative));
}

std::vector<std::string> WineFtpServer::ListServerFolder(const std::string& relative) const {
  std::vector<std::string> names;
  const std::string folder = relative.empty() ? root_ : root_ + "\\" + Backslashed(relative);
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(W(folder + "\\*").c_str(), &data);
  // A folder that cannot be opened gives the same empty list as an empty one.
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = U(data.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  // The order FindNextFileW gives depends on the file system; sorted names can be compared with a
  // fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

void WriteFileIn(const std::string& path, const std::string& bytes) {
  MakeFolders(path);
  WriteFile(path, bytes);
}

void WritePatternFile(const std::string& path, std::int64_t size, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::string bytes(std::size_t(size), '\0');
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const std::uint32_t word = gen();
    // Each 32-bit word gives four bytes, lowest first, and the last word may be used in part: for
    // 6 bytes the second word gives two. The standard fixes mt19937's output, so the same size and
    // seed give the same file on each run.
    for (std::size_t k = 0; k < 4 && i + k < bytes.size(); ++k) bytes[i + k] = char(word >> (8 * k));
  }
  WriteFileIn(path, bytes);
}

}  // namespace tessaly::wintest
