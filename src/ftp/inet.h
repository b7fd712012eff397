#pragma once
// Our transfer control: the program's FTP client, shaped like the control the program was
// written against (its member names are kept) and built on libcurl.
//
// Each command runs on a worker thread; Execute returns at once and the user-interface thread
// polls StillExecuting. One Inet keeps one control connection, which every command of a run
// shares until "CLOSE" (or a change of server) ends it.
//
// Commands (keywords in any letter case; arguments separated by one blank; an argument that
// holds a blank or a comma arrives in double quotes, see QuoteField, nothing escaped):
//   CD folder          CWD; absolute ("/x") or relative to the current folder; "CD " with an
//                      empty folder changes nothing (it logs in if not yet connected). The rest
//                      of the line after "CD " is the folder when it is not quoted.
//   PUT local remote   STOR of `local` to a temporary name of its own beside `remote` in the
//                      current folder ("remote.tessaly-XXXXXX.part", six random characters);
//                      the server's SIZE of it must equal the local size, then it is renamed
//                      onto `remote`. A server that will not rename onto an existing name gets
//                      a swap: the old `remote` is renamed aside ("remote.tessaly-XXXXXX.old"),
//                      the upload takes its name, and only then is the old one deleted; if the
//                      upload cannot take the name, the old one is renamed back. The old
//                      `remote` is never deleted before the new one holds its name. On failure
//                      the temporary file is removed and an old `remote` stays.
//   GET remote local   RETR into a temporary file beside `local` (an Env replacement),
//                      flushed to disk; it replaces `local` only when complete: every byte of
//                      a size the server announced (SIZE, or the count in its 150 reply) has
//                      arrived, and VerifyDownload accepts it. It then carries the permissions
//                      of the old `local` (a new one: 0666 less the umask). On failure `local`
//                      is left as it was and the temporary file is removed.
//   CLOSE              QUIT; the connection ends. Without a connection it does nothing.
//
// The server (URL, or Execute's url) is a bare host name or "host:port" (plain FTP), or a URL
// with "ftp://", "ftps://" (implicit TLS) or "ftpes://" (explicit TLS); a path in the URL is
// the starting folder. TLS certificates are always verified (system store, or CaFile); a TLS
// failure never falls back to plain FTP. Over TLS a PUT ends its control connection (the next
// command logs in anew, in the same folder), as this libcurl cannot reuse its TLS session for
// a data connection after an upload under TLS 1.3.
//
// The Windows build runs the same commands on WinINet (wininet_session.h): plain FTP only, so
// "ftps://", "ftpes://" and "sftp://" fail as Settings; names reach the server in the ANSI
// code page.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/env.h"

#include "ftp/failure_kind.h"
#include "platform/status.h"

namespace tessaly::ftp {

// Initialises libcurl for the whole process. Call it before any thread starts (main() does);
// safe to call more than once.
void GlobalInit();

class Inet {
 public:
  // Local files are read and written through `env`, which must outlive the control.
  explicit Inet(platform::Env& env);
  ~Inet();  // cancels a running command and waits for its worker; closes the connection
  Inet(const Inet&) = delete;
  Inet& operator=(const Inet&) = delete;

  // The control's own properties. Set them before Execute; they are read when a command starts.
  std::string URL, UserName, Password;
  int Protocol = 0;  // 2 = FTP, the only protocol supported

  // Beyond the control's own members: settings with safe defaults.
  std::string CaFile;                // PEM bundle trusted for TLS in place of the system's
  long ConnectTimeoutSeconds = 30;   // TCP connect and TLS handshake
  long StallTimeoutSeconds = 60;     // a transfer with no byte moving for this long fails
  long ReplyTimeoutSeconds = 300;    // waiting for one server reply (covers the final reply
                                     // after a long upload, which some servers delay)

  // Checks a finished download before it replaces the local file: called with the path of the
  // temporary file, complete, flushed and closed, on the command's worker thread (so it must
  // not touch windows). A failure keeps the old local file, removes the temporary one and ends
  // the GET as a failure of kind Transfer with the returned reason (where that names the
  // temporary file, the local file's path is shown instead). It must not throw. Empty: no
  // check. Read when a command starts, like the settings above.
  std::function<Status(const std::string& downloadedPath)> VerifyDownload;

  // Starts `operation` (see above) against `url`, or against URL when `url` is empty, and returns
  // at once. A command that cannot start (Protocol is not 2, the text or the server does not
  // parse) is finished at once as a failure. While a command runs, Execute is refused: the
  // refusal is recorded at once as the last result (StillExecuting stays true, and the running
  // command's own result replaces it when it ends). Never runs two commands at a time.
  void Execute(const std::string& url, const std::string& operation);

  // True while the command started by the last Execute is still in progress.
  bool StillExecuting() const;

  // Whether the last finished command succeeded, and if not, why: one line in the server's or
  // the system's own words (the server's reply to the command it refused, libcurl's text, or
  // the system's reason with the user's path, never the name of one of our temporary files),
  // never the password. LastError() is empty after a success.
  bool LastCommandSucceeded() const;
  std::string LastError() const;

  // What the last finished command failed at (None after a success):
  //   Connect       refused or timed-out connection, unknown host, no greeting, TLS failure
  //   Login         530 to USER or PASS
  //   ServerFolder  CWD refused (CD, or the folder part of a remote name)
  //   ServerFile    RETR refused (550, 450): no such file on the server
  //   LocalFile     the local file could not be read (PUT), or created, written, flushed or
  //                 put in place (GET)
  //   Transfer      STOR or RETR broken off, stalled or refused; a size that does not match;
  //                 the rename on the server refused; VerifyDownload refused; Execute refused
  //                 while a command runs
  //   Cancelled     ended by Cancel()
  //   Settings      Protocol is not 2, the server field or the command text is unusable
  FailureKind LastFailureKind() const;

  // Bytes the running (or last) command has moved, and the size it moves (0 while not known:
  // a server that gives no size). Both start at 0 with each command; any thread may read them.
  std::uint64_t TransferredBytes() const { return moved_; }
  std::uint64_t TransferSize() const { return size_; }

  // Waits until the command has ended or `ms` milliseconds have passed, whichever is first.
  // True iff it has ended.
  bool WaitForEnd(int ms);

  // Aborts the command in progress (it finishes as a failure with the reason "cancelled");
  // returns at once. Does nothing when no command runs.
  void Cancel();

 private:
  struct Session;  // the libcurl handle and what is known of the connection (worker only)
  void Finish(FailureKind kind, const std::string& reason);  // reason free of the password
  void JoinWorker();

  std::unique_ptr<Session> session_;
  std::thread worker_;
  std::atomic<bool> running_{false};
  std::atomic<bool> cancel_{false};
  std::atomic<std::uint64_t> moved_{0}, size_{0};
  std::condition_variable ended_;
  mutable std::mutex mutex_;
  FailureKind lastKind_ = FailureKind::None;
  std::string lastError_;
};

}  // namespace tessaly::ftp
