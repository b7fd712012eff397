#include "ftp/inet.h"

#include <curl/curl.h>

#include <system_error>

#include "ftp/command_text.h"
#include "ftp/curl_session.h"

namespace tessaly::ftp {
namespace {

// A reason never shows the password, whatever a server or libcurl put into it.
std::string Scrubbed(std::string text, const std::string& password) {
  if (!password.empty()) {
    for (size_t pos; (pos = text.find(password)) != std::string::npos;) {
      text.replace(pos, password.size(), "****");
    }
  }
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

}  // namespace

void GlobalInit() {
  static const CURLcode once = curl_global_init(CURL_GLOBAL_ALL);
  (void)once;
}

struct Inet::Session {
  CurlSession curl;
};

Inet::Inet() : session_(std::make_unique<Session>()) {}

Inet::~Inet() {
  Cancel();
  JoinWorker();
}

void Inet::Execute(const std::string& url, const std::string& operation) {
  bool idle = false;
  if (!running_.compare_exchange_strong(idle, true)) {
    Finish(false, "refused \"" + Scrubbed(operation.substr(0, operation.find(' ')), Password) +
                      "\": the previous command is still running");
    return;
  }
  JoinWorker();  // the previous worker has finished; collect it
  Command command;
  Server server;
  Status ready = Protocol != 2 ? Status::Error("Protocol must be 2 (FTP)")
                               : ParseCommand(operation, &command);
  if (ready.ok()) ready = ParseServer(url.empty() ? URL : url, &server);
  if (!ready.ok()) {
    Finish(false, Scrubbed(ready.reason(), Password));
    running_ = false;
    return;
  }
  SessionSettings settings{server, UserName, Password, CaFile, ConnectTimeoutSeconds,
                           StallTimeoutSeconds, ReplyTimeoutSeconds, &cancel_};
  cancel_ = false;
  try {
    worker_ = std::thread([this, command, settings] {
      Status status = session_->curl.Run(command, settings);
      Finish(status.ok(), Scrubbed(status.reason(), settings.password));
      running_ = false;
    });
  } catch (const std::system_error& e) {
    Finish(false, std::string("cannot start the transfer: ") + e.what());
    running_ = false;
  }
}

bool Inet::StillExecuting() const { return running_; }

bool Inet::LastCommandSucceeded() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastOk_;
}

std::string Inet::LastError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastError_;
}

void Inet::Cancel() {
  if (running_) cancel_ = true;
}

void Inet::Finish(bool ok, const std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  lastOk_ = ok;
  lastError_ = ok ? "" : reason;
}

void Inet::JoinWorker() {
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

}  // namespace tessaly::ftp
