#pragma once
// The Windows build's FTP connection: one WinINet session (InternetOpenW, InternetConnectW with
// INTERNET_SERVICE_FTP, passive), kept across commands until "CLOSE", and the folder the program
// has changed to on it. Used by one thread at a time (the Inet's worker); only the watchdog that
// each command starts touches its handles from another thread, to abort the command.
//
// What differs from the libcurl session, and why:
//   - Plain FTP only: WinINet has no FTPS and no SFTP. ftps://, ftpes:// and sftp:// fail as
//     Settings (SupportedOnWindows).
//   - Cancel and the stall time-out close the open WinINet handles from a watchdog thread,
//     WinINet's way to end a blocking call: a transfer loses its data connection, any other
//     step the whole connection (the next command, or the tidying of a cancelled upload, then
//     logs in anew). The watchdog looks every 50 ms.
//   - Time-outs: INTERNET_OPTION_CONNECT_TIMEOUT is the connect time-out, RECEIVE_TIMEOUT the
//     reply time-out, SEND_TIMEOUT the stall time-out (at most the reply time-out); a transfer
//     that moves nothing for the stall time-out is ended by the watchdog.
//   - A kept connection is asked a TYPE I at the start of each command: a connection that no
//     longer answers, or answers 421 (the server is closing it, as servers do with an idle
//     client), is given up and a new one made, as libcurl does for a dead connection.
//   - A transfer counts only when the server's final reply after the data is a 2xx; the reply
//     is read after the transfer's handle is closed.
//   - Names go to the server as WinINet sends them: in the system's ANSI code page.
//   - The size of a download is asked with SIZE before RETR (and read from a "(N bytes)" in the
//     150 reply); WinINet's FtpGetFileSize is not relied on.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/win32_api.h"

#include <wininet.h>

#include "ftp/command_text.h"
#include "ftp/failure_kind.h"
#include "ftp/session_settings.h"
#include "platform/env.h"
#include "platform/status.h"

namespace tessaly::ftp {

// What a command needs to know besides its text; the same fields, in the same order, as the
// libcurl session's (inet.cpp fills either). caFile is not used: there is no TLS here.
// Ok for a server field the Windows build can serve; a failure of kind Settings for
// "ftps://", "ftpes://" and "sftp://" ("ftps:// is not supported by the Windows build; use
// ftp://"). Anything else is left to ParseServer.
Status SupportedOnWindows(const std::string& serverField);

class WinInetSession {
 public:
  explicit WinInetSession(platform::Env& env);
  ~WinInetSession();  // QUIT on a live connection
  WinInetSession(const WinInetSession&) = delete;
  WinInetSession& operator=(const WinInetSession&) = delete;

  // Carries out one command (see inet.h for what each does). A failure says what failed (its
  // kind) and why: the server's reply to the command that failed, else the system's text for
  // WinINet's error, else the system's reason with the user's path; never the password.
  Outcome Run(const Command& command, const SessionSettings& settings);

 private:
  enum class Abort { None, Cancelled, Stalled };

  Outcome Cd(const std::string& folder);
  Outcome Put(const std::string& local, const std::string& remote);
  Outcome Get(const std::string& remote, const std::string& local);
  Outcome Send(HINTERNET file, platform::ReadableFile& in);
  Outcome Receive(HINTERNET file, platform::Replacement& out, std::uint64_t* received);

  // After a transfer's handle is closed: ok when the server's final reply says it is complete
  // (2xx); its refusal, or a failure when no final reply came.
  Outcome Confirmed();
  // A live, logged-in connection in the remembered folder: the one there is, when it still
  // answers, else a new one.
  Outcome Begin();
  Outcome Connect(long connectTimeout, long replyTimeout);
  void Close();   // QUIT and close; the remembered folder stays for the next login
  void GiveUp();  // closes a connection that no longer answers, without a QUIT

  // One FTP command of our own on the connection ("SIZE x", "RNFR x", ...); ok for a 1xx-3xx reply.
  Outcome Quote(const std::string& line, FailureKind refusedAs);
  // The server's SIZE of `name`: -1 when the server will not tell it. Fails only when the
  // connection does.
  Outcome RemoteSize(const std::string& name, std::int64_t* size);
  Outcome RenameInto(const std::string& from, const std::string& to);
  Outcome SwapInto(const std::string& from, const std::string& to, const Outcome& refused);
  // Tidying after a failure: not cancelled, short time-outs, a new login if the connection is
  // gone; the outcome is only looked at by the swap.
  Outcome Quietly(const std::string& line);
  void DeleteQuietly(const std::string& name);

  // The failure of the WinINet call that just failed on this thread: the command's abort, the
  // server's refusal (kind `refusedAs`) or the system's error (kind `brokenAs`; the connection
  // is then given up).
  Outcome Failed(const std::string& what, FailureKind refusedAs, FailureKind brokenAs);
  Outcome Aborted() const;

  // Handles, shared with the watchdog under handlesMutex_.
  HINTERNET Connection();
  void Open(HINTERNET* slot, HINTERNET handle);
  void CloseHandleIn(HINTERNET* slot);
  void StartWatchdog();
  void StopWatchdog();
  void Watch();
  void Moved(std::uint64_t bytes);  // progress, and proof that the transfer is not stalled

  platform::Env& env_;
  SessionSettings settings_;
  std::string server_;  // baseUrl the connection is for, "" = none yet
  std::string folder_;  // where CD left the program: the server's absolute path, "" = login folder
  std::atomic<bool> quiet_{false};  // tidying: no abort, short time-outs

  std::mutex handlesMutex_;
  HINTERNET internet_ = nullptr, connection_ = nullptr, file_ = nullptr;

  std::thread watchdog_;
  std::mutex watchMutex_;
  std::condition_variable watchWake_;
  bool watching_ = false;
  std::atomic<Abort> abort_{Abort::None};
  std::atomic<bool> transferring_{false};
  std::atomic<bool> waitingForSource_{false};  // the upload waits for its file's writer
  std::atomic<std::int64_t> lastMove_{0};  // steady-clock milliseconds of the last byte moved
};

}  // namespace tessaly::ftp
