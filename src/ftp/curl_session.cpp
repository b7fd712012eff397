#include "ftp/curl_session.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/env.h"

namespace tessaly::ftp {
namespace {

constexpr long kBufferBytes = 512 * 1024;  // download buffer, libcurl's largest
constexpr long kCleanupTimeout = 10;  // seconds; tidying after a failure must not hang long

// Our names on the server carry this between the archive's name and their end.
constexpr const char* kServerInfix = ".tessaly-";

// Six random letters and digits: two runs that upload the same name never share a file.
std::string RandomPart() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
  std::string part;
  for (int i = 0; i < 6; ++i) part += kChars[pick(random)];
  return part;
}

// Splits "a/b/name" into its folder part "a/b" and "name".
void SplitRemote(const std::string& remote, std::string* folder, std::string* name) {
  const size_t slash = remote.find_last_of('/');
  *folder = slash == std::string::npos ? "" : remote.substr(0, slash);
  *name = slash == std::string::npos ? remote : remote.substr(slash + 1);
  if (slash == 0) *folder = "/";
}

bool UsableName(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Hides the password where it stands in `text` as itself, not as a piece of a longer word: a
// server may repeat what it was sent, but a short password must not blot out every "e" of
// "Login incorrect".
std::string HidePassword(std::string text, const std::string& password) {
  if (password.empty()) return text;
  for (size_t pos = 0; (pos = text.find(password, pos)) != std::string::npos;) {
    const size_t end = pos + password.size();
    const bool joinedBefore = pos > 0 && IsWordChar(text[pos - 1]) && IsWordChar(password.front());
    const bool joinedAfter =
        end < text.size() && IsWordChar(text[end]) && IsWordChar(password.back());
    if (joinedBefore || joinedAfter) {
      ++pos;
      continue;
    }
    text.replace(pos, password.size(), "****");
    pos += 4;
  }
  return text;
}

bool StartsWith(const std::string& text, const char* head) { return text.rfind(head, 0) == 0; }

// Commands of the connection's set-up, before the program's own requests begin.
bool IsSetUpVerb(const std::string& verb) {
  return verb.empty() || verb == "USER" || verb == "PASS" || verb == "ACCT" || verb == "AUTH" ||
         verb == "PBSZ" || verb == "PROT";
}

// Replies and headers of requests without a body are not wanted.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// Where a download goes, how much arrived and why a write failed.
struct DownloadSink {
  platform::Replacement* file = nullptr;
  std::uint64_t written = 0;
  Status failed;
};

size_t WriteToSink(char* data, size_t size, size_t count, void* target) {
  auto* sink = static_cast<DownloadSink*>(target);
  sink->failed = sink->file->Append(std::string_view(data, size * count));
  if (!sink->failed.ok()) return 0;  // libcurl ends the transfer
  sink->written += size * count;
  return size * count;
}

// Where an upload comes from, and why a read failed.
struct UploadSource {
  platform::ReadableFile* file = nullptr;
  Status failed;
  std::int64_t size = -1;  // the bytes libcurl asks for, -1 while not known (it reads to the end)
  std::uint64_t read = 0;
  bool ended = false;  // libcurl has had every byte
};

size_t ReadFromSource(char* data, size_t size, size_t count, void* source) {
  auto* from = static_cast<UploadSource*>(source);
  std::size_t got = 0;
  from->failed = from->file->Read(data, size * count, &got);
  from->read += got;
  if (from->failed.ok() && (got == 0 || (from->size >= 0 && from->read >= std::uint64_t(from->size)))) from->ended = true;
  return from->failed.ok() ? got : CURL_READFUNC_ABORT;
}

// Closes a connection once the peer has closed its end too: what arrives is read and dropped,
// our end is shut, and the peer's end awaited for at most `limit`, in steps that look at
// `cancel`. A socket closed while data it has not read waits in it is reset, not closed.
void CloseWhenPeerHasClosed(curl_socket_t fd, std::chrono::milliseconds limit, const std::atomic<bool>* cancel) {
  ::shutdown(fd, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char drop[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, drop, sizeof drop, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
    if (n > 0) continue;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || (cancel && cancel->load())) break;
    pollfd readable{fd, POLLIN, 0};
    ::poll(&readable, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 100)));
  }
  ::close(fd);
}

// The reason of a download check, naming the user's file where it named the temporary one.
std::string InUserTerms(std::string reason, const std::string& part, const std::string& local) {
  for (size_t pos; (pos = reason.find(part)) != std::string::npos;) {
    reason.replace(pos, part.size(), local);
  }
  return reason;
}

// The failure of an upload that could not take its name `to` on the server; `kept` tells what
// became of the archive that was there.
Outcome NotRenamed(const std::string& to, const Outcome& why, const std::string& kept) {
  return Outcome::Fail(FailureKind::Transfer, "cannot rename the upload to " + to +
                                                  " on the server (" + why.reason() +
                                                  "); the upload was removed and " + kept);
}

}  // namespace

CurlSession::CurlSession(platform::Env& env) : env_(env), curl_(curl_easy_init()) {}

CurlSession::~CurlSession() {
  curl_slist_free_all(quote_);
  if (curl_) curl_easy_cleanup(curl_);
}

Outcome CurlSession::Run(const Command& command, const SessionSettings& settings) {
  if (!curl_) return Outcome::Fail(FailureKind::Transfer, "libcurl could not be initialised");
  if (server_ != settings.server.baseUrl) {
    if (!server_.empty()) Close();
    server_ = settings.server.baseUrl;
    folder_ = settings.server.startFolder;
    trustedKeys_.clear();
  }
  settings_ = settings;
  knownHosts_.reset();
  if (settings_.server.sftp && command.verb != Verb::Close) {
    // The server's key is checked against what the known-hosts files hold now.
    knownHosts_ = std::make_unique<KnownHosts>(env_, settings_.userKnownHosts, settings_.ownKnownHosts);
    if (Status merged = knownHosts_->Merge(); !merged.ok()) {
      return Outcome::Fail(FailureKind::LocalFile, "cannot check the server's host key: " + merged.reason());
    }
  }
  switch (command.verb) {
    case Verb::Cd: return Cd(command.args[0]);
    case Verb::Put: return Put(command.args[0], command.args[1]);
    case Verb::Get: return Get(command.args[0], command.args[1]);
    case Verb::Close: Close(); break;
  }
  return Outcome::Ok();
}

Outcome CurlSession::Cd(const std::string& folder) {
  const std::string target = folder.empty() ? folder_ : Join(folder_, folder);
  Prepare(FolderUrl(target));
  if (settings_.server.sftp) {
    // SFTP has no folder change: a listing (discarded) shows that the folder is there.
    curl_easy_setopt(curl_, CURLOPT_DIRLISTONLY, 1L);
    missingKind_ = deniedKind_ = FailureKind::ServerFolder;
  } else {
    curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
  }
  Outcome outcome = Perform();
  if (outcome.ok()) folder_ = target;
  return outcome;
}

Outcome CurlSession::Put(const std::string& local, const std::string& remote) {
  std::string dir, name;
  SplitRemote(remote, &dir, &name);
  if (!UsableName(name)) {
    return Outcome::Fail(FailureKind::Settings, "no file name in \"" + remote + "\"");
  }
  const std::string folder = dir.empty() ? folder_ : Join(folder_, dir);
  // A name of its own: another upload of the same archive at the same time has another one.
  const std::string part = name + kServerInfix + RandomPart() + ".part";

  std::unique_ptr<platform::ReadableFile> in;
  if (settings_.putSource) {
    in = settings_.putSource->NewReader(settings_.cancel);
  } else if (Status opened = env_.NewReadableFile(local, &in); !opened.ok()) {
    return Outcome::Local(opened);
  }
  UploadSource source{in.get(), Status::Ok()};
  Prepare(FolderUrl(folder) + Escape(part));
  uploadEnded_ = &source.ended;
  if (!settings_.server.sftp) OpenWithNoop();
  missingKind_ = FailureKind::ServerFolder;  // SFTP: the folder is not there
  curl_easy_setopt(curl_, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl_, CURLOPT_READFUNCTION, &ReadFromSource);
  curl_easy_setopt(curl_, CURLOPT_READDATA, &source);
  // A file still being written has no size yet (-1: not known).
  source.size = settings_.putSource ? -1 : static_cast<std::int64_t>(in->Size());
  source.ended = source.size == 0;  // libcurl asks nothing of an empty file
  curl_easy_setopt(curl_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(source.size));
  // libcurl's own upload buffer: a larger one measured slower on loopback (bench/ftp).
  Outcome sent = Perform();
  uploadEnded_ = nullptr;
  if (!sent.ok() && !source.failed.ok() && sent.kind() != FailureKind::Cancelled) sent = Outcome::Local(source.failed);
  // The local size the server's copy must have: a file being written has its final one now.
  const std::uint64_t localSize = in->Size();
  in.reset();
  if (!sent.ok()) {
    // A server whose host key is not trusted got nothing, and gets nothing more.
    if (sent.kind() != FailureKind::HostKey) DeleteQuietly(folder, part);
    return sent;
  }
  // Some client and server pairs lose the end of a TLS upload without an error: only a
  // complete copy may replace the old archive.
  std::int64_t held = -1;
  Outcome sized = RemoteSize(folder, part, &held);
  // A plain-FTP server that does not answer SIZE at all has confirmed the upload with its 226
  // reply, which is all it can give; over TLS, where the loss is silent, the size is required.
  if (sized.ok() && held < 0 && !settings_.server.requireTls) held = static_cast<std::int64_t>(localSize);
  if (!sized.ok() || held != static_cast<std::int64_t>(localSize)) {
    DeleteQuietly(folder, part);
    // The upload itself missing on the server is a failed transfer, not a missing archive.
    if (sized.kind() == FailureKind::ServerFile) {
      return Outcome::Fail(FailureKind::Transfer, sized.reason());
    }
    if (!sized.ok()) return sized;
    if (held < 0) {
      return Outcome::Fail(FailureKind::Transfer,
                           "the server does not tell the size of the upload; upload discarded");
    }
    return Outcome::Fail(FailureKind::Transfer, "the server holds " + std::to_string(held) +
                                                    " of " + std::to_string(localSize) +
                                                    " bytes; upload discarded");
  }
  if (settings_.server.sftp) return PlaceSftpUpload(folder, part, name);
  Outcome renamed = RenameInto(folder, part, name);
  // Under TLS 1.3 the data connection of an upload never reads the server's new session
  // ticket, and this libcurl then offers a spent one for the next data connection, which
  // servers that require session reuse refuse. A fresh control connection avoids that.
  if (settings_.server.requireTls) Reconnect();
  return renamed;
}

Outcome CurlSession::RenameInto(const std::string& folder, const std::string& from,
                                const std::string& to) {
  Outcome renamed = PerformQuote(folder, {"RNFR " + from, "RNTO " + to});
  if (renamed.ok()) return renamed;
  // A refused RNTO may mean that the server will not rename onto an existing name; a refused
  // RNFR, or a lost connection, leaves nothing to try.
  if (refusedVerb_ == "RNTO" && renamed.kind() != FailureKind::Cancelled) {
    return SwapInto(folder, from, to, &renamed);
  }
  DeleteQuietly(folder, from);
  if (renamed.kind() == FailureKind::Cancelled) return renamed;
  return NotRenamed(to, renamed, "the server's " + to + " was not changed");
}

// OpenSSH refuses an SFTP rename onto an existing name with a bare "Operation failed", which
// says nothing of why: an archive already there always steps aside first (SwapInto), and only a
// new one takes its name at once.
Outcome CurlSession::PlaceSftpUpload(const std::string& folder, const std::string& part,
                                     const std::string& name) {
  std::int64_t oldSize = -1;
  const Outcome old = RemoteSize(folder, name, &oldSize);
  if (old.ok()) return SwapInto(folder, part, name, nullptr);
  if (old.kind() != FailureKind::ServerFile) {  // the session failed: nothing is known
    DeleteQuietly(folder, part);
    return old;
  }
  Outcome placed = PerformQuote(folder, SftpRename(folder, part, name));
  if (placed.ok()) return placed;
  DeleteQuietly(folder, part);
  if (placed.kind() == FailureKind::Cancelled) return placed;
  return NotRenamed(name, placed, "the server's " + name + " was not changed");
}

// The old file steps aside under a name of its own, the upload takes the name, and only then
// does the old file go: at no moment is the archive on the server lost.
Outcome CurlSession::SwapInto(const std::string& folder, const std::string& from,
                              const std::string& to, const Outcome* refused) {
  auto unchanged = [&](const Outcome& why) {
    DeleteQuietly(folder, from);
    return NotRenamed(to, why, "the server's " + to + " was not changed");
  };
  // Once the old archive may be away from its name, nothing cancels the swap: it completes or
  // the old archive gets its name back.
  const std::string aside = to + kServerInfix + RandomPart() + ".old";
  if (Outcome stepped = RenameQuietly(folder, to, aside); !stepped.ok()) {
    // Without a reply the old file may have moved all the same.
    if (!ServerAnswered()) RenameQuietly(folder, aside, to);
    return unchanged(refused ? *refused : stepped);
  }
  Outcome placed = RenameQuietly(folder, from, to);
  if (placed.ok()) {
    DeleteQuietly(folder, aside);
    return placed;
  }
  if (RenameQuietly(folder, aside, to).ok()) return unchanged(placed);
  DeleteQuietly(folder, from);
  return NotRenamed(to, placed, "the old " + to + " is kept on the server as " + aside);
}

Outcome CurlSession::Get(const std::string& remote, const std::string& local) {
  std::string dir, name;
  SplitRemote(remote, &dir, &name);
  if (!UsableName(name)) {
    return Outcome::Fail(FailureKind::Settings, "no file name in \"" + remote + "\"");
  }
  const std::string folder = dir.empty() ? folder_ : Join(folder_, dir);

  // The download goes to a replacement beside the local file, which takes the file's name
  // only when complete, on the disk and tested; destroyed uncommitted, it leaves the old file.
  std::unique_ptr<platform::Replacement> replacement;
  if (Status created = env_.NewReplacement(local, &replacement); !created.ok()) return Outcome::Local(created);
  const std::string part = replacement->temporaryPath();
  DownloadSink sink;
  sink.file = replacement.get();
  Prepare(FolderUrl(folder) + Escape(name));
  if (!settings_.server.sftp) OpenWithNoop();
  missingKind_ = deniedKind_ = FailureKind::ServerFile;
  curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &WriteToSink);
  curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl_, CURLOPT_BUFFERSIZE, kBufferBytes);
  Outcome outcome = Perform();
  if (!outcome.ok() && !sink.failed.ok()) outcome = Outcome::Local(sink.failed);
  // A size the server announced (its SIZE reply or the count in its 150 reply) must be met.
  curl_off_t announced = -1;
  curl_easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  if (outcome.ok() && announced >= 0 && static_cast<std::uint64_t>(announced) != sink.written) {
    outcome = Outcome::Fail(FailureKind::Transfer, "the server announced " +
                                                       std::to_string(announced) + " bytes but " +
                                                       std::to_string(sink.written) + " arrived");
  }
  // The check reads the complete copy through its temporary name; Commit then puts it on the
  // disk with the old file's permissions (a new one gets the usual ones) and in place.
  if (outcome.ok()) outcome = Outcome::Local(replacement->Flush());
  if (outcome.ok() && settings_.verifyDownload) {
    const Status verified = settings_.verifyDownload(part);
    if (!verified.ok()) {
      outcome = Outcome::Fail(FailureKind::Transfer, InUserTerms(verified.reason(), part, local));
    }
  }
  if (outcome.ok()) outcome = Outcome::Local(replacement->Commit());
  if (!outcome.ok()) outcome = Outcome::Fail(outcome.kind(), InUserTerms(outcome.reason(), part, local));
  return outcome;
}

void CurlSession::Close() {
  Reconnect();
  server_.clear();
  folder_.clear();
}

// When the last request ended in the folder of a transfer, libcurl 7.88 skips the folder change
// and the transfer's request opens with EPSV. If the reply comes before libcurl starts waiting
// (a busy or one-core machine, a quick server), libcurl reads it at once and then waits in a
// poll that holds neither the control nor the data connection, for its full second, before it
// opens the data connection. A NOOP first (RFC 959's own no-op, which every server answers)
// changes nothing on the server, and the EPSV then follows from its reply, which libcurl waits
// for on the control connection: the data connection opens at once. Over TLS the NOOP is sent
// like every command, protected.
void CurlSession::OpenWithNoop() {
  quote_ = curl_slist_append(quote_, "NOOP");
  curl_easy_setopt(curl_, CURLOPT_QUOTE, quote_);
}

void CurlSession::Reconnect() {
  // Cleaning the handle up sends QUIT on a live connection and closes it. The folder stays:
  // relative folders start from the login folder, which a new login finds again.
  curl_slist_free_all(quote_);
  quote_ = nullptr;
  curl_easy_cleanup(curl_);
  curl_ = curl_easy_init();
}

Outcome CurlSession::RemoteSize(const std::string& folder, const std::string& name,
                                std::int64_t* size) {
  Prepare(FolderUrl(folder) + Escape(name));
  curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
  missingKind_ = deniedKind_ = FailureKind::ServerFile;
  Outcome outcome = Perform();
  if (!outcome.ok()) return outcome;
  curl_off_t length = -1;
  curl_easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  *size = length;  // -1 when the server does not tell it
  return outcome;
}

Outcome CurlSession::PerformQuote(const std::string& folder,
                                  const std::vector<std::string>& commands) {
  Prepare(FolderUrl(folder));
  curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
  for (const auto& c : commands) quote_ = curl_slist_append(quote_, c.c_str());
  // FTP: sent after the folder change, so that names are taken in `folder`. SFTP commands
  // name whole paths.
  curl_easy_setopt(curl_, settings_.server.sftp ? CURLOPT_QUOTE : CURLOPT_POSTQUOTE, quote_);
  return Perform();
}

Outcome CurlSession::PerformQuoteQuietly(const std::string& folder,
                                         const std::vector<std::string>& commands) {
  const SessionSettings saved = settings_;
  settings_.connectTimeout = std::min(settings_.connectTimeout, kCleanupTimeout);
  settings_.replyTimeout = std::min(settings_.replyTimeout, kCleanupTimeout);
  settings_.cancel = nullptr;  // a cancelled upload still tidies its files away
  settings_.askHostKey = nullptr;  // and asks the user nothing: an unknown key is refused
  Outcome outcome = PerformQuote(folder, commands);
  settings_ = saved;
  return outcome;
}

Outcome CurlSession::RenameQuietly(const std::string& folder, const std::string& from,
                                   const std::string& to) {
  const std::vector<std::string> ftp = {"RNFR " + from, "RNTO " + to};
  return PerformQuoteQuietly(folder, settings_.server.sftp ? SftpRename(folder, from, to) : ftp);
}

void CurlSession::DeleteQuietly(const std::string& folder, const std::string& name) {
  PerformQuoteQuietly(folder, settings_.server.sftp ? SftpDelete(folder, name)
                                                    : std::vector<std::string>{"DELE " + name});
}

bool CurlSession::ServerAnswered() const {
  // An SFTP server's refusal of a quoted command is libcurl's QUOTE_ERROR; an FTP server's is
  // its reply.
  return settings_.server.sftp ? lastCode_ == CURLE_QUOTE_ERROR : !refusal_.empty();
}

// A server drops a client that stays idle too long and says 421 first. libcurl takes such a
// connection for live (a reply waiting to be read is no close to it) and fails the next request
// with that 421. An FTP server sends nothing unasked otherwise, so whatever waits on a control
// connection between requests means that it is going.
bool CurlSession::ControlConnectionDropped() const {
  curl_socket_t control = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(curl_, CURLINFO_ACTIVESOCKET, &control) != CURLE_OK || control == CURL_SOCKET_BAD) {
    return false;
  }
  pollfd waiting{control, POLLIN | POLLRDHUP, 0};
  return ::poll(&waiting, 1, 0) > 0 && waiting.revents != 0;
}

void CurlSession::Prepare(const std::string& url) {
  if (!settings_.server.sftp && ControlConnectionDropped()) Reconnect();
  curl_easy_reset(curl_);  // keeps the connection and TLS sessions
  curl_slist_free_all(quote_);
  quote_ = nullptr;
  errorBuffer_[0] = '\0';
  lastSent_.clear();
  refusedVerb_.clear();
  refusal_.clear();
  partialLine_.clear();
  seenKey_ = {};
  sessionReady_ = false;
  missingKind_ = deniedKind_ = FailureKind::Transfer;
  CURL* c = curl_;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, settings_.server.sftp ? "sftp" : "ftp,ftps");
  curl_easy_setopt(c, CURLOPT_USERNAME, settings_.user.c_str());
  curl_easy_setopt(c, CURLOPT_PASSWORD, settings_.password.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, settings_.connectTimeout);
  curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, settings_.replyTimeout);
  // A stall is "less than one byte a second for stallTimeout"; a moving transfer has no limit.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, settings_.stallTimeout);
  // The control connection idles through long transfers; keep routers from dropping it.
  curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, 60L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL, 30L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer_);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Discard);
  // Commands and replies are followed through the debug callback: of a command only its verb
  // is kept (the password goes out as PASS), and nothing is printed.
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &CurlSession::OnDebug);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, this);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &CurlSession::OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
  if (settings_.server.requireTls) {
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, &CurlSession::OnCloseSocket);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, this);
  }
  if (!settings_.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, settings_.caFile.c_str());
  if (settings_.server.sftp) PrepareSsh();
}

Outcome CurlSession::Perform() {
  CURLcode code = curl_easy_perform(curl_);
  const Outcome settled = settings_.server.sftp ? SettleHostKey(&code) : Outcome::Ok();
  lastCode_ = code;
  if (!settled.ok()) return settled;
  if (code == CURLE_OK) return Outcome::Ok();
  if (code == CURLE_ABORTED_BY_CALLBACK && settings_.cancel && settings_.cancel->load()) {
    return Outcome::Fail(FailureKind::Cancelled, "cancelled");
  }
  std::string text =
      HidePassword(errorBuffer_[0] ? errorBuffer_ : curl_easy_strerror(code), settings_.password);
  if (code == CURLE_OPERATION_TIMEDOUT && text.find("too slow") != std::string::npos) {
    text = "stalled: no data moved for " + std::to_string(settings_.stallTimeout) + " s";
  } else if (code == CURLE_OPERATION_TIMEDOUT) {
    text = "timed out (" + text + ")";
  } else if (code == CURLE_SSH && !errorBuffer_[0]) {
    // libcurl names no cause when the session's connection fails under a transfer.
    text = "the SSH session broke off (" + text + ")";
  }
  const FailureKind kind = Classify(code);
  // The server's own words say best what it refused; where the connection itself failed,
  // libcurl's text says what went wrong and the server's reply, if any, why.
  if (refusal_.empty()) return Outcome::Fail(kind, text);
  if (kind == FailureKind::Connect) {
    return Outcome::Fail(kind, text + " (server: " + refusal_ + ")");
  }
  return Outcome::Fail(kind, refusal_);
}

FailureKind CurlSession::Classify(CURLcode code) const {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return FailureKind::Settings;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return FailureKind::Connect;
    case CURLE_LOGIN_DENIED:
      return FailureKind::Login;
    default:
      break;
  }
  if (settings_.server.sftp) return ClassifySftp(code);
  // FTP: 550 to the SIZE before RETR, or to RETR itself.
  if (code == CURLE_REMOTE_FILE_NOT_FOUND) return FailureKind::ServerFile;
  // Otherwise the command under way tells the step: a failure before the login is through
  // (no greeting, a time-out, a dropped connection) is one of connecting.
  if (IsSetUpVerb(lastSent_)) {
    const bool loginRefused = (lastSent_ == "USER" || lastSent_ == "PASS" || lastSent_ == "ACCT") &&
                              StartsWith(refusal_, "530");
    return loginRefused ? FailureKind::Login : FailureKind::Connect;
  }
  if (lastSent_ == "CWD" && !refusal_.empty()) return FailureKind::ServerFolder;
  if (lastSent_ == "RETR" && (StartsWith(refusal_, "550") || StartsWith(refusal_, "450"))) {
    return FailureKind::ServerFile;
  }
  return FailureKind::Transfer;
}

std::string CurlSession::Join(const std::string& folder, const std::string& relative) const {
  std::string joined;
  if (!relative.empty() && relative.front() == '/') {
    joined = relative;
  } else if (folder.empty()) {
    joined = relative;
  } else {
    joined = folder + (folder.back() == '/' ? "" : "/") + relative;
  }
  while (joined.size() > 1 && joined.back() == '/') joined.pop_back();
  return joined;
}

std::string CurlSession::FolderUrl(const std::string& folder) const {
  if (settings_.server.sftp) return SftpFolderUrl(folder);
  // With the single-CWD method libcurl sends "CWD <decoded path>"; a leading %2F makes the
  // path absolute.
  std::string url = server_ + "/";
  if (!folder.empty() && folder.front() == '/') url += "%2F";
  size_t pos = 0;
  bool first = true;
  while (pos <= folder.size()) {
    size_t end = std::min(folder.find('/', pos), folder.size());
    if (end > pos) {
      url += (first ? "" : "/") + Escape(folder.substr(pos, end - pos));
      first = false;
    }
    pos = end + 1;
  }
  if (!folder.empty()) url += "/";
  return url;
}

std::string CurlSession::Escape(const std::string& part) const {
  char* escaped = curl_easy_escape(curl_, part.data(), static_cast<int>(part.size()));
  std::string out = escaped ? escaped : "";
  curl_free(escaped);
  return out;
}

int CurlSession::OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
  auto* session = static_cast<CurlSession*>(self);
  if (type == CURLINFO_HEADER_OUT) {
    // A new command: its verb only, and the refusal of the one before is no longer current.
    std::string verb(data, std::find_if(data, data + size, [](char c) {
                             return c == ' ' || c == '\r' || c == '\n';
                           }));
    for (char& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    session->lastSent_ = verb;
    session->refusal_.clear();
    return 0;
  }
  if (type != CURLINFO_HEADER_IN) return 0;
  session->partialLine_.append(data, size);
  size_t newline;
  while ((newline = session->partialLine_.find('\n')) != std::string::npos) {
    std::string line = session->partialLine_.substr(0, newline);
    session->partialLine_.erase(0, newline + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && (line[0] == '4' || line[0] == '5')) {
      session->refusal_ = HidePassword(line, session->settings_.password);
      session->refusedVerb_ = session->lastSent_;
    }
  }
  return 0;
}

// Over TLS 1.3 the server sends session tickets on an upload's data connection, which the
// upload never reads; closed with them unread, the connection is reset, and the server loses
// what it had not read yet of the upload (vsftpd answers 426 and keeps a part of it). So the
// data connection of an upload that was sent to its end is closed only once the server has
// closed its end, which it does when it has read everything: the 226 reply that libcurl waits
// for next comes after that anyway. Every other socket closes at once.
int CurlSession::OnCloseSocket(void* self, curl_socket_t fd) {
  auto* session = static_cast<CurlSession*>(self);
  if (session->uploadEnded_ && *session->uploadEnded_) {
    CloseWhenPeerHasClosed(fd, std::chrono::seconds(session->settings_.stallTimeout), session->settings_.cancel);
    return 0;
  }
  return ::close(fd);
}

int CurlSession::OnProgress(void* self, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal,
                            curl_off_t upNow) {
  const SessionSettings& settings = static_cast<CurlSession*>(self)->settings_;
  // One direction moves at a time; a folder change or a rename moves nothing and reports nothing.
  const bool up = upTotal > 0 || upNow > 0;
  const curl_off_t now = up ? upNow : downNow, total = up ? upTotal : downTotal;
  if (settings.moved && now > 0) settings.moved->store(std::uint64_t(now));
  if (settings.size && total > 0) settings.size->store(std::uint64_t(total));
  return settings.cancel && settings.cancel->load() ? 1 : 0;
}

}  // namespace tessaly::ftp
