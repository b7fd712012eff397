#include "ftp/inet.h"

#include <system_error>

#include "ftp/command_text.h"
#ifdef _WIN32
#include "ftp/wininet_session.h"
#else
#include <curl/curl.h>

#include "ftp/curl_session.h"
#endif

namespace tessaly::ftp {
namespace {

// A reason is one line: a server's multi-line reply or a file name with a line break in it
// must not break the message it goes into.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

}  // namespace

void GlobalInit() {
#ifndef _WIN32  // WinINet needs no set-up of its own
  static const CURLcode once = curl_global_init(CURL_GLOBAL_ALL);
  (void)once;
#endif
}

#ifdef _WIN32
using PlatformSession = WinInetSession;
#else
using PlatformSession = CurlSession;
#endif

struct Inet::Session {
  explicit Session(platform::Env& env) : curl(env) {}
  PlatformSession curl;
};

Inet::Inet(platform::Env& env) : session_(std::make_unique<Session>(env)) {}

Inet::~Inet() {
  Cancel();
  JoinWorker();
}

void Inet::Execute(const std::string& url, const std::string& operation) {
  bool idle = false;
  if (!running_.compare_exchange_strong(idle, true)) {
    Finish(FailureKind::Transfer, "refused \"" + operation.substr(0, operation.find(' ')) +
                                      "\": the previous command is still running");
    return;
  }
  JoinWorker();  // the previous worker has finished; collect it
  Command command;
  Server server;
  Status ready = Protocol != 2 ? Status::Error("Protocol must be 2 (FTP)")
                               : ParseCommand(operation, &command);
#ifdef _WIN32
  if (ready.ok()) ready = SupportedOnWindows(url.empty() ? URL : url);
#endif
  if (ready.ok()) ready = ParseServer(url.empty() ? URL : url, &server);
  if (!ready.ok()) {
    Finish(FailureKind::Settings, ready.reason());
    running_ = false;
    return;
  }
  SessionSettings settings{server, UserName, Password, CaFile, ConnectTimeoutSeconds,
                           StallTimeoutSeconds, ReplyTimeoutSeconds, &cancel_, &moved_, &size_,
                           VerifyDownload};
  cancel_ = false;
  moved_ = 0;
  size_ = 0;
  try {
    worker_ = std::thread([this, command, settings] {
      const Outcome outcome = session_->curl.Run(command, settings);
      Finish(outcome.kind(), outcome.reason());
      {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
      }
      ended_.notify_all();
    });
  } catch (const std::system_error& e) {
    Finish(FailureKind::Transfer, std::string("cannot start the transfer: ") + e.what());
    running_ = false;
  }
}

bool Inet::StillExecuting() const { return running_; }

bool Inet::WaitForEnd(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return ended_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !running_.load(); });
}

bool Inet::LastCommandSucceeded() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastKind_ == FailureKind::None;
}

std::string Inet::LastError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastError_;
}

FailureKind Inet::LastFailureKind() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastKind_;
}

void Inet::Cancel() {
  if (running_) cancel_ = true;
}

void Inet::Finish(FailureKind kind, const std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  lastKind_ = kind;
  lastError_ = kind == FailureKind::None ? "" : OneLine(reason);
}

void Inet::JoinWorker() {
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

}  // namespace tessaly::ftp
