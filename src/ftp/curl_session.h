#pragma once
// One FTP control connection through one libcurl easy handle, and the folder the program has
// changed to on it. Used by one thread at a time (the Inet's worker).
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "ftp/command_text.h"
#include "platform/status.h"

namespace tessaly::ftp {

struct SessionSettings {
  Server server;
  std::string user, password, caFile;
  long connectTimeout = 30, stallTimeout = 60, replyTimeout = 300;  // seconds
  const std::atomic<bool>* cancel = nullptr;                       // set: abort
};

class CurlSession {
 public:
  CurlSession();
  ~CurlSession();  // QUIT on a live connection
  CurlSession(const CurlSession&) = delete;
  CurlSession& operator=(const CurlSession&) = delete;

  // Carries out one command (see inet.h for what each does); the reason of a failure names
  // the command and holds libcurl's text and the server's last error reply.
  Status Run(const Command& command, const SessionSettings& settings);

 private:
  Status Cd(const std::string& folder);
  Status Put(const std::string& local, const std::string& remote);
  Status Get(const std::string& remote, const std::string& local);
  void Close();
  void Reconnect();  // QUIT and a fresh handle; the next request logs in anew

  // Resets the handle to the common options for `url` (connection and TLS kept).
  void Prepare(const std::string& url);
  // Performs the prepared request; a failure's reason is libcurl's text and the last reply.
  Status Perform();
  Status PerformQuote(const std::string& folder, const std::vector<std::string>& commands);
  std::string FolderUrl(const std::string& folder) const;
  std::string Join(const std::string& folder, const std::string& relative) const;
  Status RemoteSize(const std::string& folder, const std::string& name, std::int64_t* size);
  Status RenameInto(const std::string& folder, const std::string& from, const std::string& to);
  void DeleteQuietly(const std::string& folder, const std::string& name);  // best effort
  std::string Escape(const std::string& part) const;

  static int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* self);
  static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

  CURL* curl_ = nullptr;
  SessionSettings settings_;
  std::string server_;       // baseUrl the handle talks to, "" = none yet
  std::string folder_;       // "" = login folder, "/x" absolute, "x/y" relative to login
  std::string lastReply_;    // the server's last 4xx/5xx reply line in the current request
  std::string partialLine_;
  curl_slist* quote_ = nullptr;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
};

}  // namespace tessaly::ftp
