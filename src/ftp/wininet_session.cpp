#include "ftp/wininet_session.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "ftp/reply_wininet.h"

namespace tessaly::ftp {
namespace {

using wininet::HidePassword;
using wininet::LastReply;
using wininet::RandomPart;
using wininet::Widen;

constexpr long kCleanupTimeout = 10;        // seconds; tidying after a failure must not hang long
constexpr DWORD kChunkBytes = 64 * 1024;    // one read or write of a transfer
constexpr auto kWatchInterval = std::chrono::milliseconds(50);

// Our names on the server carry this between the archive's name and their end.
constexpr const char* kServerInfix = ".tessaly-";

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Splits "a/b/name" into its folder part "a/b/" (with the slash, "" for none) and "name".
void SplitRemote(const std::string& remote, std::string* folder, std::string* name) {
  const std::size_t slash = remote.find_last_of('/');
  *folder = slash == std::string::npos ? "" : remote.substr(0, slash + 1);
  *name = slash == std::string::npos ? remote : remote.substr(slash + 1);
}

bool UsableName(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

// "host" and port out of "ftp://host", "ftp://host:port" or "ftp://[v6]:port".
bool HostAndPort(const std::string& baseUrl, std::wstring* host, INTERNET_PORT* port) {
  const std::size_t scheme = baseUrl.find("://");
  const std::string rest = scheme == std::string::npos ? baseUrl : baseUrl.substr(scheme + 3);
  std::string name = rest, digits;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string::npos) return false;
    name = rest.substr(1, close - 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') return false;
      digits = rest.substr(close + 2);
    }
  } else if (const std::size_t colon = rest.find(':'); colon != std::string::npos) {
    name = rest.substr(0, colon);
    digits = rest.substr(colon + 1);
  }
  unsigned long number = INTERNET_DEFAULT_FTP_PORT;
  if (!digits.empty()) {
    if (digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); })) {
      return false;
    }
    number = std::stoul(digits);
  }
  if (number == 0 || number > 65535) return false;
  *port = static_cast<INTERNET_PORT>(number);
  return !name.empty() && Widen(name, host);
}

void SetTimeouts(HINTERNET handle, long connectSeconds, long replySeconds, long sendSeconds) {
  DWORD connectMs = DWORD(connectSeconds * 1000), replyMs = DWORD(replySeconds * 1000),
        sendMs = DWORD(sendSeconds * 1000);
  InternetSetOptionW(handle, INTERNET_OPTION_CONNECT_TIMEOUT, &connectMs, sizeof connectMs);
  InternetSetOptionW(handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &replyMs, sizeof replyMs);
  InternetSetOptionW(handle, INTERNET_OPTION_SEND_TIMEOUT, &sendMs, sizeof sendMs);
}

// The reason of a download check, naming the user's file where it named the temporary one.
std::string InUserTerms(std::string reason, const std::string& part, const std::string& local) {
  for (std::size_t pos; (pos = reason.find(part)) != std::string::npos;) reason.replace(pos, part.size(), local);
  return reason;
}

// The failure of an upload that could not take its name `to` on the server; `kept` tells what
// became of the archive that was there.
Outcome NotRenamed(const std::string& to, const Outcome& why, const std::string& kept) {
  return Outcome::Fail(FailureKind::Transfer, "cannot rename the upload to " + to + " on the server (" +
                                                  why.reason() + "); the upload was removed and " + kept);
}

}  // namespace

Status SupportedOnWindows(const std::string& serverField) {
  const std::size_t sep = serverField.find("://");
  if (sep == std::string::npos) return Status::Ok();
  std::string scheme = serverField.substr(0, sep);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "ftps" || scheme == "ftpes" || scheme == "sftp") {
    return Status::Error(scheme + ":// is not supported by the Windows build; use ftp://");
  }
  return Status::Ok();
}

WinInetSession::WinInetSession(platform::Env& env) : env_(env) {}

WinInetSession::~WinInetSession() {
  Close();
  if (internet_) InternetCloseHandle(internet_);
}

Outcome WinInetSession::Run(const Command& command, const SessionSettings& settings) {
  if (server_ != settings.server.baseUrl) {
    if (!server_.empty()) Close();
    server_ = settings.server.baseUrl;
    folder_.clear();
  }
  settings_ = settings;
  abort_ = Abort::None;
  StartWatchdog();
  Outcome outcome;
  switch (command.verb) {
    case Verb::Cd: outcome = Cd(command.args[0]); break;
    case Verb::Put: outcome = Put(command.args[0], command.args[1]); break;
    case Verb::Get: outcome = Get(command.args[0], command.args[1]); break;
    case Verb::Close:
      Close();
      server_.clear();
      folder_.clear();
      break;
  }
  StopWatchdog();
  return outcome;
}

Outcome WinInetSession::Cd(const std::string& folder) {
  if (Outcome begun = Begin(); !begun.ok()) return begun;
  if (folder.empty()) return Outcome::Ok();
  std::wstring wide;
  if (!Widen(folder, &wide)) return Outcome::Fail(FailureKind::Settings, "the folder name is not UTF-8");
  if (!FtpSetCurrentDirectoryW(Connection(), wide.c_str())) {
    return Failed("cannot change to " + folder, FailureKind::ServerFolder, FailureKind::Transfer);
  }
  // The server's own absolute name of where it is: a new login (after a cancel or a lost
  // connection) goes back there whatever the login folder is.
  wchar_t where[2048] = {};
  DWORD length = sizeof where / sizeof where[0];
  if (FtpGetCurrentDirectoryW(Connection(), where, &length)) {
    folder_ = wininet::Narrow(where);
  } else if (folder.front() == '/' || folder_.empty()) {
    folder_ = folder;
  } else {
    folder_ += "/" + folder;
  }
  return Outcome::Ok();
}

Outcome WinInetSession::Put(const std::string& local, const std::string& remote) {
  std::string dir, name;
  SplitRemote(remote, &dir, &name);
  if (!UsableName(name)) return Outcome::Fail(FailureKind::Settings, "no file name in \"" + remote + "\"");
  // A name of its own: another upload of the same archive at the same time has another one.
  const std::string part = dir + name + kServerInfix + RandomPart() + ".part";
  std::wstring widePart;
  if (!Widen(part, &widePart)) return Outcome::Fail(FailureKind::Settings, "the file name is not UTF-8");

  std::unique_ptr<platform::ReadableFile> in;
  if (settings_.putSource) {
    in = settings_.putSource->NewReader(settings_.cancel);  // its size is known at its end
  } else if (Status opened = env_.NewReadableFile(local, &in); !opened.ok()) {
    return Outcome::Local(opened);
  } else if (settings_.size) {
    settings_.size->store(in->Size());
  }
  if (Outcome begun = Begin(); !begun.ok()) return begun;

  HINTERNET file = FtpOpenFileW(Connection(), widePart.c_str(), GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, 0);
  Outcome sent;
  if (!file) {
    sent = Failed("cannot store " + remote, FailureKind::Transfer, FailureKind::Transfer);
  } else {
    Open(&file_, file);
    sent = Send(file, *in);
    CloseHandleIn(&file_);  // ends the data connection; the server's final reply follows
    if (sent.ok()) sent = Confirmed();
  }
  if (sent.ok() && abort_ != Abort::None) sent = Aborted();
  // The local size the server's copy must have: a file being written has its final one now.
  const std::uint64_t localSize = in->Size();
  in.reset();
  if (!sent.ok()) {
    DeleteQuietly(part);
    return sent;
  }
  // Only a complete copy may replace the old archive. A server that does not answer SIZE has
  // confirmed the upload with its 226 reply, which is all plain FTP can give.
  std::int64_t held = -1;
  Outcome sized = RemoteSize(part, &held);
  if (sized.ok() && held < 0) held = static_cast<std::int64_t>(localSize);
  if (!sized.ok() || held != static_cast<std::int64_t>(localSize)) {
    DeleteQuietly(part);
    if (!sized.ok()) return sized;
    return Outcome::Fail(FailureKind::Transfer, "the server holds " + std::to_string(held) + " of " +
                                                    std::to_string(localSize) + " bytes; upload discarded");
  }
  return RenameInto(part, dir + name);
}

Outcome WinInetSession::Send(HINTERNET file, platform::ReadableFile& in) {
  std::vector<char> buffer(kChunkBytes);
  lastMove_ = NowMs();
  transferring_ = true;
  Outcome outcome;
  while (outcome.ok()) {
    std::size_t got = 0;
    // A file still being written may keep the read waiting: that is no stall of the server.
    waitingForSource_ = true;
    Status read = in.Read(buffer.data(), buffer.size(), &got);
    lastMove_ = NowMs();
    waitingForSource_ = false;
    if (!read.ok()) {
      const bool cancelled = settings_.cancel && settings_.cancel->load();
      outcome = cancelled ? Outcome::Fail(FailureKind::Cancelled, "cancelled") : Outcome::Local(read);
      break;
    }
    if (got == 0) break;
    for (std::size_t done = 0; done < got;) {
      DWORD written = 0;
      if (!InternetWriteFile(file, buffer.data() + done, DWORD(got - done), &written) || written == 0) {
        outcome = Failed("the upload broke off", FailureKind::Transfer, FailureKind::Transfer);
        break;
      }
      done += written;
      Moved(written);
    }
  }
  transferring_ = false;
  return outcome;
}

Outcome WinInetSession::Get(const std::string& remote, const std::string& local) {
  std::string dir, name;
  SplitRemote(remote, &dir, &name);
  if (!UsableName(name)) return Outcome::Fail(FailureKind::Settings, "no file name in \"" + remote + "\"");
  std::wstring wideRemote;
  if (!Widen(remote, &wideRemote)) return Outcome::Fail(FailureKind::Settings, "the file name is not UTF-8");

  // The download goes to a replacement beside the local file, which takes the file's name
  // only when complete, on the disk and tested; destroyed uncommitted, it leaves the old file.
  std::unique_ptr<platform::Replacement> replacement;
  if (Status created = env_.NewReplacement(local, &replacement); !created.ok()) return Outcome::Local(created);
  const std::string part = replacement->temporaryPath();
  auto failed = [&](const Outcome& why) { return Outcome::Fail(why.kind(), InUserTerms(why.reason(), part, local)); };

  if (Outcome begun = Begin(); !begun.ok()) return begun;
  std::int64_t announced = -1;
  if (Outcome sized = RemoteSize(remote, &announced); !sized.ok()) return failed(sized);
  HINTERNET file = FtpOpenFileW(Connection(), wideRemote.c_str(), GENERIC_READ,
                                FTP_TRANSFER_TYPE_BINARY | INTERNET_FLAG_RELOAD, 0);
  if (!file) {
    Outcome refused = Failed("cannot fetch " + remote, FailureKind::ServerFile, FailureKind::Transfer);
    // 550 and 450 say the file is not there (or not to be had); other refusals are the transfer's.
    const int code = wininet::ReplyCode(refused.reason());
    if (refused.kind() == FailureKind::ServerFile && code != 550 && code != 450) {
      refused = Outcome::Fail(FailureKind::Transfer, refused.reason());
    }
    return refused;
  }
  if (announced < 0) announced = wininet::AnnouncedBytes(LastReply());
  if (announced >= 0 && settings_.size) settings_.size->store(std::uint64_t(announced));
  Open(&file_, file);
  std::uint64_t received = 0;
  Outcome outcome = Receive(file, *replacement, &received);
  CloseHandleIn(&file_);
  if (outcome.ok()) outcome = Confirmed();
  // A size the server announced (its SIZE reply or the count in its 150 reply) must be met.
  if (outcome.ok() && announced >= 0 && std::uint64_t(announced) != received) {
    outcome = Outcome::Fail(FailureKind::Transfer, "the server announced " + std::to_string(announced) +
                                                       " bytes but " + std::to_string(received) + " arrived");
  }
  // The check reads the complete copy through its temporary name; Commit then puts it on the
  // disk with the old file's permissions and in place.
  if (outcome.ok()) outcome = Outcome::Local(replacement->Flush());
  if (outcome.ok() && settings_.verifyDownload) {
    const Status verified = settings_.verifyDownload(part);
    if (!verified.ok()) outcome = Outcome::Fail(FailureKind::Transfer, verified.reason());
  }
  if (outcome.ok() && abort_ != Abort::None) outcome = Aborted();
  if (outcome.ok()) outcome = Outcome::Local(replacement->Commit());
  return outcome.ok() ? outcome : failed(outcome);
}

Outcome WinInetSession::Receive(HINTERNET file, platform::Replacement& out, std::uint64_t* received) {
  std::vector<char> buffer(kChunkBytes);
  lastMove_ = NowMs();
  transferring_ = true;
  Outcome outcome;
  for (;;) {
    DWORD got = 0;
    if (!InternetReadFile(file, buffer.data(), DWORD(buffer.size()), &got)) {
      outcome = Failed("the download broke off", FailureKind::Transfer, FailureKind::Transfer);
      break;
    }
    if (got == 0) break;
    if (Status written = out.Append(std::string_view(buffer.data(), got)); !written.ok()) {
      outcome = Outcome::Local(written);
      break;
    }
    *received += got;
    Moved(got);
  }
  transferring_ = false;
  return outcome;
}

Outcome WinInetSession::Confirmed() {
  const std::string reply = LastReply();
  const int code = wininet::ReplyCode(reply);
  if (code >= 200 && code < 300) return Outcome::Ok();
  if (!quiet_ && abort_ != Abort::None) return Aborted();
  if (wininet::Refusal(reply)) return Outcome::Fail(FailureKind::Transfer, HidePassword(reply, settings_.password));
  // No final reply at all: the server or the connection went away at the end of the data, and
  // an end of the data alone does not say that all of it came.
  GiveUp();
  return Outcome::Fail(FailureKind::Transfer, "the server did not confirm the transfer" +
                                                  (reply.empty() ? std::string() : " (last reply: " + HidePassword(reply, settings_.password) + ")"));
}

Outcome WinInetSession::Begin() {
  if (HINTERNET connection = Connection()) {
    // The connection may have died since the last command (the server went away or dropped an
    // idle client): a TYPE I, which every transfer and SIZE need anyway, tells.
    if (FtpCommandW(connection, FALSE, FTP_TRANSFER_TYPE_BINARY, L"TYPE I", 0, nullptr)) return Outcome::Ok();
    if (!quiet_ && abort_ != Abort::None) return Aborted();
    // A refusal shows that the server still answers; a 421 does not: a server that drops an
    // idle client says 421 first and closes, and that reply is what the probe reads.
    if (GetLastError() == ERROR_INTERNET_EXTENDED_ERROR) {
      const std::string reply = LastReply();
      if (wininet::Refusal(reply) && wininet::ReplyCode(reply) != 421) return Outcome::Ok();
    }
    GiveUp();
  }
  if (quiet_) {
    return Connect(std::min(settings_.connectTimeout, kCleanupTimeout), std::min(settings_.replyTimeout, kCleanupTimeout));
  }
  return Connect(settings_.connectTimeout, settings_.replyTimeout);
}

Outcome WinInetSession::Connect(long connectTimeout, long replyTimeout) {
  std::wstring host, user, password;
  INTERNET_PORT port = 0;
  if (!HostAndPort(server_, &host, &port)) {
    return Outcome::Fail(FailureKind::Settings, "no usable host and port in \"" + server_ + "\"");
  }
  if (!Widen(settings_.user, &user) || !Widen(settings_.password, &password)) {
    return Outcome::Fail(FailureKind::Settings, "the login ID or the password is not UTF-8");
  }
  const std::string shown = server_.substr(server_.find("://") + 3);
  HINTERNET internet;
  {
    std::lock_guard<std::mutex> lock(handlesMutex_);
    if (!internet_) internet_ = InternetOpenW(L"Tessaly", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    internet = internet_;
  }
  if (!internet) {
    if (!quiet_ && abort_ != Abort::None) return Aborted();
    return Outcome::Fail(FailureKind::Connect, "cannot start WinINet: " + wininet::ErrorText(GetLastError()));
  }
  // Children take the time-outs of the handle they come from.
  SetTimeouts(internet, connectTimeout, replyTimeout, std::min(settings_.stallTimeout, replyTimeout));
  HINTERNET connection = InternetConnectW(internet, host.c_str(), port, user.c_str(), password.c_str(),
                                          INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
  const DWORD error = connection ? ERROR_SUCCESS : GetLastError();
  SecureZeroMemory(password.data(), password.size() * sizeof(wchar_t));
  if (!connection) {
    if (!quiet_ && abort_ != Abort::None) return Aborted();
    const std::string reply = LastReply();
    const bool refused = (error == ERROR_INTERNET_EXTENDED_ERROR || error == ERROR_INTERNET_INCORRECT_PASSWORD ||
                          error == ERROR_INTERNET_LOGIN_FAILURE) && wininet::Refusal(reply);
    const bool login = error == ERROR_INTERNET_INCORRECT_PASSWORD || error == ERROR_INTERNET_LOGIN_FAILURE ||
                       (refused && wininet::ReplyCode(reply) == 530);
    std::string reason = refused ? reply : "cannot connect to " + shown + ": " + wininet::ErrorText(error);
    return Outcome::Fail(login ? FailureKind::Login : FailureKind::Connect, HidePassword(reason, settings_.password));
  }
  Open(&connection_, connection);
  // A plain TYPE I first: SIZE is refused in ASCII mode by some servers.
  FtpCommandW(connection, FALSE, FTP_TRANSFER_TYPE_BINARY, L"TYPE I", 0, nullptr);
  const std::string folder = !folder_.empty() ? folder_ : settings_.server.startFolder;
  std::wstring wideFolder;
  if (folder.empty()) return Outcome::Ok();
  if (!Widen(folder, &wideFolder)) return Outcome::Fail(FailureKind::Settings, "the folder name is not UTF-8");
  if (!FtpSetCurrentDirectoryW(connection, wideFolder.c_str())) {
    return Failed("cannot change to " + folder, FailureKind::ServerFolder, FailureKind::Connect);
  }
  return Outcome::Ok();
}

void WinInetSession::Close() {
  CloseHandleIn(&file_);
  // Said here: not every WinINet says QUIT when the handle closes (wine's does not).
  if (const HINTERNET connection = Connection()) {
    FtpCommandW(connection, FALSE, FTP_TRANSFER_TYPE_BINARY, L"QUIT", 0, nullptr);
  }
  GiveUp();
}

void WinInetSession::GiveUp() {
  CloseHandleIn(&file_);
  CloseHandleIn(&connection_);
}

Outcome WinInetSession::Quote(const std::string& line, FailureKind refusedAs) {
  std::wstring wide;
  if (!Widen(line, &wide)) return Outcome::Fail(FailureKind::Settings, "the file name is not UTF-8");
  const HINTERNET connection = Connection();
  if (!connection) return !quiet_ && abort_ != Abort::None ? Aborted() : Outcome::Fail(FailureKind::Transfer, "not connected");
  if (FtpCommandW(connection, FALSE, FTP_TRANSFER_TYPE_BINARY, wide.c_str(), 0, nullptr)) return Outcome::Ok();
  // The verb only: the argument is a name of ours.
  return Failed(line.substr(0, line.find(' ')) + " failed", refusedAs, FailureKind::Transfer);
}

Outcome WinInetSession::RemoteSize(const std::string& name, std::int64_t* size) {
  *size = -1;
  // "Refused" is told apart by its own kind here: SIZE not understood or not allowed is no
  // failure, only a size that is not known.
  Outcome asked = Quote("SIZE " + name, FailureKind::ServerFile);
  if (asked.kind() == FailureKind::ServerFile) return Outcome::Ok();
  if (!asked.ok()) return asked;
  const std::string reply = LastReply();
  if (wininet::ReplyCode(reply) != 213 || reply.size() <= 4) return Outcome::Ok();
  std::int64_t n = 0;
  for (std::size_t i = 4; i < reply.size() && std::isdigit(static_cast<unsigned char>(reply[i])); ++i) {
    if (n > (INT64_MAX - 9) / 10) return Outcome::Ok();
    n = n * 10 + (reply[i] - '0');
  }
  *size = n;
  return Outcome::Ok();
}

Outcome WinInetSession::RenameInto(const std::string& from, const std::string& to) {
  // A refusal comes back with kind ServerFile from Command, so that it can be told from a lost
  // connection; it is reported as the transfer's.
  Outcome renamed = Quote("RNFR " + from, FailureKind::ServerFile);
  if (renamed.ok()) {
    renamed = Quote("RNTO " + to, FailureKind::ServerFile);
    // A refused RNTO may mean that the server will not rename onto an existing name.
    if (renamed.kind() == FailureKind::ServerFile) return SwapInto(from, to, renamed);
    if (renamed.ok()) return renamed;
  }
  DeleteQuietly(from);
  if (renamed.kind() == FailureKind::Cancelled) return renamed;
  return NotRenamed(to, renamed, "the server's " + to + " was not changed");
}

// The old file steps aside under a name of its own, the upload takes the name, and only then
// does the old file go: at no moment is the archive on the server lost. Once the old archive
// may be away from its name, nothing cancels the swap: it completes or the old archive gets its
// name back.
Outcome WinInetSession::SwapInto(const std::string& from, const std::string& to, const Outcome& refused) {
  auto rename = [&](const std::string& a, const std::string& b) {
    Outcome moved = Quietly("RNFR " + a);
    return moved.ok() ? Quietly("RNTO " + b) : moved;
  };
  auto unchanged = [&](const Outcome& why) {
    DeleteQuietly(from);
    return NotRenamed(to, why, "the server's " + to + " was not changed");
  };
  const std::string aside = to + kServerInfix + RandomPart() + ".old";
  if (Outcome stepped = rename(to, aside); !stepped.ok()) {
    // Without a reply the old file may have moved all the same.
    if (stepped.kind() != FailureKind::ServerFile) rename(aside, to);
    return unchanged(refused);
  }
  Outcome placed = rename(from, to);
  if (placed.ok()) {
    DeleteQuietly(aside);
    return placed;
  }
  if (rename(aside, to).ok()) return unchanged(placed);
  DeleteQuietly(from);
  return NotRenamed(to, placed, "the old " + to + " is kept on the server as " + aside);
}

Outcome WinInetSession::Quietly(const std::string& line) {
  const bool wasQuiet = quiet_;
  quiet_ = true;
  Outcome outcome = Begin();
  if (outcome.ok()) {
    const HINTERNET connection = Connection();
    SetTimeouts(connection, kCleanupTimeout, kCleanupTimeout, kCleanupTimeout);
    outcome = Quote(line, FailureKind::ServerFile);
    if (const HINTERNET still = Connection()) {
      SetTimeouts(still, settings_.connectTimeout, settings_.replyTimeout,
                  std::min(settings_.stallTimeout, settings_.replyTimeout));
    }
  }
  quiet_ = wasQuiet;
  return outcome;
}

void WinInetSession::DeleteQuietly(const std::string& name) { Quietly("DELE " + name); }

Outcome WinInetSession::Failed(const std::string& what, FailureKind refusedAs, FailureKind brokenAs) {
  const DWORD error = GetLastError();
  const std::string reply = LastReply();
  if (!quiet_ && abort_ != Abort::None) return Aborted();
  // WinINet says "extended error" where the server's reply tells why.
  if (error == ERROR_INTERNET_EXTENDED_ERROR && wininet::Refusal(reply)) {
    return Outcome::Fail(refusedAs, HidePassword(reply, settings_.password));
  }
  // The connection itself failed: it is given up, and the next command logs in anew.
  GiveUp();
  return Outcome::Fail(brokenAs, HidePassword(what + ": " + wininet::ErrorText(error), settings_.password));
}

Outcome WinInetSession::Aborted() const {
  if (abort_ == Abort::Cancelled) return Outcome::Fail(FailureKind::Cancelled, "cancelled");
  return Outcome::Fail(FailureKind::Transfer,
                       "stalled: no data moved for " + std::to_string(settings_.stallTimeout) + " s");
}

HINTERNET WinInetSession::Connection() {
  std::lock_guard<std::mutex> lock(handlesMutex_);
  return connection_;
}

void WinInetSession::Open(HINTERNET* slot, HINTERNET handle) {
  std::lock_guard<std::mutex> lock(handlesMutex_);
  *slot = handle;
}

void WinInetSession::CloseHandleIn(HINTERNET* slot) {
  HINTERNET handle;
  {
    std::lock_guard<std::mutex> lock(handlesMutex_);
    handle = *slot;
    *slot = nullptr;
  }
  if (handle) InternetCloseHandle(handle);
}

void WinInetSession::StartWatchdog() {
  {
    std::lock_guard<std::mutex> lock(watchMutex_);
    watching_ = true;
  }
  watchdog_ = std::thread([this] { Watch(); });
}

void WinInetSession::StopWatchdog() {
  {
    std::lock_guard<std::mutex> lock(watchMutex_);
    watching_ = false;
  }
  watchWake_.notify_all();
  if (watchdog_.joinable()) watchdog_.join();
}

// Ends the command when it is cancelled, or when its transfer has moved nothing for the stall
// time-out, by closing its WinINet handles: the blocked call returns with an error and the
// worker reports why. A transfer loses only its data connection; anything else its connection.
void WinInetSession::Watch() {
  std::unique_lock<std::mutex> lock(watchMutex_);
  while (watching_) {
    watchWake_.wait_for(lock, kWatchInterval);
    if (!watching_ || quiet_ || abort_ != Abort::None) continue;
    Abort why = Abort::None;
    if (settings_.cancel && settings_.cancel->load()) {
      why = Abort::Cancelled;
    } else if (transferring_ && !waitingForSource_ && NowMs() - lastMove_ > settings_.stallTimeout * 1000) {
      why = Abort::Stalled;
    }
    if (why == Abort::None) continue;
    abort_ = why;
    std::vector<HINTERNET> closing;
    {
      std::lock_guard<std::mutex> handles(handlesMutex_);
      if (transferring_ && file_) {
        closing = {file_};
        file_ = nullptr;
      } else {
        closing = {file_, connection_, internet_};
        file_ = connection_ = internet_ = nullptr;
      }
    }
    for (HINTERNET handle : closing) {
      if (handle) InternetCloseHandle(handle);
    }
  }
}

void WinInetSession::Moved(std::uint64_t bytes) {
  lastMove_ = NowMs();
  if (settings_.moved) settings_.moved->fetch_add(bytes);
}

}  // namespace tessaly::ftp
