#pragma once
// One FTP control connection or SFTP session through one libcurl easy handle, and the folder
// the program has changed to on it. Used by one thread at a time (the Inet's worker). The SFTP
// parts (host keys, paths, the meaning of libcurl's results) live in sftp_session.cpp.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "ftp/command_text.h"
#include "ftp/failure_kind.h"
#include "ftp/session_settings.h"
#include "platform/env.h"
#include "platform/status.h"

namespace tessaly::ftp {

class CurlSession {
 public:
  explicit CurlSession(platform::Env& env);
  ~CurlSession();  // QUIT on a live connection
  CurlSession(const CurlSession&) = delete;
  CurlSession& operator=(const CurlSession&) = delete;

  // Carries out one command (see inet.h for what each does). A failure says what failed (its
  // kind) and why: the server's reply to the command that failed, else libcurl's text, else
  // the system's reason with the user's path.
  Outcome Run(const Command& command, const SessionSettings& settings);

 private:
  Outcome Cd(const std::string& folder);
  Outcome Put(const std::string& local, const std::string& remote);
  Outcome Get(const std::string& remote, const std::string& local);
  void Close();
  void Reconnect();  // QUIT and a fresh handle; the next request logs in anew
  // True when the server has sent something unasked on the kept control connection, or closed it.
  bool ControlConnectionDropped() const;
  // Makes the prepared transfer send NOOP before anything else (see the .cpp for why).
  void OpenWithNoop();

  // Resets the handle to the common options for `url` (connection and TLS kept).
  void Prepare(const std::string& url);
  // Performs the prepared request and classifies a failure by libcurl's result and by the
  // command that the server refused or that was under way.
  Outcome Perform();
  FailureKind Classify(CURLcode code) const;
  Outcome PerformQuote(const std::string& folder, const std::vector<std::string>& commands);
  // The same, for tidying up after a failure: short time-outs, and not cancelled.
  Outcome PerformQuoteQuietly(const std::string& folder, const std::vector<std::string>& commands);
  std::string FolderUrl(const std::string& folder) const;
  std::string Join(const std::string& folder, const std::string& relative) const;
  Outcome RemoteSize(const std::string& folder, const std::string& name, std::int64_t* size);
  Outcome RenameInto(const std::string& folder, const std::string& from, const std::string& to);
  // The swap of an upload `from` onto an existing `to`; `refused` is why the plain rename
  // failed (null: it was not tried).
  Outcome SwapInto(const std::string& folder, const std::string& from, const std::string& to,
                   const Outcome* refused);
  // One rename or delete of names in `folder`, in the protocol's own commands.
  Outcome RenameQuietly(const std::string& folder, const std::string& from, const std::string& to);
  void DeleteQuietly(const std::string& folder, const std::string& name);  // best effort
  // Whether the server answered the failed command of the last request (so it did nothing),
  // rather than the connection failing under it.
  bool ServerAnswered() const;

  // SFTP (sftp_session.cpp).
  Outcome PlaceSftpUpload(const std::string& folder, const std::string& part, const std::string& name);
  std::vector<std::string> SftpRename(const std::string& folder, const std::string& from,
                                      const std::string& to) const;
  std::vector<std::string> SftpDelete(const std::string& folder, const std::string& name) const;
  std::string SftpFolderUrl(const std::string& folder) const;
  void PrepareSsh();
  // After a request: the user's word on an unknown host key (and the request again, once, after
  // a Yes), or the failure of a changed one. *code is the request's result, updated.
  Outcome SettleHostKey(CURLcode* code);
  // Classify's part for SFTP, for the results that are not the same for both protocols.
  FailureKind ClassifySftp(CURLcode code) const;
  static int OnHostKey(CURL*, const curl_khkey* known, const curl_khkey* found,
                       curl_khmatch match, void* self);
  static int OnSessionReady(void* self, char*, char*, int, int);
  std::string Escape(const std::string& part) const;

  static int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* self);
  static int OnProgress(void* self, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal,
                        curl_off_t upNow);
  static int OnCloseSocket(void* self, curl_socket_t fd);

  platform::Env& env_;
  CURL* curl_ = nullptr;
  SessionSettings settings_;
  std::string server_;       // baseUrl the handle talks to, "" = none yet
  std::string folder_;       // "" = login folder, "/x" absolute, "x/y" relative to login
  // What the current request said and heard: the verb of the last command sent (never its
  // argument: one of them is PASS), the verb the server last refused, and the refusal (a 4xx
  // or 5xx reply to the last command sent, the password hidden).
  std::string lastSent_;
  std::string refusedVerb_;
  std::string refusal_;
  std::string partialLine_;
  curl_slist* quote_ = nullptr;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
  CURLcode lastCode_ = CURLE_OK;  // the result of the last request
  const bool* uploadEnded_ = nullptr;  // while an upload runs: whether its file was read to its end

  // SFTP. The known-hosts files of the running command; what the key check of the last
  // request saw; the keys the user accepted on this control (each is also recorded); whether
  // the request got a session to work in; and what a refusal of the request's path means (a
  // missing folder, a missing file, ...).
  struct SeenHostKey {
    enum class Verdict { None, Unknown, Changed } verdict = Verdict::None;
    HostKeyQuestion question;
    std::string blob;    // the key the server sent
    std::string heldIn;  // Changed: the known-hosts file that holds another key
  };
  std::unique_ptr<KnownHosts> knownHosts_;
  SeenHostKey seenKey_;
  std::set<std::string> trustedKeys_;
  bool sessionReady_ = false;
  FailureKind missingKind_ = FailureKind::Transfer, deniedKind_ = FailureKind::Transfer;
};

}  // namespace tessaly::ftp
