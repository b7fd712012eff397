// The transfer control over SFTP against a real OpenSSH server on 127.0.0.1 (sshd_server.h).
// The test process's HOME is a folder of its own, so that ~/.ssh and ~/.config/tessaly are
// the test's and never the real user's; XDG_CONFIG_HOME and SSH_AUTH_SOCK are cleared.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "command_runs.h"
#include "env_wrapper.h"
#include "ftp/ftp_runner.h"
#include "util/fields.h"
#include "ftp/inet.h"
#include "growing_writer.h"
#include "platform/growing_file.h"
#include "ftp_server.h"
#include "platform/env.h"
#include "child_process.h"
#include "scripted_ui.h"
#include "sshd_server.h"
#include "temp_dir.h"

namespace tessaly::ftp {
namespace {

namespace fs = std::filesystem;
using platform::MsgAnswer;
using testing::ReadFile;
using testing::SshdOptions;
using testing::SshdServer;
using testing::TempDir;
using testing::WriteFile;
using testing::WritePatternFile;

// HOME for the whole test process, set before main() and so before any thread, as libcurl is.
struct TestHome {
  TempDir dir;
  TestHome() {
    ::setenv("HOME", dir.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("SSH_AUTH_SOCK");
  }
};
const TestHome kHome;
[[maybe_unused]] const bool kCurlReady = (GlobalInit(), true);

const std::string kUserKnownHosts = kHome.dir / ".ssh/known_hosts";
const std::string kOwnKnownHosts = kHome.dir / ".config/tessaly/known_hosts";

// Empties the test's HOME: no keys, no known hosts.
void ResetHome() {
  fs::remove_all(kHome.dir / ".ssh");
  fs::remove_all(kHome.dir / ".config");
}

// The server's key as a known host of the user's own file, and (optionally) the user's key.
void TrustServer(const SshdServer& server) { WriteFile(kUserKnownHosts, server.KnownHostsLine() + "\n"); }
void GiveUserKey(const SshdServer& server) {
  fs::create_directories(kHome.dir / ".ssh");
  fs::copy_file(server.clientKey(), kHome.dir / ".ssh/id_ed25519", fs::copy_options::overwrite_existing);
  fs::copy_file(server.clientKey() + ".pub", kHome.dir / ".ssh/id_ed25519.pub",
                fs::copy_options::overwrite_existing);
}

std::unique_ptr<SshdServer> StartServer(SshdOptions options = {}) {
  std::string error;
  auto server = SshdServer::Start(options, &error);
  EXPECT_TRUE(server) << error;
  return server;
}

// An Inet set up as the runs do, with short time-outs so that dead servers end tests quickly.
void SetUpInet(Inet& inet, const SshdServer& server, const std::string& password) {
  SetUpConnection(inet, "sftp://" + server.hostPort(), server.user(), password);
  inet.ConnectTimeoutSeconds = 3;
  inet.StallTimeoutSeconds = 2;
  inet.ReplyTimeoutSeconds = 3;
}

// What the test's HOME holds for a server: its key as a known host (~/.ssh/known_hosts), the
// user's key (~/.ssh/id_ed25519).
struct Home {
  bool knownHost = true;
  bool userKey = true;
};

// A server whose folder is `local`/server, filled by `fill` (given that folder) before the
// server starts and takes it over, with the test's HOME emptied and then set up as `home`
// says.
std::unique_ptr<SshdServer> Serve(const TempDir& local, Home home,
                                  const std::function<void(const std::string& root)>& fill) {
  ResetHome();
  SshdOptions options;
  options.root = local / "server";
  fs::create_directories(options.root);
  fill(options.root);
  auto server = StartServer(options);
  if (server && home.knownHost) TrustServer(*server);
  if (server && home.userKey) GiveUserKey(*server);
  return server;
}

// How many SSH sessions the server let in.
int Logins(const SshdServer& server) {
  const std::string log = server.Log();
  const std::regex accepted("Accepted (password|publickey) for ");
  return static_cast<int>(std::distance(std::sregex_iterator(log.begin(), log.end(), accepted),
                                        std::sregex_iterator()));
}

constexpr std::int64_t kBig = 16 << 20;  // more than the SSH window and the socket buffers

const char* const kNoPasswordLogin =
    "password login needs a throwaway account, which only root can make (useradd); run the test "
    "as root to cover it";

// An Env whose upload source and download target call `hook` (once, on the transfer's thread)
// when `afterBytes` have passed through them: the moment to fail the server mid-transfer.
class MidTransferEnv : public testing::EnvWrapper {
 public:
  MidTransferEnv(std::uint64_t afterBytes, std::function<void()> hook)
      : EnvWrapper(platform::Env::Default()), afterBytes_(afterBytes), hook_(std::move(hook)) {}

  Status NewReadableFile(const std::string& path, std::unique_ptr<platform::ReadableFile>* out) override {
    std::unique_ptr<platform::ReadableFile> real;
    Status s = EnvWrapper::NewReadableFile(path, &real);
    if (s.ok()) *out = std::make_unique<Source>(this, std::move(real));
    return s;
  }
  Status NewReplacement(const std::string& path, std::unique_ptr<platform::Replacement>* out) override {
    std::unique_ptr<platform::Replacement> real;
    Status s = EnvWrapper::NewReplacement(path, &real);
    if (s.ok()) *out = std::make_unique<Target>(this, std::move(real));
    return s;
  }

 private:
  void Passed(std::uint64_t bytes) {
    if ((moved_ += bytes) >= afterBytes_ && !fired_.exchange(true)) hook_();
  }
  struct Source : platform::ReadableFile {
    Source(MidTransferEnv* env, std::unique_ptr<platform::ReadableFile> real) : env(env), real(std::move(real)) {}
    Status Read(void* buf, std::size_t capacity, std::size_t* got) override {
      Status s = real->Read(buf, capacity, got);
      env->Passed(*got);
      return s;
    }
    Status Seek(std::uint64_t offset) override { return real->Seek(offset); }
    std::uint64_t Position() const override { return real->Position(); }
    std::uint64_t Size() const override { return real->Size(); }
    const platform::FileInfo& Info() const override { return real->Info(); }
    const std::string& path() const override { return real->path(); }
    MidTransferEnv* env;
    std::unique_ptr<platform::ReadableFile> real;
  };
  struct Target : platform::Replacement {
    Target(MidTransferEnv* env, std::unique_ptr<platform::Replacement> real) : env(env), real(std::move(real)) {}
    Status Append(std::string_view data) override {
      env->Passed(data.size());
      return real->Append(data);
    }
    Status Flush() override { return real->Flush(); }
    Status Commit() override { return real->Commit(); }
    const std::string& path() const override { return real->path(); }
    const std::string& temporaryPath() const override { return real->temporaryPath(); }
    MidTransferEnv* env;
    std::unique_ptr<platform::Replacement> real;
  };

  const std::uint64_t afterBytes_;
  const std::function<void()> hook_;
  std::atomic<std::uint64_t> moved_{0};
  std::atomic<bool> fired_{false};
};

// The user's key, several MiB and an empty file, names with blanks, absolute and relative
// folders: everything arrives byte for byte over one SSH session, the progress counters end at
// the size, and no temporary file stays on either side.
TEST(Sftp, RoundTripsWithTheUsersKeyOverOneSession) {
  struct Row {
    const char* name;
    std::int64_t size;
    std::vector<std::string> cds;  // the file lands in htdocs/sub
    std::string remote;
  } rows[] = {
      {"several MiB, absolute then relative", 5 * 1024 * 1024 + 123, {"CD $ROOT/htdocs", "CD sub"}, "alll.lzh"},
      {"empty file, one absolute path, empty CD", 0, {"CD $ROOT/htdocs/sub", "CD "}, "alll.lzh"},
      {"names with blanks, relative folders only", 70000, {"CD htdocs", "CD \"sub\""}, "my archive.lzh"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir local;
    auto server = Serve(local, {}, [&](const std::string& root) {
      WriteFile(root + "/htdocs/sub/" + row.remote, "the old archive");
    });
    ASSERT_TRUE(server);
    const std::string source = local / "my files/alll.lzh";
    WritePatternFile(source, row.size, 7);
    const std::string back = local / "back/alll again.lzh";
    WriteFile(back, "an old local copy");

    Inet inet{*platform::Env::Default()};
    SetUpInet(inet, *server, "");
    for (const auto& cd : row.cds) {
      EXPECT_EQ(RunCommand(inet, std::regex_replace(cd, std::regex("\\$ROOT"), server->root())), "") << cd;
    }
    EXPECT_EQ(RunCommand(inet, "PUT " + util::QuoteField(source) + " " + util::QuoteField(row.remote)), "");
    EXPECT_EQ(inet.TransferredBytes(), std::uint64_t(row.size));
    EXPECT_EQ(RunCommand(inet, "GET " + util::QuoteField(row.remote) + " " + util::QuoteField(back)), "");
    EXPECT_EQ(inet.TransferredBytes(), std::uint64_t(row.size));
    EXPECT_EQ(inet.TransferSize(), std::uint64_t(row.size));
    EXPECT_EQ(RunCommand(inet, "CLOSE"), "");

    const std::string sent = ReadFile(source);
    EXPECT_TRUE(server->ReadServerFile("htdocs/sub/" + row.remote) == sent);
    EXPECT_TRUE(ReadFile(back) == sent);
    // libcurl takes an empty download on a reused connection for a dead connection and fetches
    // it again on a new one.
    EXPECT_EQ(Logins(*server), row.size == 0 ? 2 : 1) << server->Log();
    EXPECT_NE(server->Log().find("Accepted publickey for " + server->user()), std::string::npos);
    EXPECT_EQ(PartFiles(server->ListServerFolder("htdocs/sub")), std::vector<std::string>{});
    EXPECT_EQ(PartFiles(testing::ListFolder(local / "back")), std::vector<std::string>{});
  }
}

// The login ID and password of the settings, right (several MiB there and back) and wrong (a
// login failure that shows the server's refusal, never the password, and sends nothing).
TEST(Sftp, PasswordLogin) {
  if (::geteuid() != 0) GTEST_SKIP() << kNoPasswordLogin;
  TempDir local;
  auto server = Serve(local, {.userKey = false},
                      [](const std::string& root) { fs::create_directories(root + "/htdocs"); });
  ASSERT_TRUE(server);
  ASSERT_TRUE(server->passwordLogin());
  WritePatternFile(local / "a.lzh", 3 * 1024 * 1024 + 5, 3);

  Inet inet{*platform::Env::Default()};
  SetUpInet(inet, *server, server->password());
  EXPECT_EQ(RunCommand(inet, "CD htdocs"), "");
  EXPECT_EQ(RunCommand(inet, "PUT " + local / "a.lzh" + " a.lzh"), "");
  EXPECT_EQ(RunCommand(inet, "GET a.lzh " + local / "back.lzh"), "");
  EXPECT_TRUE(ReadFile(local / "back.lzh") == ReadFile(local / "a.lzh"));
  EXPECT_NE(server->Log().find("Accepted password for " + server->user()), std::string::npos);

  Inet wrong{*platform::Env::Default()};
  const std::string wrongPassword = "e";  // one letter: hiding it by its text would show
  SetUpInet(wrong, *server, wrongPassword);
  for (const std::string& command : {std::string("CD htdocs"), "PUT " + local / "a.lzh" + " b.lzh"}) {
    const std::string reason = RunCommand(wrong, command);
    EXPECT_EQ(wrong.LastFailureKind(), FailureKind::Login) << reason;
    EXPECT_TRUE(std::regex_search(reason, std::regex("[Aa]uthentication"))) << reason;
    EXPECT_FALSE(std::regex_search(reason, std::regex("\\be\\b"))) << reason;
  }
  EXPECT_FALSE(server->ServerFileExists("htdocs/b.lzh"));
  EXPECT_EQ(PartFiles(server->ListServerFolder("htdocs")), std::vector<std::string>{});
}

// With SSH_AUTH_SOCK set, the agent's keys are offered: a key that only the agent holds logs in.
TEST(Sftp, LoginWithTheAgentsKey) {
  TempDir local;
  auto server = Serve(local, {.userKey = false},
                      [](const std::string& root) { WriteFile(root + "/a.lzh", "remote archive"); });
  ASSERT_TRUE(server);
  const std::string socket = local / "agent.sock";
  pid_t agent = testing::SpawnServer({"/usr/bin/ssh-agent", "-D", "-a", socket}, local / "agent.log");
  ASSERT_TRUE(testing::WaitUntilReady(&agent, [&] { return fs::exists(socket); }, std::chrono::seconds(10)))
      << ReadFile(local / "agent.log");
  ::setenv("SSH_AUTH_SOCK", socket.c_str(), 1);  // no other thread runs now
  EXPECT_EQ(testing::RunTool({"/usr/bin/ssh-add", server->clientKey()}, local / "agent.log"), 0)
      << ReadFile(local / "agent.log");

  Inet inet{*platform::Env::Default()};
  SetUpInet(inet, *server, "");
  EXPECT_EQ(RunCommand(inet, "GET a.lzh " + local / "back.lzh"), "");
  EXPECT_EQ(ReadFile(local / "back.lzh"), "remote archive");
  EXPECT_NE(server->Log().find("Accepted publickey for " + server->user()), std::string::npos);
  ::unsetenv("SSH_AUTH_SOCK");
  testing::StopGroup(agent);
}

// Each row: one failing command between a server and a local side that hold old copies, with
// the user's key (and a one-letter password that the key makes unneeded: hiding it by its text
// would show). Every reason must say what failed in libcurl's, libssh2's or the system's words,
// never show the password or a temporary name; afterwards the old copies are whole, no
// temporary file is left on either side, and the next command runs.
TEST(Sftp, FailuresAreRecordedAndLeaveNoHalfFiles) {
  constexpr const char* kPassword = "e";
  enum class Fault { None, KillMidTransfer, StallMidTransfer, CancelMidTransfer };
  struct Row {
    const char* name;
    Fault fault = Fault::None;
    bool serverDown = false;
    bool readOnlyFolder = false;  // htdocs may be read but not written
    std::string server = "sftp://$SERVER";
    std::string command;  // $SRC: a 16 MiB local file, $DST: the local copy to replace, $ROOT
    FailureKind kind;
    std::string reason;   // a regular expression for the whole reason
    std::string next;     // must return; $OTHER: a fresh local name
    bool nextSucceeds;
  } rows[] = {
      {.name = "missing folder", .command = "CD $ROOT/nothere", .kind = FailureKind::ServerFolder,
       .reason = "Could not open directory for reading: No such file or directory",
       .next = "GET a.lzh $OTHER", .nextSucceeds = true},
      {.name = "missing folder, relative", .command = "CD nothere", .kind = FailureKind::ServerFolder,
       .reason = "Could not open directory for reading: No such file or directory", .next = "CLOSE",
       .nextSucceeds = true},
      {.name = "a file, not a folder", .command = "CD $ROOT/htdocs/a.lzh", .kind = FailureKind::ServerFolder,
       .reason = "Could not open directory for reading: .+", .next = "CLOSE", .nextSucceeds = true},
      {.name = "missing folder in the remote name", .command = "PUT $SRC nothere/a.lzh",
       .kind = FailureKind::ServerFolder, .reason = "Upload failed: No such file or directory.*",
       .next = "GET a.lzh $OTHER", .nextSucceeds = true},
      {.name = "missing remote file", .command = "GET nofile.lzh $DST", .kind = FailureKind::ServerFile,
       .reason = "Could not open remote file for reading: No such file or directory", .next = "CLOSE",
       .nextSucceeds = true},
      {.name = "missing local file", .command = "PUT /no/such/file.lzh a.lzh",
       .kind = FailureKind::LocalFile, .reason = "cannot open /no/such/file\\.lzh: No such file or directory",
       .next = "CLOSE", .nextSucceeds = true},
      {.name = "missing local folder", .command = "GET a.lzh /no/such/dir/a.lzh",
       .kind = FailureKind::LocalFile,
       .reason = "cannot create a file beside /no/such/dir/a\\.lzh: No such file or directory",
       .next = "CLOSE", .nextSucceeds = true},
      {.name = "server not running", .serverDown = true, .command = "PUT $SRC a.lzh",
       .kind = FailureKind::Connect,
       .reason = "Failed to connect to 127\\.0\\.0\\.1 port [0-9]+ after [0-9]+ ms: Couldn't connect to server",
       .next = "CD $ROOT/htdocs", .nextSucceeds = false},
      {.name = "empty server field", .server = "", .command = "CD $ROOT/htdocs", .kind = FailureKind::Settings,
       .reason = "no server name given", .next = "CLOSE", .nextSucceeds = false},
      {.name = "login written into the server field", .server = "sftp://tessaly:e@$SERVER",
       .command = "CD $ROOT/htdocs", .kind = FailureKind::Settings,
       .reason = "the server address \"sftp://\\.\\.\\.@127\\.0\\.0\\.1:[0-9]+\" holds a login; give the "
                 "login ID and password in their own fields",
       .next = "CLOSE", .nextSucceeds = false},
      {.name = "a port that is no port", .server = "sftp://127.0.0.1:70000", .command = "CD $ROOT/htdocs",
       .kind = FailureKind::Settings, .reason = "no usable host name and port in \"sftp://127\\.0\\.0\\.1:70000\"",
       .next = "CLOSE", .nextSucceeds = false},
      {.name = "upload refused", .readOnlyFolder = true, .command = "PUT $SRC a.lzh",
       .kind = FailureKind::Transfer, .reason = "Upload failed: Permission denied.*",
       .next = "GET a.lzh $OTHER", .nextSucceeds = true},
      {.name = "server dies in a download", .fault = Fault::KillMidTransfer, .command = "GET big.lzh $DST",
       .kind = FailureKind::Transfer, .reason = ".+", .next = "CD $ROOT/htdocs", .nextSucceeds = true},
      {.name = "server dies in an upload", .fault = Fault::KillMidTransfer, .command = "PUT $SRC a.lzh",
       .kind = FailureKind::Transfer, .reason = ".+", .next = "CD $ROOT/htdocs", .nextSucceeds = true},
      {.name = "download stalls", .fault = Fault::StallMidTransfer, .command = "GET big.lzh $DST",
       .kind = FailureKind::Transfer, .reason = "stalled: no data moved for 2 s", .next = "CD $ROOT/htdocs",
       .nextSucceeds = true},
      {.name = "upload stalls", .fault = Fault::StallMidTransfer, .command = "PUT $SRC a.lzh",
       .kind = FailureKind::Transfer, .reason = "stalled: no data moved for 2 s|timed out \\(.*\\)",
       .next = "CD $ROOT/htdocs", .nextSucceeds = true},
      {.name = "download cancelled", .fault = Fault::CancelMidTransfer, .command = "GET big.lzh $DST",
       .kind = FailureKind::Cancelled, .reason = "cancelled", .next = "CD $ROOT/htdocs", .nextSucceeds = true},
      {.name = "upload cancelled", .fault = Fault::CancelMidTransfer, .command = "PUT $SRC a.lzh",
       .kind = FailureKind::Cancelled, .reason = "cancelled", .next = "CD $ROOT/htdocs", .nextSucceeds = true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir local;
    auto server = Serve(local, {}, [](const std::string& root) {
      WriteFile(root + "/htdocs/a.lzh", "old remote");
      WritePatternFile(root + "/htdocs/big.lzh", kBig, 3);
    });
    ASSERT_TRUE(server);
    if (row.readOnlyFolder) server->MakeReadOnly("htdocs");
    const std::string src = local / "src.lzh", dst = local / "dst/a.lzh";
    WritePatternFile(src, kBig, 5);
    WriteFile(dst, "old local");
    auto expand = [&](std::string text) {
      text = std::regex_replace(text, std::regex("\\$SRC"), src);
      text = std::regex_replace(text, std::regex("\\$OTHER"), local / "other.lzh");
      text = std::regex_replace(text, std::regex("\\$SERVER"), server->hostPort());
      text = std::regex_replace(text, std::regex("\\$ROOT"), server->root());
      return std::regex_replace(text, std::regex("\\$DST"), dst);
    };

    Inet* running = nullptr;
    MidTransferEnv env(1 << 20, [&] {
      if (row.fault == Fault::KillMidTransfer) server->KillSessions();
      if (row.fault == Fault::StallMidTransfer) server->PauseSessions();
      if (row.fault == Fault::CancelMidTransfer) running->Cancel();
    });
    Inet inet{row.fault == Fault::None ? *platform::Env::Default() : env};
    running = &inet;
    SetUpInet(inet, *server, kPassword);
    EXPECT_EQ(RunCommand(inet, "CD " + server->root() + "/htdocs"), "");
    inet.URL = expand(row.server);
    if (row.serverDown) server->Stop();
    const std::string reason = RunCommand(inet, expand(row.command));
    EXPECT_TRUE(std::regex_match(reason, std::regex(expand(row.reason)))) << reason;
    EXPECT_EQ(inet.LastFailureKind(), row.kind) << reason;
    EXPECT_FALSE(std::regex_search(reason, std::regex("\\be\\b"))) << reason;  // the password
    EXPECT_EQ(reason.find(".tessaly-"), std::string::npos) << reason;
    // The stalled session, which the control has left, may end; the control's newer one (the
    // tidying after the failure) goes on.
    if (row.fault == Fault::StallMidTransfer) server->ResumeSessions();
    const std::string nextReason = RunCommand(inet, expand(row.next));
    EXPECT_EQ(nextReason == "", row.nextSucceeds) << row.next << ": " << nextReason;

    EXPECT_EQ(ReadFile(dst), "old local");
    EXPECT_EQ(PartFiles(testing::ListFolder(local / "dst")), std::vector<std::string>{});
    EXPECT_EQ(PartFiles(testing::ListFolder(local.path())), std::vector<std::string>{});
    EXPECT_EQ(server->ReadServerFile("htdocs/a.lzh"), "old remote");
    if (!row.serverDown) {  // the upload's temporary file is gone
      EXPECT_EQ(PartFiles(server->ListServerFolder("htdocs")), std::vector<std::string>{});
    }
  }
}

// `text` as a regular expression that matches just it.
std::string Literally(const std::string& text) {
  return std::regex_replace(text, std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&");
}

// The mode bits of `path` (07777), or -1.
int ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// A key the server does not have: "ssh-ed25519 AAAA...".
std::string OtherKeyLine(const TempDir& dir) {
  std::string error;
  EXPECT_TRUE(SshdServer::MakeKeyPair(dir / "other_key", "ed25519", &error)) << error;
  std::istringstream in(ReadFile(dir / "other_key.pub"));
  std::string type, key;
  in >> type >> key;
  return type + " " + key;
}

// A server whose key neither known-hosts file holds: the user is asked, on the thread that
// polls, with the server's name and the key's fingerprint as OpenSSH shows it (ssh-keygen is
// the oracle). Yes records the key in the program's own file (0600, in a 0700 folder), the
// command goes on, and the next run asks nothing; a later change of the key is refused. No ends
// the command before anything is sent.
TEST(Sftp, AnUnknownHostKeyIsPutToTheUser) {
  struct Row {
    const char* name;
    MsgAnswer answer;
    std::string ownFileBefore;  // "": none
  } rows[] = {
      {"Yes", MsgAnswer::Yes, ""},
      {"Yes, beside the key of another server", MsgAnswer::Yes, "example.org ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHvvdm9ZpXb7E1tg6v5zYpnL3Z2dXGPh9Ss3lrmrC5WB"},
      {"No", MsgAnswer::No, ""},
  };
  for (const auto& row : rows) {
    const MsgAnswer answer = row.answer;
    const bool yes = answer == MsgAnswer::Yes;
    SCOPED_TRACE(row.name);
    TempDir local;
    auto server = Serve(local, {.knownHost = false},
                        [](const std::string& root) { WriteFile(root + "/htdocs/a.lzh", "old remote"); });
    ASSERT_TRUE(server);
    if (!row.ownFileBefore.empty()) WriteFile(kOwnKnownHosts, row.ownFileBefore);  // no line end
    WriteFile(local / "new.lzh", "the new archive");

    Inet inet{*platform::Env::Default()};
    SetUpInet(inet, *server, "");
    testing::ScriptedUi ui;
    ui.AnswerNext(answer);
    const std::string reason = RunCommand(inet, "PUT " + local / "new.lzh" + " " + server->root() + "/htdocs/a.lzh", &ui);
    ASSERT_EQ(ui.messages().size(), 1u);
    const testing::ShownMessage& asked = ui.messages()[0];
    EXPECT_EQ(asked.buttons, platform::MsgButtons::YesNo);
    EXPECT_EQ(asked.icon, platform::MsgIcon::Question);
    const std::string name = "[127.0.0.1]:" + std::to_string(server->port());
    EXPECT_NE(asked.text.find(name), std::string::npos) << asked.text;
    EXPECT_NE(asked.text.find("ED25519 key fingerprint is " + server->hostKeyFingerprint()), std::string::npos)
        << asked.text;
    EXPECT_FALSE(fs::exists(kUserKnownHosts));  // the user's own file is only read
    if (!yes) {
      EXPECT_EQ(inet.LastFailureKind(), FailureKind::HostKey) << reason;
      EXPECT_EQ(reason, "the host key of " + name + " (ED25519 key " + server->hostKeyFingerprint() +
                            ") was not accepted; nothing was sent");
      EXPECT_EQ(Logins(*server), 0) << server->Log();
      EXPECT_EQ(server->ListServerFolder("htdocs"), std::vector<std::string>{"a.lzh"});
      EXPECT_EQ(server->ReadServerFile("htdocs/a.lzh"), "old remote");
      EXPECT_EQ(fs::exists(kOwnKnownHosts), !row.ownFileBefore.empty());
      continue;
    }
    EXPECT_EQ(reason, "");
    EXPECT_EQ(server->ReadServerFile("htdocs/a.lzh"), "the new archive");
    const std::string kept = row.ownFileBefore.empty() ? "" : row.ownFileBefore + "\n";
    EXPECT_EQ(ReadFile(kOwnKnownHosts), kept + server->KnownHostsLine() + "\n");
    if (row.ownFileBefore.empty()) {
      EXPECT_EQ(ModeOf(kOwnKnownHosts), 0600);
    }
    EXPECT_EQ(ModeOf(fs::path(kOwnKnownHosts).parent_path()), 0700);

    // Another run, another control: the key is known.
    Inet next{*platform::Env::Default()};
    SetUpInet(next, *server, "");
    testing::ScriptedUi quiet;
    EXPECT_EQ(RunCommand(next, "GET " + server->root() + "/htdocs/a.lzh " + local / "back.lzh", &quiet), "");
    EXPECT_EQ(quiet.messages().size(), 0u);
    EXPECT_EQ(ReadFile(local / "back.lzh"), "the new archive");

    // The same address with another key: refused, and nothing asked.
    const int port = server->port();
    SshdOptions again;
    again.root = server->root();
    again.port = port;
    server.reset();
    auto other = StartServer(again);
    ASSERT_TRUE(other);
    Inet later{*platform::Env::Default()};
    SetUpInet(later, *other, "");
    const std::string refused = RunCommand(later, "PUT " + local / "new.lzh" + " " + other->root() + "/htdocs/b.lzh", &quiet);
    EXPECT_EQ(later.LastFailureKind(), FailureKind::HostKey) << refused;
    EXPECT_NE(refused.find("the host key of " + name + " has changed"), std::string::npos) << refused;
    EXPECT_NE(refused.find("ssh-keygen -R \"" + name + "\" -f " + kOwnKnownHosts), std::string::npos) << refused;
    EXPECT_EQ(quiet.messages().size(), 0u);
    EXPECT_EQ(Logins(*other), 0);
    EXPECT_FALSE(other->ServerFileExists("htdocs/b.lzh"));
  }
}

// A known-hosts entry for the server with another key is a changed key, whichever file holds
// it and whether its host name is hashed: refused with a reason that says so, names the server
// and the file and how to remove the entry; nothing is asked, sent, or written.
TEST(Sftp, AChangedHostKeyIsRefused) {
  struct Row {
    const char* name;
    std::string file;
    bool hashed;
    std::string before = "";  // lines ahead of the entries
  } rows[] = {
      {"in ~/.ssh/known_hosts", kUserKnownHosts, false},
      {"in ~/.ssh/known_hosts, host name hashed", kUserKnownHosts, true},
      {"in the program's own file", kOwnKnownHosts, false},
      // libssh2 stops reading a file at the first line it cannot parse.
      {"after lines libssh2 cannot read", kUserKnownHosts, false,
       "@cert-authority *.example.org ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHvvdm9ZpXb7E1tg6v5zYpnL3Z2dXGPh9Ss3lrmrC5WB\r\n"
       "security.example.org sk-ssh-ed25519@openssh.com AAAAGnNrLXNzaC1lZDI1NTE5QG9wZW5zc2guY29tAAAAIA==\n"
       "broken line\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir local;
    auto server = Serve(local, {.knownHost = false},
                        [](const std::string& root) { WriteFile(root + "/htdocs/a.lzh", "old remote"); });
    ASSERT_TRUE(server);
    const std::string name = "[127.0.0.1]:" + std::to_string(server->port());
    WriteFile(row.file, row.before + "# another server\nexample.org " + OtherKeyLine(local) + "\n" + name +
                            " " + OtherKeyLine(local) + "\n");
    if (row.hashed) {
      ASSERT_EQ(testing::RunTool({"/usr/bin/ssh-keygen", "-H", "-f", row.file}, local / "keygen.log"), 0)
          << ReadFile(local / "keygen.log");
      fs::remove(row.file + ".old");
      ASSERT_EQ(ReadFile(row.file).find("127.0.0.1"), std::string::npos);
    }
    const std::string held = ReadFile(row.file);
    WriteFile(local / "new.lzh", "the new archive");

    Inet inet{*platform::Env::Default()};
    SetUpInet(inet, *server, "");
    testing::ScriptedUi ui;
    const std::string reason = RunCommand(inet, "PUT " + local / "new.lzh" + " " + server->root() + "/htdocs/a.lzh", &ui);
    EXPECT_EQ(inet.LastFailureKind(), FailureKind::HostKey) << reason;
    const std::string file = Literally(row.file), host = Literally(name);
    EXPECT_TRUE(std::regex_match(
        reason, std::regex("the host key of " + host + " has changed: the server sent the ED25519 key " +
                           Literally(server->hostKeyFingerprint()) + ", but " + file +
                           " holds another key for it, .*remove its old entry from " + file +
                           " \\(ssh-keygen -R \"" + host + "\" -f " + file + "\\) and connect again; nothing was sent")))
        << reason;
    EXPECT_EQ(ui.messages().size(), 0u);
    EXPECT_EQ(Logins(*server), 0) << server->Log();
    EXPECT_EQ(server->ListServerFolder("htdocs"), std::vector<std::string>{"a.lzh"});
    EXPECT_EQ(ReadFile(row.file), held);
  }
}

// Cancel while the question waits ends the command at once, with nothing sent.
TEST(Sftp, CancelWhileTheHostKeyQuestionWaits) {
  TempDir local;
  auto server = Serve(local, {.knownHost = false},
                      [](const std::string& root) { fs::create_directories(root + "/htdocs"); });
  ASSERT_TRUE(server);
  WriteFile(local / "new.lzh", "the new archive");

  Inet inet{*platform::Env::Default()};
  SetUpInet(inet, *server, "");
  inet.Execute("", "PUT " + local / "new.lzh" + " " + server->root() + "/htdocs/a.lzh");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!inet.PendingHostKeyQuestion() && std::chrono::steady_clock::now() < deadline) inet.WaitForEnd(50);
  ASSERT_TRUE(inet.PendingHostKeyQuestion());
  EXPECT_TRUE(inet.StillExecuting());
  inet.Cancel();
  EXPECT_TRUE(inet.WaitForEnd(5000));
  EXPECT_EQ(inet.LastFailureKind(), FailureKind::Cancelled);
  EXPECT_FALSE(inet.PendingHostKeyQuestion());
  EXPECT_EQ(Logins(*server), 0);
  EXPECT_EQ(server->ListServerFolder("htdocs"), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(kOwnKnownHosts));
}

// What happens to the names in one folder, in order: "+name" for a name that appears (a new
// file, a link, a rename's target), "-name" for one that goes.
class FolderEvents {
 public:
  explicit FolderEvents(const std::string& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO);
  }
  ~FolderEvents() { ::close(fd_); }
  std::vector<std::string> Take() {
    std::vector<std::string> events;
    alignas(inotify_event) char buf[64 * 1024];
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
      for (char* p = buf; p < buf + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        const bool appears = (e->mask & (IN_CREATE | IN_MOVED_TO)) != 0;
        if (e->len) events.push_back((appears ? "+" : "-") + std::string(e->name));
        p += sizeof(inotify_event) + e->len;
      }
    }
    return events;
  }

 private:
  int fd_;
};

// An upload onto an archive the server holds (OpenSSH renames onto no existing name): the old
// archive steps aside under a name of its own, the upload takes the name, and only then does
// the old one go. A first upload takes the name at once.
TEST(Sftp, AReUploadMovesTheOldArchiveAsideFirst) {
  const std::string part = "a\\.lzh\\.tessaly-[a-z0-9]{6}\\.part", old = "a\\.lzh\\.tessaly-[a-z0-9]{6}\\.old";
  struct Row {
    const char* name;
    bool oldArchive;
    std::string events;  // a regular expression over the folder's events, joined by blanks
  } rows[] = {
      {"over an existing archive", true,
       "\\+(" + part + ") \\+(" + old + ") -a\\.lzh \\+a\\.lzh -\\1 -\\2"},
      {"a first upload", false, "\\+(" + part + ") \\+a\\.lzh -\\1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir local;
    auto server = Serve(local, {}, [&](const std::string& root) {
      fs::create_directories(root + "/htdocs");
      if (row.oldArchive) WriteFile(root + "/htdocs/a.lzh", "old remote");
    });
    ASSERT_TRUE(server);
    WritePatternFile(local / "new.lzh", 2 << 20, 4);

    Inet inet{*platform::Env::Default()};
    SetUpInet(inet, *server, "");
    EXPECT_EQ(RunCommand(inet, "CD htdocs"), "");
    FolderEvents events(server->root() + "/htdocs");
    EXPECT_EQ(RunCommand(inet, "PUT " + local / "new.lzh" + " a.lzh"), "");
    std::string seen;
    for (const auto& e : events.Take()) seen += (seen.empty() ? "" : " ") + e;
    EXPECT_TRUE(std::regex_match(seen, std::regex(row.events))) << seen;
    EXPECT_EQ(server->ListServerFolder("htdocs"), std::vector<std::string>{"a.lzh"});
    EXPECT_TRUE(server->ReadServerFile("htdocs/a.lzh") == ReadFile(local / "new.lzh"));
  }
}

// A PUT of a file still being written (the archive sent while it is packed) over SFTP, onto an
// existing archive: what arrives is exactly what was written, and a writer that fails or a
// cancel while the PUT waits for the writer leaves the old archive alone and no temporary file.
TEST(Sftp, PutOfAFileBeingWrittenSendsExactlyWhatWasWritten) {
  using End = testing::WriterEnd;
  for (const testing::WriterEndRow& row : testing::kWriterEnds) {
    SCOPED_TRACE(row.name);
    TempDir local;
    auto server = Serve(local, {}, [&](const std::string& root) { WriteFile(root + "/htdocs/a.lzh", "old remote"); });
    ASSERT_TRUE(server);
    platform::Env& env = *platform::Env::Default();
    const std::string path = local / "a.lzh";
    auto growing = std::make_shared<platform::GrowingFile>();
    std::unique_ptr<platform::Replacement> replacement = testing::PublishingWriter(env, path, growing);
    ASSERT_TRUE(replacement);
    Inet inet{env};
    SetUpInet(inet, *server, "");
    EXPECT_EQ(RunCommand(inet, "CD htdocs"), "");
    inet.PutSource = growing;
    inet.Execute("", "PUT " + path + " a.lzh");
    bool appended = false;
    const std::string written =
        testing::AppendUnevenChunks(*replacement, 30, 10, std::chrono::milliseconds(2500), &appended);
    ASSERT_TRUE(appended);
    const std::string diskFull = "cannot write " + path + ": No space left on device";
    ASSERT_TRUE(testing::EndWriter(row.end, replacement, *growing, diskFull));
    if (row.end == End::Cancel) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      inet.Cancel();
    }
    while (!inet.WaitForEnd(100)) {
    }
    EXPECT_EQ(inet.LastCommandSucceeded(), row.end == End::Finish) << inet.LastError();
    if (row.end == End::Cancel) {
      EXPECT_EQ(inet.LastFailureKind(), FailureKind::Cancelled) << inet.LastError();
    }
    EXPECT_EQ(server->ListServerFolder("htdocs"), std::vector<std::string>{"a.lzh"});
    EXPECT_TRUE(server->ReadServerFile("htdocs/a.lzh") == (row.end == End::Finish ? written : "old remote"));
  }
}

// The run's check of a download (VerifyDownload) sees the complete file beside the target; a
// refusal keeps the old local file.
TEST(Sftp, ADownloadReplacesTheLocalFileOnlyWhenTheCheckAcceptsIt) {
  TempDir local;
  auto server = Serve(local, {}, [](const std::string& root) { WritePatternFile(root + "/a.lzh", 300000, 9); });
  ASSERT_TRUE(server);
  for (const bool accept : {false, true}) {
    SCOPED_TRACE(accept ? "accepted" : "refused");
    const std::string dst = local / "dst/a.lzh";
    WriteFile(dst, "old local");
    Inet inet{*platform::Env::Default()};
    SetUpInet(inet, *server, "");
    std::vector<std::string> checked;
    inet.VerifyDownload = [&](const std::string& path) {
      checked.push_back(path);
      EXPECT_EQ(ReadFile(path), server->ReadServerFile("a.lzh"));
      return accept ? Status::Ok() : Status::Error("broken archive: " + path);
    };
    const std::string reason = RunCommand(inet, "GET a.lzh " + dst);
    ASSERT_EQ(checked.size(), 1u);
    EXPECT_EQ(fs::path(checked[0]).parent_path(), fs::path(dst).parent_path());
    if (accept) {
      EXPECT_EQ(reason, "");
      EXPECT_TRUE(ReadFile(dst) == server->ReadServerFile("a.lzh"));
    } else {
      EXPECT_EQ(reason, "broken archive: " + dst);
      EXPECT_EQ(inet.LastFailureKind(), FailureKind::Transfer);
      EXPECT_EQ(ReadFile(dst), "old local");
    }
    EXPECT_EQ(testing::ListFolder(local / "dst"), std::vector<std::string>{"a.lzh"});
  }
}

// A listener on 127.0.0.1 that answers each connection with `behave` (given the socket), on a
// thread of its own, until it goes.
class FakeServer {
 public:
  explicit FakeServer(std::function<void(int)> behave) : behave_(std::move(behave)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 50) != 1) continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        behave_(client);
        ::close(client);
      }
    });
  }
  ~FakeServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }
  bool stopping() const { return stop_; }

 private:
  std::function<void(int)> behave_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Reads what arrives on `fd` for up to `ms`; stops early once `enough` bytes came.
std::string Receive(int fd, int ms, size_t enough) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (got.size() < enough && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) != 1) continue;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, n);
  }
  return got;
}

// Servers that are not SSH servers, or stop being one half way: each command fails to connect
// with a reason, within the time-outs, and nothing changes on the local side.
TEST(Sftp, ServersThatSpeakNoSshFailToConnect) {
  struct Row {
    const char* name;
    std::function<void(int)> behave;
    std::string reason;  // a regular expression the reason must contain
  } rows[] = {
      {"a garbage banner",
       [](int fd) {
         const std::string garbage = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n<html>\x01\x02\xff</html>\r\n";
         (void)::send(fd, garbage.data(), garbage.size(), MSG_NOSIGNAL);
         Receive(fd, 500, 1 << 20);
       },
       "banner|SSH"},
      {"closes during the key exchange",
       [](int fd) {
         const std::string banner = "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n";
         (void)::send(fd, banner.data(), banner.size(), MSG_NOSIGNAL);
         Receive(fd, 2000, 200);  // the client's banner and the start of its key exchange
       },
       "ssh|SSH|key exchange"},
      // The configured connect time-out (2 s) ends the wait, in libcurl's words.
      {"says nothing", [](int fd) { Receive(fd, 4000, 1 << 20); }, "timed out after 2[0-9]{3} milli"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ResetHome();
    TempDir local;
    FakeServer fake(row.behave);
    const std::string dst = local / "dst/a.lzh";
    WriteFile(dst, "old local");
    WriteFile(local / "src.lzh", "new archive");
    for (const std::string& command : {"GET a.lzh " + dst, "PUT " + local / "src.lzh" + " a.lzh", std::string("CD /")}) {
      Inet inet{*platform::Env::Default()};
      SetUpConnection(inet, "sftp://127.0.0.1:" + std::to_string(fake.port()), "user", "e");
      inet.ConnectTimeoutSeconds = 2;
      inet.ReplyTimeoutSeconds = 2;
      inet.StallTimeoutSeconds = 2;
      testing::ScriptedUi ui;
      const std::string reason = RunCommand(inet, command, &ui);
      EXPECT_EQ(inet.LastFailureKind(), FailureKind::Connect) << command << ": " << reason;
      EXPECT_TRUE(std::regex_search(reason, std::regex(row.reason))) << command << ": " << reason;
      EXPECT_FALSE(std::regex_search(reason, std::regex("\\be\\b"))) << reason;
      EXPECT_EQ(ui.messages().size(), 0u);
    }
    EXPECT_EQ(ReadFile(dst), "old local");
    EXPECT_EQ(testing::ListFolder(local / "dst"), std::vector<std::string>{"a.lzh"});
    EXPECT_FALSE(fs::exists(kOwnKnownHosts));
  }
}

}  // namespace
}  // namespace tessaly::ftp
