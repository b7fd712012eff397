#pragma once
// Our transfer control: the program's FTP and SFTP client, shaped like the control the program
// was written against (its member names are kept) and built on libcurl.
//
// Each command runs on a worker thread; Execute returns at once and the user-interface thread
// polls StillExecuting. One Inet keeps one control connection, which every command of a run
// shares until "CLOSE" (or a change of server) ends it.
//
// Commands (keywords in any letter case; arguments separated by one blank; an argument that
// holds a blank or a comma arrives in double quotes, see util::QuoteField, nothing escaped):
//   CD folder          CWD; absolute ("/x") or relative to the current folder; "CD " with an
//                      empty folder changes nothing (it logs in if not yet connected). The rest
//                      of the line after "CD " is the folder when it is not quoted.
//   PUT local remote   STOR of `local` to a temporary name of its own beside `remote` in the
//                      current folder ("remote.tessaly-XXXXXX.part", six random characters);
//                      the server's SIZE of it (SFTP: its size) must equal the local size,
//                      then it is renamed onto `remote`. A server that will not rename onto an
//                      existing name gets a swap: the old `remote` is renamed aside
//                      ("remote.tessaly-XXXXXX.old"), the upload takes its name, and only then
//                      is the old one deleted; if the upload cannot take the name, the old one
//                      is renamed back. The old `remote` is never deleted before the new one
//                      holds its name. On failure the temporary file is removed and an old
//                      `remote` stays. (Over SFTP every upload onto an existing `remote` takes
//                      the swap: OpenSSH renames onto no existing name.)
//   GET remote local   RETR into a temporary file beside `local` (an Env replacement),
//                      flushed to disk; it replaces `local` only when complete: every byte of
//                      a size the server announced (SIZE, or the count in its 150 reply) has
//                      arrived, and VerifyDownload accepts it. It then carries the permissions
//                      of the old `local` (a new one: 0666 less the umask). On failure `local`
//                      is left as it was and the temporary file is removed.
//   CLOSE              QUIT; the connection ends. Without a connection it does nothing.
//
// The server (URL, or Execute's url) is a bare host name or "host:port" (plain FTP), or a URL
// with "ftp://", "ftps://" (implicit TLS), "ftpes://" (explicit TLS) or "sftp://"
// ("sftp://host[:port]", port 22 unless given); a path in the URL is the starting folder. TLS
// certificates are always verified (system store, or CaFile); a TLS failure never falls back to
// plain FTP. Over TLS a PUT ends its control connection (the next command logs in anew, in the
// same folder), as this libcurl cannot reuse its TLS session for a data connection after an
// upload under TLS 1.3.
//
// SFTP. The commands mean the same: CD checks that the folder is there (a listing, discarded;
// relative folders start from the one the server starts the session in), PUT, GET and CLOSE as
// above. The login offers, in libcurl's order, the user's own key (the first of ~/.ssh/id_ed25519,
// id_ecdsa, id_rsa that exists, no passphrase), UserName and Password (password and
// keyboard-interactive), and the keys of the agent when SSH_AUTH_SOCK is set.
// The server's host key is checked before anything is sent. A key that ~/.ssh/known_hosts or
// the program's own known_hosts (in its configuration folder, $XDG_CONFIG_HOME/tessaly or
// ~/.config/tessaly, beside the password's key) holds for the server is taken. A different key
// than the one held is refused: the command fails (HostKey) with a reason that says the key
// changed, names the server and the file, and how to remove the old entry; nothing can accept
// it. A key that neither file holds is put to the user (see PendingHostKeyQuestion): Yes
// records it in the program's file (folder 0700, file 0600) and the command goes on; No ends
// the command (HostKey), with nothing sent.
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
#include <optional>
#include <string>
#include <thread>

#include "platform/env.h"

#include "ftp/failure_kind.h"
#include "platform/growing_file.h"
#include "ftp/host_keys.h"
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
  int Protocol = 0;  // 2 = FTP (and SFTP, chosen by the server's "sftp://"), the only one supported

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

  // Set: a PUT reads its local file from this file, which is still being written, instead of
  // opening it: it sends the bytes the writer has published as they come and ends when the
  // writer has finished; the size checked on the server is the file's final size. When the
  // writer fails, the PUT fails (kind LocalFile, the writer's reason), removes its temporary
  // file on the server and renames nothing. Time spent waiting for the writer is no stall.
  // Read when a command starts, like the settings above.
  std::shared_ptr<platform::GrowingFile> PutSource;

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
  //   HostKey       SFTP: the server's host key changed (refused), or it was unknown and the
  //                 user answered No (the reason says which); nothing was sent
  // Over SFTP the same kinds: login refused Login; a folder that is not there (CD, PUT)
  // ServerFolder; a file that is not there (GET) ServerFile; connection refused, a garbled
  // greeting or a broken key exchange Connect; the reason is libcurl's or libssh2's text.
  FailureKind LastFailureKind() const;

  // Bytes the running (or last) command has moved, and the size it moves (0 while not known:
  // a server that gives no size). Both start at 0 with each command; any thread may read them.
  std::uint64_t TransferredBytes() const { return moved_; }
  std::uint64_t TransferSize() const { return size_; }

  // Waits until the command has ended, a host-key question waits for its answer, or `ms`
  // milliseconds have passed, whichever is first. True iff the command has ended.
  bool WaitForEnd(int ms);

  // The hand-over of a host-key question (SFTP). The command runs on its worker thread, but the
  // user must be asked on the user-interface thread, which polls the command. So when the
  // server's key is in neither known-hosts file, the worker closes the connection (nothing has
  // been sent), parks the question here and waits, without a time limit, for the answer or
  // Cancel(); StillExecuting stays true meanwhile, and WaitForEnd returns early. The polling
  // thread reads the question with PendingHostKeyQuestion, asks the user, and hands the answer
  // back with AnswerHostKeyQuestion: true (Yes) records the key and runs the command's request
  // again, false (No) ends the command as a HostKey failure. Cancel() while a question waits
  // ends the command as Cancelled. RunFtpCommand does all this with a Yes/No message box; a
  // caller that polls on its own must do the same, or Cancel.
  // The question waiting for its answer, if any. Any thread.
  std::optional<HostKeyQuestion> PendingHostKeyQuestion() const;
  // Answers the waiting question; does nothing when none waits. Any thread.
  void AnswerHostKeyQuestion(bool trust);

  // Aborts the command in progress (it finishes as a failure with the reason "cancelled");
  // returns at once. Does nothing when no command runs.
  void Cancel();

 private:
  struct Session;  // the libcurl handle and what is known of the connection (worker only)
  void Finish(FailureKind kind, const std::string& reason);  // reason free of the password
  void JoinWorker();
  HostKeyAnswer AskHostKey(const HostKeyQuestion& question);  // worker: parks it and waits
  bool QuestionOpen() const;                                   // with mutex_ held

  platform::Env& env_;
  std::unique_ptr<Session> session_;
  std::thread worker_;
  std::atomic<bool> running_{false};
  std::atomic<bool> cancel_{false};
  std::atomic<std::uint64_t> moved_{0}, size_{0};
  std::condition_variable ended_;
  mutable std::mutex mutex_;
  FailureKind lastKind_ = FailureKind::None;
  std::string lastError_;
  std::optional<HostKeyQuestion> question_;  // the parked question, and its answer once given
  std::optional<bool> answer_;
};

}  // namespace tessaly::ftp
