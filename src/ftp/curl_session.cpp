#include "ftp/curl_session.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/fs.h"

namespace tessaly::ftp {
namespace {

constexpr long kBufferBytes = 512 * 1024;  // download buffer, libcurl's largest
constexpr long kCleanupTimeout = 10;  // seconds; tidying after a failure must not hang long

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Splits "a/b/name" into its folder part "a/b" and "name".
void SplitRemote(const std::string& remote, std::string* folder, std::string* name) {
  const size_t slash = remote.find_last_of('/');
  *folder = slash == std::string::npos ? "" : remote.substr(0, slash);
  *name = slash == std::string::npos ? remote : remote.substr(slash + 1);
  if (slash == 0) *folder = "/";
}

bool UsableName(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

// Replies and headers of requests without a body are not wanted.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

size_t WriteToFile(char* data, size_t size, size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<FILE*>(file));
}

std::string Describe(const Command& command) {
  static const char* kVerbs[] = {"CD", "PUT", "GET", "CLOSE"};
  std::string text = kVerbs[static_cast<int>(command.verb)];
  for (const auto& arg : command.args) text += " " + arg;
  return text;
}

}  // namespace

CurlSession::CurlSession() : curl_(curl_easy_init()) {}

CurlSession::~CurlSession() {
  curl_slist_free_all(quote_);
  if (curl_) curl_easy_cleanup(curl_);
}

Status CurlSession::Run(const Command& command, const SessionSettings& settings) {
  if (!curl_) return Status::Error("libcurl could not be initialised");
  if (server_ != settings.server.baseUrl) {
    if (!server_.empty()) Close();
    server_ = settings.server.baseUrl;
    folder_ = settings.server.startFolder;
  }
  settings_ = settings;
  Status status;
  switch (command.verb) {
    case Verb::Cd: status = Cd(command.args[0]); break;
    case Verb::Put: status = Put(command.args[0], command.args[1]); break;
    case Verb::Get: status = Get(command.args[0], command.args[1]); break;
    case Verb::Close: Close(); break;
  }
  if (status.ok()) return status;
  return Status::Error(Describe(command) + ": " + status.reason());
}

Status CurlSession::Cd(const std::string& folder) {
  const std::string target = folder.empty() ? folder_ : Join(folder_, folder);
  Prepare(FolderUrl(target));
  curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
  Status status = Perform();
  if (status.ok()) folder_ = target;
  return status;
}

Status CurlSession::Put(const std::string& local, const std::string& remote) {
  std::string dir, name;
  SplitRemote(remote, &dir, &name);
  if (!UsableName(name)) return Status::Error("no file name in \"" + remote + "\"");
  const std::string folder = dir.empty() ? folder_ : Join(folder_, dir);
  const std::string part = name + ".part";

  FILE* in = std::fopen(local.c_str(), "rb");
  if (!in) return Status::Error(SystemError("cannot read " + local));
  std::uint64_t localSize = 0;
  if (Status sized = platform::OpenFileSize(in, local, &localSize); !sized.ok()) {
    std::fclose(in);
    return sized;
  }
  Prepare(FolderUrl(folder) + Escape(part));
  curl_easy_setopt(curl_, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl_, CURLOPT_READDATA, in);
  curl_easy_setopt(curl_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(localSize));
  // libcurl's own upload buffer: a larger one measured slower on loopback (bench/ftp).
  Status sent = Perform();
  std::fclose(in);
  if (!sent.ok()) {
    DeleteQuietly(folder, part);
    return sent;
  }
  // Some client and server pairs lose the end of a TLS upload without an error: only a
  // complete copy may replace the old archive.
  std::int64_t held = -1;
  Status sized = RemoteSize(folder, part, &held);
  // A plain-FTP server that does not answer SIZE at all has confirmed the upload with its 226
  // reply, which is all it can give; over TLS, where the loss is silent, the size is required.
  if (sized.ok() && held < 0 && !settings_.server.requireTls) held = static_cast<std::int64_t>(localSize);
  if (!sized.ok() || held != static_cast<std::int64_t>(localSize)) {
    DeleteQuietly(folder, part);
    if (!sized.ok()) return sized;
    if (held < 0) return Status::Error("the server does not tell the size of " + part + "; upload discarded");
    return Status::Error("the server holds " + std::to_string(held) + " of " +
                         std::to_string(localSize) + " bytes; upload discarded");
  }
  Status renamed = RenameInto(folder, part, name);
  // Under TLS 1.3 the data connection of an upload never reads the server's new session
  // ticket, and this libcurl then offers a spent one for the next data connection, which
  // servers that require session reuse refuse. A fresh control connection avoids that.
  if (settings_.server.requireTls) Reconnect();
  return renamed;
}

Status CurlSession::RenameInto(const std::string& folder, const std::string& from,
                               const std::string& to) {
  Status renamed = PerformQuote(folder, {"RNFR " + from, "RNTO " + to});
  if (renamed.ok()) return renamed;
  // Some servers will not rename onto an existing name; only then delete the old file first.
  std::int64_t oldSize = -1;
  if (!RemoteSize(folder, to, &oldSize).ok()) {
    DeleteQuietly(folder, from);
    return Status::Error("cannot rename " + from + " to " + to + ": " + renamed.reason());
  }
  Status deleted = PerformQuote(folder, {"DELE " + to});
  if (!deleted.ok()) {
    DeleteQuietly(folder, from);
    return Status::Error("cannot replace " + to + ": " + deleted.reason());
  }
  renamed = PerformQuote(folder, {"RNFR " + from, "RNTO " + to});
  if (renamed.ok()) return renamed;
  return Status::Error("old " + to + " deleted but the new one stays as " + from + ": " +
                       renamed.reason());
}

Status CurlSession::Get(const std::string& remote, const std::string& local) {
  std::string dir, name;
  SplitRemote(remote, &dir, &name);
  if (!UsableName(name)) return Status::Error("no file name in \"" + remote + "\"");
  const std::string folder = dir.empty() ? folder_ : Join(folder_, dir);

  std::string part;
  Status created;
  FILE* out = platform::CreateFileBeside(local, &part, &created);
  if (!out) return created;
  std::setvbuf(out, nullptr, _IOFBF, 1 << 20);
  Prepare(FolderUrl(folder) + Escape(name));
  curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &WriteToFile);
  curl_easy_setopt(curl_, CURLOPT_WRITEDATA, out);
  curl_easy_setopt(curl_, CURLOPT_BUFFERSIZE, kBufferBytes);
  Status status = Perform();
  // The old file is replaced only by a complete copy that is on the disk.
  if (status.ok()) status = platform::FlushToDisk(out, local);
  if (std::fclose(out) != 0 && status.ok()) status = Status::Error(SystemError("cannot write " + local));
  if (status.ok() && std::rename(part.c_str(), local.c_str()) != 0) {
    status = Status::Error(SystemError("cannot replace " + local));
  }
  if (!status.ok()) std::remove(part.c_str());
  return status;
}

void CurlSession::Close() {
  Reconnect();
  server_.clear();
  folder_.clear();
}

void CurlSession::Reconnect() {
  // Cleaning the handle up sends QUIT on a live connection and closes it. The folder stays:
  // relative folders start from the login folder, which a new login finds again.
  curl_slist_free_all(quote_);
  quote_ = nullptr;
  curl_easy_cleanup(curl_);
  curl_ = curl_easy_init();
}

Status CurlSession::RemoteSize(const std::string& folder, const std::string& name,
                               std::int64_t* size) {
  Prepare(FolderUrl(folder) + Escape(name));
  curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
  Status status = Perform();
  if (!status.ok()) return status;
  curl_off_t length = -1;
  curl_easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  *size = length;  // -1 when the server does not tell it
  return Status::Ok();
}

Status CurlSession::PerformQuote(const std::string& folder,
                                 const std::vector<std::string>& commands) {
  Prepare(FolderUrl(folder));
  curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
  for (const auto& c : commands) quote_ = curl_slist_append(quote_, c.c_str());
  // Sent after the folder change, so that names are taken in `folder`.
  curl_easy_setopt(curl_, CURLOPT_POSTQUOTE, quote_);
  return Perform();
}

void CurlSession::DeleteQuietly(const std::string& folder, const std::string& name) {
  const SessionSettings saved = settings_;
  settings_.connectTimeout = std::min(settings_.connectTimeout, kCleanupTimeout);
  settings_.replyTimeout = std::min(settings_.replyTimeout, kCleanupTimeout);
  settings_.cancel = nullptr;  // a cancelled upload still tidies its part file away
  PerformQuote(folder, {"DELE " + name});
  settings_ = saved;
}

void CurlSession::Prepare(const std::string& url) {
  curl_easy_reset(curl_);  // keeps the connection and TLS sessions
  curl_slist_free_all(quote_);
  quote_ = nullptr;
  errorBuffer_[0] = '\0';
  lastReply_.clear();
  partialLine_.clear();
  CURL* c = curl_;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp,ftps");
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
  // Replies are read through the debug callback, which sees no password: only incoming lines
  // are kept, and nothing is printed.
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &CurlSession::OnDebug);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, this);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &CurlSession::OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
  if (settings_.server.requireTls) {
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  }
  if (!settings_.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, settings_.caFile.c_str());
}

Status CurlSession::Perform() {
  const CURLcode code = curl_easy_perform(curl_);
  if (code == CURLE_OK) return Status::Ok();
  if (code == CURLE_ABORTED_BY_CALLBACK && settings_.cancel && settings_.cancel->load()) {
    return Status::Error("cancelled");
  }
  std::string text = errorBuffer_[0] ? errorBuffer_ : curl_easy_strerror(code);
  if (code == CURLE_OPERATION_TIMEDOUT && text.find("too slow") != std::string::npos) {
    text = "stalled: no data moved for " + std::to_string(settings_.stallTimeout) + " s";
  } else if (code == CURLE_OPERATION_TIMEDOUT) {
    text = "timed out (" + text + ")";
  }
  if (!lastReply_.empty()) text += " (server: " + lastReply_ + ")";
  return Status::Error(text);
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
  if (type != CURLINFO_HEADER_IN) return 0;
  auto* session = static_cast<CurlSession*>(self);
  session->partialLine_.append(data, size);
  size_t newline;
  while ((newline = session->partialLine_.find('\n')) != std::string::npos) {
    std::string line = session->partialLine_.substr(0, newline);
    session->partialLine_.erase(0, newline + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && (line[0] == '4' || line[0] == '5')) session->lastReply_ = line;
  }
  return 0;
}

int CurlSession::OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancel = static_cast<CurlSession*>(self)->settings_.cancel;
  return cancel && cancel->load() ? 1 : 0;
}

}  // namespace tessaly::ftp
