#include "ftp/inet.h"

#include <cstdlib>
#include <system_error>

#include "ftp/command_text.h"
#ifdef _WIN32
#include "ftp/wininet_session.h"
#else
#include <curl/curl.h>

#include "ftp/curl_session.h"
#include "platform/secret_store.h"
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

#ifndef _WIN32  // the Windows build has no SFTP
// The user's files that an SFTP login and its host-key check use.
void SetUpSsh(platform::Env& env, SessionSettings* settings) {
  const std::string home = env.HomeFolder();
  if (!home.empty()) {
    settings->userKnownHosts = home + "/.ssh/known_hosts";
    // The first of the user's keys in the order OpenSSH tries them (DSA keys it no longer takes).
    for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
      const std::string key = home + "/.ssh/" + name;
      if (env.NormalFileExists(key)) {
        settings->sshKeyFile = key;
        break;
      }
    }
  }
  // The program's own file lives in its configuration folder, beside the password's key.
  settings->ownKnownHosts = platform::SecretStore::ForCurrentUser(env).keyFolder() + "/known_hosts";
  const char* agent = std::getenv("SSH_AUTH_SOCK");
  settings->sshAgent = agent && *agent;
}
#endif

Inet::Inet(platform::Env& env) : env_(env), session_(std::make_unique<Session>(env)) {}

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
  Status ready = Protocol != 2 ? Status::Error("Protocol must be 2 (FTP or SFTP)")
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
  SessionSettings settings;
  settings.server = server;
  settings.user = UserName;
  settings.password = Password;
  settings.caFile = CaFile;
  settings.connectTimeout = ConnectTimeoutSeconds;
  settings.stallTimeout = StallTimeoutSeconds;
  settings.replyTimeout = ReplyTimeoutSeconds;
  settings.cancel = &cancel_;
  settings.moved = &moved_;
  settings.size = &size_;
  settings.verifyDownload = VerifyDownload;
  settings.putSource = PutSource;
#ifndef _WIN32
  if (server.sftp) {
    SetUpSsh(env_, &settings);
    settings.askHostKey = [this](const HostKeyQuestion& question) { return AskHostKey(question); };
  }
#endif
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
  ended_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !running_ || QuestionOpen(); });
  return !running_;
}

std::optional<HostKeyQuestion> Inet::PendingHostKeyQuestion() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!QuestionOpen()) return std::nullopt;
  return question_;
}

void Inet::AnswerHostKeyQuestion(bool trust) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!QuestionOpen()) return;
    answer_ = trust;
  }
  ended_.notify_all();
}

HostKeyAnswer Inet::AskHostKey(const HostKeyQuestion& question) {
  std::unique_lock<std::mutex> lock(mutex_);
  question_ = question;
  answer_.reset();
  ended_.notify_all();  // a WaitForEnd returns to put the question
  ended_.wait(lock, [this] { return answer_.has_value() || cancel_; });
  const HostKeyAnswer answer = cancel_ ? HostKeyAnswer::Cancelled
                               : *answer_ ? HostKeyAnswer::Trust
                                          : HostKeyAnswer::Refuse;
  question_.reset();
  answer_.reset();
  return answer;
}

// A question that Cancel() has overtaken waits for nobody.
bool Inet::QuestionOpen() const { return question_.has_value() && !answer_.has_value() && !cancel_; }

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
  if (!running_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);  // a worker waiting on the user sees it
    cancel_ = true;
  }
  ended_.notify_all();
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
