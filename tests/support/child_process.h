#pragma once
// Child processes and loopback sockets for the test servers (ftp_server.h, sshd_server.h).
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tessaly::testing {

// A new private folder (0700) under $TMPDIR or /tmp, named "<prefix>XXXXXX"; "" on failure.
std::string NewStateDir(const std::string& prefix);

// Starts `args` (args[0] an absolute path) with LC_ALL=C.UTF-8 in a process group of its own,
// with stdout to
// `stdoutFd` (-1: to `outFile`), stderr appended to `outFile` and stdin from `stdinFd` (-1:
// /dev/null). Returns the pid, or -1.
pid_t Spawn(std::vector<std::string> args, const std::string& outFile, int stdoutFd = -1,
            int stdinFd = -1);

// Spawn for a server that must not outlive its test: it gets SIGTERM once the thread that
// started it ends, a killed test included (setpriv --pdeathsig; when `args` already runs
// through setpriv to change account, the signal is set there, after the change, which would
// clear it).
pid_t SpawnServer(std::vector<std::string> args, const std::string& outFile, int stdoutFd = -1);

// Starts a server whose configuration names its port: `configure(port)` writes it and returns
// the command, which SpawnServer starts; the server is up once `answers(port)`. Another process
// may take a free port before the server binds it, so up to five are tried (only `fixedPort`
// when it is not 0). Returns the port it answers on with *pid its process, or 0 with *pid -1.
int SpawnServerOnFreePort(const std::function<std::vector<std::string>(int port)>& configure,
                          const std::function<bool(int port)>& answers, const std::string& outFile, pid_t* pid,
                          int fixedPort = 0);

// Runs `args` to its end with LC_ALL=C.UTF-8, feeding `input` on stdin, its output appended to
// `outFile`. Returns its exit status (-1 if it could not run or was killed).
int RunTool(std::vector<std::string> args, const std::string& outFile,
            const std::string& input = "");

// True once `pid` (a child of this process) has ended; reaps it.
bool Exited(pid_t pid);

// Waits up to `limit` for `ready()` while the process `*pid` runs. True once it holds; false
// when the time ran out, or when the process ended (then *pid is -1: it has been reaped).
bool WaitUntilReady(pid_t* pid, const std::function<bool()>& ready, std::chrono::seconds limit);

// Ends the process group `pid` leads: SIGTERM, then SIGKILL after `grace`; reaps the leader.
void StopGroup(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(3));

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();

// A connected socket to 127.0.0.1:port, or -1.
int ConnectLoopback(int port);

// Gives `path` and everything under it to `uid` (group the same number), links not followed.
void ChownTree(const std::string& path, uid_t uid, gid_t gid);

// Lets another account walk down to `path`: adds o+x to each folder above it that lacks it.
void MakeTraversable(const std::string& path);

// A random text of `length` lowercase letters and digits.
std::string RandomText(int length);

}  // namespace tessaly::testing
