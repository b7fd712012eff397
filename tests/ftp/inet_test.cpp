// The transfer control against a real pyftpdlib server on 127.0.0.1.
#include "ftp/inet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "ftp/ftp_runner.h"
#include "ftp_server.h"
#include "scripted_ui.h"
#include "temp_dir.h"

namespace tessaly::ftp {
namespace {

// libcurl is set up before main() and so before any thread, as the program does.
[[maybe_unused]] const bool kCurlReady = (GlobalInit(), true);

using testing::FtpFault;
using testing::FtpServer;
using testing::FtpServerOptions;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using testing::WritePatternFile;

std::unique_ptr<FtpServer> StartServer(FtpServerOptions options = {}) {
  std::string error;
  auto server = FtpServer::StartPlain(options, &error);
  EXPECT_TRUE(server) << error;
  return server;
}

// An Inet set up as the runs do, with short time-outs so that dead servers end tests quickly.
void SetUpInet(Inet& inet, const FtpServer& server, const std::string& password = "") {
  SetUpConnection(inet, server.hostPort(), server.options().user,
                  password.empty() ? server.options().password : password);
  inet.ConnectTimeoutSeconds = 3;
  inet.StallTimeoutSeconds = 2;
  inet.ReplyTimeoutSeconds = 3;
}

// Runs `command` through RunFtpCommand and returns "" on success, else the recorded reason.
std::string RunCommand(Inet& inet, const std::string& command) {
  testing::ScriptedUi ui;
  RunFtpCommand(inet, ui, command);
  EXPECT_FALSE(inet.StillExecuting()) << command;
  if (inet.LastCommandSucceeded()) {
    EXPECT_EQ(inet.LastError(), "") << command;
    return "";
  }
  EXPECT_NE(inet.LastError(), "") << command;
  return inet.LastError();
}

// Names of leftover temporary files in `folder`.
std::vector<std::string> PartFiles(const std::vector<std::string>& names) {
  std::vector<std::string> parts;
  for (const auto& n : names) {
    if (n.find(".part") != std::string::npos) parts.push_back(n);
  }
  return parts;
}

std::vector<std::string> LocalNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    names.push_back(e.path().filename().string());
  }
  return names;
}

TEST(FtpInet, RoundTripsOverOneConnection) {
  struct Row {
    const char* name;
    std::int64_t size;
    std::vector<std::string> cds;  // folder changes before the PUT; the file lands in htdocs/sub
    std::string remote;
  } rows[] = {
      {"several MiB, absolute then relative", 5 * 1024 * 1024 + 123, {"CD /htdocs", "CD sub"},
       "alll.lzh"},
      {"empty file, one absolute path, empty CD", 0, {"CD /htdocs/sub", "CD "}, "alll.lzh"},
      {"names with blanks", 70000, {"CD /htdocs", "CD \"sub\""}, "my archive.lzh"},
      {"relative folders only", 1000, {"CD htdocs", "CD sub"}, "alll.lzh"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir local;
    FtpServerOptions options;
    options.root = local / "server";
    WriteFile(options.root + "/htdocs/sub/" + row.remote, "the old archive");
    auto server = StartServer(options);
    ASSERT_TRUE(server);
    const std::string source = local / "my files/alll.lzh";
    WritePatternFile(source, row.size, 7);
    const std::string back = local / "back/alll again.lzh";
    WriteFile(back, "an old local copy");

    Inet inet;
    SetUpInet(inet, *server);
    for (const auto& cd : row.cds) EXPECT_EQ(RunCommand(inet, cd), "") << cd;
    EXPECT_EQ(RunCommand(inet, "PUT " + QuoteField(source) + " " + QuoteField(row.remote)), "");
    EXPECT_EQ(RunCommand(inet, "GET " + QuoteField(row.remote) + " " + QuoteField(back)), "");
    EXPECT_EQ(RunCommand(inet, "CLOSE"), "");

    const std::string sent = ReadFile(source);
    EXPECT_EQ(static_cast<std::int64_t>(sent.size()), row.size);
    EXPECT_TRUE(server->ReadServerFile("htdocs/sub/" + row.remote) == sent);
    EXPECT_TRUE(ReadFile(back) == sent);
    EXPECT_EQ(server->ConnectionCount(), 1) << server->Log();
    EXPECT_NE(server->Log().find("CMD QUIT"), std::string::npos);
    EXPECT_EQ(PartFiles(server->ListServerFolder("htdocs/sub")), std::vector<std::string>{});
    EXPECT_EQ(PartFiles(LocalNames(local / "back")), std::vector<std::string>{});
  }
}

// Each row: one failing command between a server and a local side that hold old copies.
// Afterwards the old copies are whole, no part file is left locally, and the next command runs
// (a failed CD leaves the folder as it was).
TEST(FtpInet, FailuresAreRecordedAndLeaveNoHalfFiles) {
  struct Row {
    const char* name;
    FtpFault fault;
    std::int64_t faultBytes;
    std::string password;  // "" = the right one
    bool serverDown;
    std::string command;   // $SRC: a 4 MiB local file, $DST: the local copy to replace
    std::string reasonPattern;
    std::string next;      // must return; $OTHER: a fresh local name
    bool nextSucceeds;
  } rows[] = {
      {"wrong password", FtpFault::None, 0, "Wr0ng-Pw", false, "CD /htdocs", "530", "PUT $SRC a.lzh", false},
      {"missing folder", FtpFault::None, 0, "", false, "CD /nothere", "550", "GET a.lzh $OTHER", true},
      {"missing remote file", FtpFault::None, 0, "", false, "GET nofile.lzh $DST", "550", "CLOSE", true},
      {"missing local file", FtpFault::None, 0, "", false, "PUT /no/such/file.lzh a.lzh", "cannot read", "CLOSE", true},
      {"missing local folder", FtpFault::None, 0, "", false, "GET a.lzh /no/such/dir/a.lzh", "cannot create", "CLOSE", true},
      {"server not running", FtpFault::None, 0, "", true, "PUT $SRC a.lzh", "connect", "CD /htdocs", false},
      {"download stalls", FtpFault::StallAfterBytes, 1 << 20, "", false, "GET big.lzh $DST", "stalled", "CD /htdocs", false},
      {"upload stalls", FtpFault::StallAfterBytes, 1 << 20, "", false, "PUT $SRC a.lzh", "stalled|timed out", "CD /htdocs", false},
      {"server dies in a download", FtpFault::KillAfterBytes, 1 << 20, "", false, "GET big.lzh $DST", ".", "CD /htdocs", false},
      {"server dies in an upload", FtpFault::KillAfterBytes, 1 << 20, "", false, "PUT $SRC a.lzh", ".", "CD /htdocs", false},
      {"upload truncated by the server", FtpFault::TruncateUploads, 1000, "", false, "PUT $SRC a.lzh", "holds 1000 of", "CD /htdocs", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir local;
    FtpServerOptions options;
    options.root = local / "server";
    options.fault = row.fault;
    options.faultBytes = row.faultBytes;
    WriteFile(options.root + "/htdocs/a.lzh", "old remote");
    WritePatternFile(options.root + "/htdocs/big.lzh", 4 << 20, 3);
    auto server = StartServer(options);
    ASSERT_TRUE(server);
    const std::string src = local / "src.lzh", dst = local / "dst/a.lzh";
    WritePatternFile(src, 4 << 20, 5);
    WriteFile(dst, "old local");
    auto expand = [&](std::string text) {
      text = std::regex_replace(text, std::regex("\\$SRC"), src);
      text = std::regex_replace(text, std::regex("\\$OTHER"), local / "other.lzh");
      return std::regex_replace(text, std::regex("\\$DST"), dst);
    };

    Inet inet;
    SetUpInet(inet, *server, row.password);
    if (row.password.empty()) {
      EXPECT_EQ(RunCommand(inet, "CD /htdocs"), "");
    }
    if (row.serverDown) server->Stop();
    const std::string reason = RunCommand(inet, expand(row.command));
    EXPECT_TRUE(std::regex_search(reason, std::regex(row.reasonPattern))) << reason;
    EXPECT_EQ(reason.find(inet.Password), std::string::npos) << reason;
    EXPECT_EQ(RunCommand(inet, expand(row.next)) == "", row.nextSucceeds) << row.next;

    EXPECT_EQ(ReadFile(dst), "old local");
    EXPECT_EQ(PartFiles(LocalNames(local / "dst")), std::vector<std::string>{});
    EXPECT_EQ(server->ReadServerFile("htdocs/a.lzh"), "old remote");
    if (row.fault == FtpFault::TruncateUploads) {  // the server answered: its part file is gone
      EXPECT_EQ(PartFiles(server->ListServerFolder("htdocs")), std::vector<std::string>{});
    }
  }
}

// Servers with quirks still take an upload: one that will not rename onto an existing name gets
// delete-then-rename; a plain server without SIZE has only its 226 to confirm the upload.
TEST(FtpInet, QuirkyServersStillTakeAnUpload) {
  const struct {
    FtpFault fault;
    std::vector<std::string> logLines;
  } rows[] = {
      {FtpFault::RefuseRenameOntoExisting, {"REFUSE_RNTO", "CMD DELE a.lzh"}},
      {FtpFault::RefuseSize, {"REFUSE_SIZE"}},
  };
  for (const auto& row : rows) {
    TempDir local;
    FtpServerOptions options;
    options.root = local / "server";
    options.fault = row.fault;
    WriteFile(options.root + "/a.lzh", "old remote");
    auto server = StartServer(options);
    ASSERT_TRUE(server);
    WriteFile(local / "new.lzh", "the new archive");

    Inet inet;
    SetUpInet(inet, *server);
    EXPECT_EQ(RunCommand(inet, "PUT " + local / "new.lzh" + " a.lzh"), "") << row.logLines[0];
    EXPECT_EQ(server->ReadServerFile("a.lzh"), "the new archive") << row.logLines[0];
    for (const auto& line : row.logLines) EXPECT_NE(server->Log().find(line), std::string::npos) << line;
    EXPECT_EQ(server->ListServerFolder(""), std::vector<std::string>{"a.lzh"}) << row.logLines[0];
  }
}

// A server that takes the connection and never greets is a failure with a reason after the
// time-out, not a hang; the control is free for the next command.
TEST(FtpInet, SilentServerTimesOut) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);  // the kernel completes the handshake; nobody answers
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

  Inet inet;
  SetUpConnection(inet, "127.0.0.1:" + std::to_string(ntohs(address.sin_port)), "user", "pw");
  inet.ConnectTimeoutSeconds = 2;
  inet.ReplyTimeoutSeconds = 2;
  const auto started = std::chrono::steady_clock::now();
  const std::string reason = RunCommand(inet, "CD /htdocs");
  const auto took = std::chrono::steady_clock::now() - started;
  ::close(listener);
  EXPECT_NE(reason.find("CD /htdocs"), std::string::npos) << reason;
  EXPECT_NE(reason.find("imeout"), std::string::npos) << reason;
  EXPECT_LT(took, std::chrono::seconds(30)) << "the configured time-out was not applied";
  EXPECT_FALSE(RunCommand(inet, "CD /htdocs").empty());
}

// A slow server keeps a transfer going long enough to act on it while it runs.
class FtpInetBusy : public ::testing::Test {
 protected:
  void SetUp() override {
    FtpServerOptions options;
    options.root = local_ / "server";
    options.rateLimitBytesPerSecond = 256 * 1024;
    WriteFile(options.root + "/a.lzh", "old remote");
    server_ = StartServer(options);
    ASSERT_TRUE(server_);
    WritePatternFile(local_ / "big.lzh", 1 << 20);
    ftp::SetUpConnection(inet_, server_->hostPort(), "tessaly", "s3cret-Pw");
  }
  void WaitWhileExecuting(Inet& inet) {
    while (inet.StillExecuting()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  TempDir local_;
  std::unique_ptr<FtpServer> server_;
  Inet inet_;
};

TEST_F(FtpInetBusy, CancelEndsTheCommandAndKeepsTheOldArchive) {
  inet_.Execute("", "PUT " + local_ / "big.lzh" + " a.lzh");
  EXPECT_TRUE(inet_.StillExecuting());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  inet_.Cancel();
  WaitWhileExecuting(inet_);
  EXPECT_FALSE(inet_.LastCommandSucceeded());
  EXPECT_NE(inet_.LastError().find("cancelled"), std::string::npos) << inet_.LastError();
  EXPECT_EQ(server_->ReadServerFile("a.lzh"), "old remote");
  EXPECT_EQ(server_->ListServerFolder(""), std::vector<std::string>{"a.lzh"});
}

TEST_F(FtpInetBusy, ASecondCommandWhileOneRunsIsRefused) {
  inet_.Execute("", "GET a.lzh " + local_ / "a.lzh");
  WaitWhileExecuting(inet_);
  inet_.Execute("", "PUT " + local_ / "big.lzh" + " b.lzh");
  inet_.Execute("", "CLOSE");
  EXPECT_FALSE(inet_.LastCommandSucceeded());
  EXPECT_NE(inet_.LastError().find("still running"), std::string::npos) << inet_.LastError();
  EXPECT_TRUE(inet_.StillExecuting());  // the PUT goes on
  WaitWhileExecuting(inet_);
  EXPECT_TRUE(inet_.LastCommandSucceeded()) << inet_.LastError();
  EXPECT_EQ(server_->ReadServerFile("b.lzh"), ReadFile(local_ / "big.lzh"));
  EXPECT_EQ(server_->ConnectionCount(), 1);  // the refused CLOSE closed nothing
}

TEST_F(FtpInetBusy, DestroyingTheControlMidTransferCancelsIt) {
  {
    Inet inet;
    SetUpConnection(inet, server_->hostPort(), "tessaly", "s3cret-Pw");
    inet.Execute("", "PUT " + local_ / "big.lzh" + " a.lzh");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_EQ(server_->ReadServerFile("a.lzh"), "old remote");
}

}  // namespace
}  // namespace tessaly::ftp

