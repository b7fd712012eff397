// The transfer control against a real pyftpdlib server on 127.0.0.1.
#include "platform/env.h"
#include "ftp/inet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <thread>

#include "command_runs.h"
#include "ftp/ftp_runner.h"
#include "util/fields.h"
#include "platform/env.h"
#include "growing_writer.h"
#include "platform/growing_file.h"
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

// Caps the size of files this process writes (RLIMIT_FSIZE) while it lives, so that a write
// fails as on a full disk; 0 changes nothing. The pyftpdlib server, started before, is not
// affected.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::int64_t bytes) : active_(bytes > 0) {
    if (!active_) return;
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead of ending the process
    rlimit limit = saved_;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    if (active_) ::setrlimit(RLIMIT_FSIZE, &saved_);
  }

 private:
  bool active_;
  rlimit saved_{};
};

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

    Inet inet{*tessaly::platform::Env::Default()};
    SetUpInet(inet, *server);
    for (const auto& cd : row.cds) EXPECT_EQ(RunCommand(inet, cd), "") << cd;
    EXPECT_EQ(RunCommand(inet, "PUT " + util::QuoteField(source) + " " + util::QuoteField(row.remote)), "");
    EXPECT_EQ(RunCommand(inet, "GET " + util::QuoteField(row.remote) + " " + util::QuoteField(back)), "");
    EXPECT_EQ(RunCommand(inet, "CLOSE"), "");

    const std::string sent = ReadFile(source);
    EXPECT_EQ(static_cast<std::int64_t>(sent.size()), row.size);
    EXPECT_TRUE(server->ReadServerFile("htdocs/sub/" + row.remote) == sent);
    EXPECT_TRUE(ReadFile(back) == sent);
    EXPECT_EQ(server->ConnectionCount(), 1) << server->Log();
    EXPECT_NE(server->Log().find("CMD QUIT"), std::string::npos);
    EXPECT_EQ(PartFiles(server->ListServerFolder("htdocs/sub")), std::vector<std::string>{});
    EXPECT_EQ(PartFiles(testing::ListFolder(local / "back")), std::vector<std::string>{});
  }
}

// Each row: one failing command between a server and a local side that hold old copies. The
// password is one letter, so that hiding it by its text would show: every reason must be the
// server's or the system's words intact, say what failed, and never show the password or a
// temporary name. Afterwards the old copies are whole, no part file is left locally, and the
// next command runs (a failed CD leaves the folder as it was).
TEST(FtpInet, FailuresAreRecordedAndLeaveNoHalfFiles) {
  constexpr const char* kPassword = "e";
  struct Row {
    const char* name;
    FtpFault fault = FtpFault::None;
    std::int64_t faultBytes = 0;
    std::string permissions = "elradfmwMT";
    bool wrongPassword = false;  // the server's account has another password
    bool serverDown = false;
    std::string server = "$SERVER";  // the server field
    std::string command;  // $SRC: a 4 MiB local file, $DST: the local copy to replace, $DSTDIR: its folder
    FailureKind kind;
    std::string reason;   // a regular expression for the whole reason
    std::string next;     // must return; $OTHER: a fresh local name
    bool nextSucceeds;
    std::int64_t localSizeLimit = 0;  // RLIMIT_FSIZE while the command runs (0: none)
  } rows[] = {
      {.name = "wrong password", .wrongPassword = true, .command = "CD /htdocs",
       .kind = FailureKind::Login, .reason = "530 Authentication failed\\.", .next = "PUT $SRC a.lzh",
       .nextSucceeds = false},
      {.name = "wrong password, the server repeats it", .fault = FtpFault::EchoPassword,
       .wrongPassword = true, .command = "CD /htdocs", .kind = FailureKind::Login,
       .reason = "530 Authentication failed\\. \\(you sent \\*\\*\\*\\*\\)", .next = "CLOSE",
       .nextSucceeds = true},
      {.name = "missing folder", .command = "CD /nothere", .kind = FailureKind::ServerFolder,
       .reason = "550 No such file or directory\\.", .next = "GET a.lzh $OTHER", .nextSucceeds = true},
      {.name = "missing folder, the server repeats the password", .fault = FtpFault::EchoPassword,
       .command = "CD /nothere", .kind = FailureKind::ServerFolder,
       .reason = "550 No such file or directory\\. \\(you sent \\*\\*\\*\\*\\)", .next = "CLOSE",
       .nextSucceeds = true},
      {.name = "missing remote file", .command = "GET nofile.lzh $DST", .kind = FailureKind::ServerFile,
       .reason = "550 /htdocs/nofile\\.lzh is not retrievable\\.", .next = "CLOSE", .nextSucceeds = true},
      {.name = "missing local file", .command = "PUT /no/such/file.lzh a.lzh",
       .kind = FailureKind::LocalFile, .reason = "cannot open /no/such/file\\.lzh: No such file or directory",
       .next = "CLOSE", .nextSucceeds = true},
      {.name = "missing local folder", .command = "GET a.lzh /no/such/dir/a.lzh",
       .kind = FailureKind::LocalFile,
       .reason = "cannot create a file beside /no/such/dir/a\\.lzh: No such file or directory",
       .next = "CLOSE", .nextSucceeds = true},
      {.name = "local disk full", .command = "GET big.lzh $DST", .kind = FailureKind::LocalFile,
       .reason = "cannot write $DST: File too large", .next = "CD /htdocs", .nextSucceeds = true,
       .localSizeLimit = 1 << 20},
      {.name = "local target is a folder", .command = "GET a.lzh $DSTDIR", .kind = FailureKind::LocalFile,
       .reason = "cannot replace $DSTDIR: Is a directory", .next = "CLOSE", .nextSucceeds = true},
      {.name = "server not running", .serverDown = true, .command = "PUT $SRC a.lzh",
       .kind = FailureKind::Connect,
       .reason = "Failed to connect to 127\\.0\\.0\\.1 port [0-9]+ after [0-9]+ ms: Couldn't connect to server",
       .next = "CD /htdocs", .nextSucceeds = false},
      {.name = "empty server field", .server = "", .command = "CD /htdocs", .kind = FailureKind::Settings,
       .reason = "no server name given", .next = "CLOSE", .nextSucceeds = false},
      {.name = "login written into the server field", .server = "ftp://tessaly:e@$SERVER",
       .command = "CD /htdocs", .kind = FailureKind::Settings,
       .reason = "the server address \"ftp://\\.\\.\\.@127\\.0\\.0\\.1:[0-9]+\" holds a login; give the "
                 "login ID and password in their own fields",
       .next = "CLOSE", .nextSucceeds = false},
      {.name = "upload refused", .permissions = "elr", .command = "PUT $SRC a.lzh",
       .kind = FailureKind::Transfer, .reason = "550 Not enough privileges\\.", .next = "CD /htdocs",
       .nextSucceeds = true},
      {.name = "download stalls", .fault = FtpFault::StallAfterBytes, .faultBytes = 1 << 20,
       .command = "GET big.lzh $DST", .kind = FailureKind::Transfer,
       .reason = "stalled: no data moved for 2 s", .next = "CD /htdocs", .nextSucceeds = false},
      {.name = "upload stalls", .fault = FtpFault::StallAfterBytes, .faultBytes = 1 << 20,
       .command = "PUT $SRC a.lzh", .kind = FailureKind::Transfer,
       .reason = "stalled: no data moved for 2 s|timed out \\(.*\\)", .next = "CD /htdocs",
       .nextSucceeds = false},
      {.name = "server dies in a download", .fault = FtpFault::KillAfterBytes, .faultBytes = 1 << 20,
       .command = "GET big.lzh $DST", .kind = FailureKind::Transfer, .reason = ".+", .next = "CD /htdocs",
       .nextSucceeds = false},
      {.name = "server dies in an upload", .fault = FtpFault::KillAfterBytes, .faultBytes = 1 << 20,
       .command = "PUT $SRC a.lzh", .kind = FailureKind::Transfer, .reason = ".+", .next = "CD /htdocs",
       .nextSucceeds = false},
      {.name = "upload truncated by the server", .fault = FtpFault::TruncateUploads, .faultBytes = 1000,
       .command = "PUT $SRC a.lzh", .kind = FailureKind::Transfer,
       .reason = "the server holds 1000 of 4194304 bytes; upload discarded", .next = "CD /htdocs",
       .nextSucceeds = true},
      {.name = "download cut short, the size was announced", .fault = FtpFault::ShortDownloads,
       .faultBytes = 1000, .command = "GET big.lzh $DST", .kind = FailureKind::Transfer,
       .reason = "transfer closed with 4193304 bytes remaining to read|the server announced 4194304 bytes but 1000 arrived",
       .next = "CD /htdocs", .nextSucceeds = true},
      {.name = "rename refused altogether", .permissions = "elradmwMT", .command = "PUT $SRC a.lzh",
       .kind = FailureKind::Transfer,
       .reason = "cannot rename the upload to a\\.lzh on the server \\(550 Not enough privileges\\.\\); "
                 "the upload was removed and the server's a\\.lzh was not changed",
       .next = "GET a.lzh $OTHER", .nextSucceeds = true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir local;
    FtpServerOptions options;
    options.root = local / "server";
    options.fault = row.fault;
    options.faultBytes = row.faultBytes;
    options.permissions = row.permissions;
    if (!row.wrongPassword) options.password = kPassword;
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
      text = std::regex_replace(text, std::regex("\\$SERVER"), server->hostPort());
      text = std::regex_replace(text, std::regex("\\$DSTDIR"), local / "dst");
      return std::regex_replace(text, std::regex("\\$DST"), dst);
    };

    Inet inet{*tessaly::platform::Env::Default()};
    SetUpInet(inet, *server, kPassword);
    if (!row.wrongPassword && row.server == "$SERVER") {
      EXPECT_EQ(RunCommand(inet, "CD /htdocs"), "");
    }
    inet.URL = expand(row.server);
    if (row.serverDown) server->Stop();
    std::string reason;
    {
      FileSizeLimit limit(row.localSizeLimit);
      reason = RunCommand(inet, expand(row.command));
    }
    EXPECT_TRUE(std::regex_match(reason, std::regex(expand(row.reason)))) << reason;
    EXPECT_EQ(inet.LastFailureKind(), row.kind) << reason;
    EXPECT_FALSE(std::regex_search(reason, std::regex("\\be\\b"))) << reason;  // the password
    EXPECT_EQ(reason.find(".tessaly-"), std::string::npos) << reason;
    EXPECT_EQ(server->Log().find("CMD PASS e"), std::string::npos);
    EXPECT_EQ(RunCommand(inet, expand(row.next)) == "", row.nextSucceeds) << row.next;

    EXPECT_EQ(ReadFile(dst), "old local");
    EXPECT_EQ(PartFiles(testing::ListFolder(local / "dst")), std::vector<std::string>{});
    EXPECT_EQ(PartFiles(testing::ListFolder(local.path())), std::vector<std::string>{});
    EXPECT_EQ(server->ReadServerFile("htdocs/a.lzh"), "old remote");
    const bool serverAnswers = !row.serverDown && row.fault != FtpFault::StallAfterBytes &&
                               row.fault != FtpFault::KillAfterBytes;
    if (serverAnswers) {  // the upload's part file is gone
      EXPECT_EQ(PartFiles(server->ListServerFolder("htdocs")), std::vector<std::string>{});
    }
  }
}

// Uploads to servers that are reluctant to rename. One that will not rename onto an existing
// name still takes the upload: the old archive is renamed aside, the new one into place, and
// only then is the old one deleted. A plain server without SIZE has only its 226 to confirm the
// upload. A server that refuses the renames never loses the archive it holds: the old one keeps
// its name (or, when even renaming it back is refused, stays whole under the name the reason
// gives), the upload is removed, and the reason says what happened.
TEST(FtpInet, ServersThatRefuseRenamesNeverLoseTheirArchive) {
  const std::string kNotRenamed =
      "cannot rename the upload to a\\.lzh on the server \\((.*)\\); the upload was removed and ";
  const std::string kUnchanged = "the server's a\\.lzh was not changed";
  struct Row {
    const char* name;
    FtpFault fault = FtpFault::None;
    bool refuseSize = false;
    std::string permissions = "elradfmwMT";
    std::vector<int> refusedRenames = {};
    bool oldArchive = true;
    std::string reason = "";                    // a regular expression; "" = success
    std::string left = "a\\.lzh";               // the one name on the server afterwards, if any
    std::vector<std::string> logPatterns = {};  // in this order
  } rows[] = {
      {.name = "no rename onto an existing name", .fault = FtpFault::RefuseRenameOntoExisting,
       .logPatterns = {"CMD RNFR a\\.lzh\\.tessaly-[a-z0-9]{6}\\.part", "REFUSE_RNTO a\\.lzh",
                       "CMD RNFR a\\.lzh\\n", "CMD RNTO a\\.lzh\\.tessaly-[a-z0-9]{6}\\.old",
                       "CMD RNTO a\\.lzh\\n", "CMD DELE a\\.lzh\\.tessaly-[a-z0-9]{6}\\.old"}},
      {.name = "no SIZE", .refuseSize = true, .logPatterns = {"REFUSE_SIZE"}},
      {.name = "no rename permission (RNFR refused)", .permissions = "elradmwMT",
       .reason = kNotRenamed + kUnchanged},
      {.name = "no rename permission, no old archive", .permissions = "elradmwMT",
       .oldArchive = false, .reason = kNotRenamed + kUnchanged, .left = ""},
      {.name = "every RNTO refused", .refusedRenames = {1, 2, 3, 4, 5, 6},
       .reason = kNotRenamed + kUnchanged},
      {.name = "the upload cannot take the name freed for it", .refusedRenames = {1, 3},
       .reason = kNotRenamed + kUnchanged},
      {.name = "... nor the old archive take it back", .refusedRenames = {1, 3, 4},
       .reason = kNotRenamed + "the old a\\.lzh is kept on the server as a\\.lzh\\.tessaly-[a-z0-9]{6}\\.old",
       .left = "a\\.lzh\\.tessaly-[a-z0-9]{6}\\.old"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir local;
    FtpServerOptions options;
    options.root = local / "server";
    options.fault = row.fault;
    options.refuseSize = row.refuseSize;
    options.permissions = row.permissions;
    options.refusedRenames = row.refusedRenames;
    std::filesystem::create_directories(options.root);
    if (row.oldArchive) WriteFile(options.root + "/a.lzh", "old remote");
    auto server = StartServer(options);
    ASSERT_TRUE(server);
    WriteFile(local / "new.lzh", "the new archive");

    Inet inet{*tessaly::platform::Env::Default()};
    SetUpInet(inet, *server);
    const std::string reason = RunCommand(inet, "PUT " + local / "new.lzh" + " a.lzh");
    const std::string log = server->Log();
    EXPECT_TRUE(std::regex_match(reason, std::regex(row.reason))) << reason;
    EXPECT_EQ(inet.LastFailureKind(), row.reason.empty() ? FailureKind::None : FailureKind::Transfer);
    size_t from = 0;
    for (const auto& pattern : row.logPatterns) {
      std::smatch found;
      const std::string rest = log.substr(from);
      ASSERT_TRUE(std::regex_search(rest, found, std::regex(pattern))) << pattern << "\n" << log;
      from += found.position(0) + found.length(0);
    }
    EXPECT_EQ(log.find("CMD DELE a.lzh\n"), std::string::npos) << log;  // the old one, by name
    const auto names = server->ListServerFolder("");
    if (row.left.empty()) {
      EXPECT_EQ(names, std::vector<std::string>{}) << log;
      continue;
    }
    ASSERT_EQ(names.size(), 1u) << log;
    EXPECT_TRUE(std::regex_match(names[0], std::regex(row.left))) << names[0];
    EXPECT_EQ(server->ReadServerFile(names[0]), row.reason.empty() ? "the new archive" : "old remote");
    if (!row.reason.empty()) {
      EXPECT_NE(reason.find(names[0]), std::string::npos) << reason;
    }
  }
}

// Two uploads of the same archive at the same time each go to a name of their own: each renames
// its own whole file into place, and the server ends with one of them, whole.
TEST(FtpInet, TwoUploadsAtOnceDoNotShareATemporaryName) {
  TempDir local;
  FtpServerOptions options;
  options.root = local / "server";
  options.rateLimitBytesPerSecond = 256 * 1024;
  WriteFile(options.root + "/a.lzh", "old remote");
  auto server = StartServer(options);
  ASSERT_TRUE(server);
  WritePatternFile(local / "one.lzh", 600 * 1024, 1);
  WritePatternFile(local / "two.lzh", 600 * 1024, 2);

  Inet one{*tessaly::platform::Env::Default()}, two{*tessaly::platform::Env::Default()};
  SetUpInet(one, *server);
  SetUpInet(two, *server);
  one.Execute("", "PUT " + local / "one.lzh" + " a.lzh");
  two.Execute("", "PUT " + local / "two.lzh" + " a.lzh");
  while (one.StillExecuting() || two.StillExecuting()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(one.LastCommandSucceeded()) << one.LastError();
  EXPECT_TRUE(two.LastCommandSucceeded()) << two.LastError();
  const std::string held = server->ReadServerFile("a.lzh");
  EXPECT_TRUE(held == ReadFile(local / "one.lzh") || held == ReadFile(local / "two.lzh"));
  EXPECT_EQ(server->ListServerFolder(""), std::vector<std::string>{"a.lzh"});
  const std::string log = server->Log();
  std::vector<std::string> stored;
  const std::regex stor("CMD STOR (a\\.lzh\\.tessaly-[a-z0-9]{6}\\.part)\\n");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), stor); it != std::sregex_iterator(); ++it) {
    stored.push_back((*it)[1]);
  }
  ASSERT_EQ(stored.size(), 2u) << log;
  EXPECT_NE(stored[0], stored[1]);
}

// A download is taken only when it is known to be whole: a size the server announced must be
// met, and the run's check (VerifyDownload) must accept the file, which it sees complete in our
// temporary file beside the target. A refused download leaves the local file as it was.
TEST(FtpInet, DownloadsAreTakenOnlyWhenWhole) {
  constexpr std::int64_t kSize = 300000;
  // A stand-in for the run's archive test: the file must be of the size the test knows.
  auto sizeIs = [](std::int64_t expected) {
    return [expected](const std::string& path) {
      const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
      if (size == expected) return Status::Ok();
      return Status::Error("broken archive: " + std::to_string(size) + " bytes in " + path);
    };
  };
  struct Row {
    const char* name;
    FtpFault fault;
    bool refuseSize, sizeIn150;
    std::int64_t serverSize;
    std::function<Status(const std::string&)> verify;
    std::string reason;  // a regular expression for the whole reason ("" = success)
  } rows[] = {
      {"no SIZE, no count in 150, closes early", FtpFault::ShortDownloads, true, false, kSize,
       sizeIs(kSize), "broken archive: 1000 bytes in $DST"},
      {"an empty file", FtpFault::None, false, false, 0, sizeIs(kSize), "broken archive: 0 bytes in $DST"},
      {"SIZE announced, closes early", FtpFault::ShortDownloads, false, false, kSize, nullptr,
       "transfer closed with 299000 bytes remaining to read|the server announced 300000 bytes but 1000 arrived"},
      {"count in 150, closes early", FtpFault::ShortDownloads, true, true, kSize, nullptr,
       "transfer closed with 299000 bytes remaining to read|the server announced 300000 bytes but 1000 arrived"},
      {"whole, and the check accepts it", FtpFault::None, true, false, kSize, sizeIs(kSize), ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir local;
    FtpServerOptions options;
    options.root = local / "server";
    options.fault = row.fault;
    options.faultBytes = 1000;
    options.refuseSize = row.refuseSize;
    options.sizeIn150 = row.sizeIn150;
    WritePatternFile(options.root + "/a.lzh", row.serverSize, 9);
    auto server = StartServer(options);
    ASSERT_TRUE(server);
    const std::string dst = local / "dst/a.lzh";
    WriteFile(dst, "old local");

    Inet inet{*tessaly::platform::Env::Default()};
    SetUpInet(inet, *server);
    std::vector<std::string> checked;
    if (row.verify) {
      inet.VerifyDownload = [&](const std::string& path) {
        checked.push_back(path);
        return row.verify(path);
      };
    }
    const std::string reason = RunCommand(inet, "GET a.lzh " + dst);
    const std::string expected = std::regex_replace(row.reason, std::regex("\\$DST"), dst);
    if (expected.empty()) {
      EXPECT_EQ(reason, "");
      EXPECT_TRUE(ReadFile(dst) == server->ReadServerFile("a.lzh"));
    } else {
      EXPECT_TRUE(std::regex_match(reason, std::regex(expected))) << reason;
      EXPECT_EQ(inet.LastFailureKind(), FailureKind::Transfer);
      EXPECT_EQ(ReadFile(dst), "old local");
    }
    EXPECT_EQ(testing::ListFolder(local / "dst"), std::vector<std::string>{"a.lzh"});
    // The check ran once, on our temporary file beside the target.
    ASSERT_EQ(checked.size(), row.verify ? 1u : 0u);
    for (const auto& path : checked) {
      const std::filesystem::path p(path);
      EXPECT_EQ(p.parent_path(), std::filesystem::path(dst).parent_path());
      EXPECT_TRUE(platform::IsLeftoverOf(p.filename().string(), "a.lzh")) << path;
    }
  }
}

// The downloaded file replaces the old one with the old one's permissions; a first download
// gets those of any new file, not those of our private temporary file.
TEST(FtpInet, DownloadKeepsTheLocalFilesPermissions) {
  struct Row {
    const char* name;
    int oldMode;  // -1: no old file
    mode_t umask;
    int expected;
  } rows[] = {
      {"old file 0640", 0640, 022, 0640},
      {"old file 0755", 0755, 077, 0755},
      {"no old file, umask 022", -1, 022, 0644},
      {"no old file, umask 007", -1, 007, 0660},
  };
  TempDir local;
  FtpServerOptions options;
  options.root = local / "server";
  WriteFile(options.root + "/a.lzh", "remote archive");
  auto server = StartServer(options);
  ASSERT_TRUE(server);
  Inet inet{*tessaly::platform::Env::Default()};
  SetUpInet(inet, *server);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string dst = local / (std::string("dst/") + row.name);
    std::filesystem::remove(dst);
    if (row.oldMode >= 0) {
      WriteFile(dst, "old");
      ::chmod(dst.c_str(), row.oldMode);
    }
    const mode_t saved = ::umask(row.umask);
    const std::string reason = RunCommand(inet, "GET a.lzh " + util::QuoteField(dst));
    ::umask(saved);
    EXPECT_EQ(reason, "");
    struct stat st {};
    ASSERT_EQ(::stat(dst.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(row.expected));
    EXPECT_EQ(ReadFile(dst), "remote archive");
  }
}

// Servers drop a client that stays idle too long, and say so first (vsftpd: "421 Timeout.").
// A command on a connection the server dropped logs in anew, goes back to the folder, and does
// its work.
TEST(FtpInet, ACommandAfterTheServerDroppedTheIdleConnectionLogsInAnew) {
  TempDir local;
  FtpServerOptions options;
  options.root = local / "server";
  options.idleTimeoutSeconds = 2;
  WriteFile(options.root + "/htdocs/sub/old.lzh", "old");
  auto server = StartServer(options);
  ASSERT_TRUE(server);
  const std::string src = local / "src.lzh", dst = local / "dst/a.lzh";
  WritePatternFile(src, 200000, 21);
  WriteFile(dst, "old local");

  Inet inet{*platform::Env::Default()};
  SetUpInet(inet, *server);
  ASSERT_EQ(RunCommand(inet, "CD htdocs"), "");
  struct Row {
    std::string command;
    std::function<bool()> done;
  } rows[] = {
      {"PUT " + src + " a.lzh", [&] { return server->ReadServerFile("htdocs/a.lzh") == ReadFile(src); }},
      {"GET a.lzh " + dst, [&] { return ReadFile(dst) == ReadFile(src); }},
      {"CD sub", [] { return true; }},
      {"GET old.lzh " + dst, [&] { return ReadFile(dst) == "old"; }},
  };
  auto drops = [&] {
    const std::string log = server->Log();
    int n = 0;
    for (std::size_t at = 0; (at = log.find("IDLE_TIMEOUT", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    const int before = drops();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (drops() == before && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(drops(), before + 1) << server->Log();
    const int connections = server->ConnectionCount();
    EXPECT_EQ(RunCommand(inet, row.command), "");
    EXPECT_TRUE(row.done());
    EXPECT_EQ(server->ConnectionCount(), connections + 1) << server->Log();
  }
  EXPECT_EQ(RunCommand(inet, "CLOSE"), "");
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

  Inet inet{*tessaly::platform::Env::Default()};
  SetUpConnection(inet, "127.0.0.1:" + std::to_string(ntohs(address.sin_port)), "user", "pw");
  inet.ConnectTimeoutSeconds = 2;
  inet.ReplyTimeoutSeconds = 2;
  const auto started = std::chrono::steady_clock::now();
  const std::string reason = RunCommand(inet, "CD /htdocs");
  const auto took = std::chrono::steady_clock::now() - started;
  ::close(listener);
  EXPECT_EQ(inet.LastFailureKind(), FailureKind::Connect) << reason;
  // libcurl names the wait that ran out: its reply wait ("FTP response timeout") or, when the
  // whole operation's clock ends first, "Operation timed out ...".
  EXPECT_TRUE(reason.find("imeout") != std::string::npos || reason.find("timed out") != std::string::npos)
      << reason;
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
  Inet inet_{*tessaly::platform::Env::Default()};
};

TEST_F(FtpInetBusy, CancelEndsTheCommandAndKeepsTheOldArchive) {
  inet_.Execute("", "PUT " + local_ / "big.lzh" + " a.lzh");
  EXPECT_TRUE(inet_.StillExecuting());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  inet_.Cancel();
  WaitWhileExecuting(inet_);
  EXPECT_FALSE(inet_.LastCommandSucceeded());
  EXPECT_EQ(inet_.LastFailureKind(), FailureKind::Cancelled);
  EXPECT_EQ(inet_.LastError(), "cancelled");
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
  EXPECT_EQ(inet_.LastFailureKind(), FailureKind::Transfer);
  EXPECT_TRUE(inet_.StillExecuting());  // the PUT goes on
  WaitWhileExecuting(inet_);
  EXPECT_TRUE(inet_.LastCommandSucceeded()) << inet_.LastError();
  EXPECT_EQ(server_->ReadServerFile("b.lzh"), ReadFile(local_ / "big.lzh"));
  EXPECT_EQ(server_->ConnectionCount(), 1);  // the refused CLOSE closed nothing
}

TEST_F(FtpInetBusy, DestroyingTheControlMidTransferCancelsIt) {
  {
    Inet inet{*tessaly::platform::Env::Default()};
    SetUpConnection(inet, server_->hostPort(), "tessaly", "s3cret-Pw");
    inet.Execute("", "PUT " + local_ / "big.lzh" + " a.lzh");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_EQ(server_->ReadServerFile("a.lzh"), "old remote");
}

// A PUT of a file that is still being written: a writer thread appends chunks of uneven sizes
// (some shorter than the published steps, one pause longer than the stall time-out) through a
// publishing replacement, as the archiver does, while the upload reads it.
TEST(FtpInet, PutOfAFileBeingWrittenSendsExactlyWhatWasWritten) {
  using End = testing::WriterEnd;
  for (const testing::WriterEndRow& row : testing::kWriterEnds) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    FtpServerOptions options;
    options.root = dir / "server";
    WriteFile(options.root + "/a.lzh", "old remote");
    auto server = StartServer(options);
    ASSERT_TRUE(server);
    platform::Env& env = *platform::Env::Default();
    const std::string local = dir / "a.lzh";
    auto growing = std::make_shared<platform::GrowingFile>();
    std::unique_ptr<platform::Replacement> replacement = testing::PublishingWriter(env, local, growing);
    ASSERT_TRUE(replacement);

    Inet inet(env);
    SetUpInet(inet, *server);
    inet.PutSource = growing;
    inet.Execute("", "PUT " + local + " a.lzh");
    bool appended = false;
    const std::string written = testing::AppendUnevenChunks(*replacement, 60, 20, std::chrono::milliseconds(2500),
                                                            &appended);  // the pause: > the stall time-out
    ASSERT_TRUE(appended);
    const std::string diskFull = "cannot write " + local + ": No space left on device";
    ASSERT_TRUE(testing::EndWriter(row.end, replacement, *growing, diskFull));
    if (row.end == End::Cancel) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      inet.Cancel();
    }
    while (!inet.WaitForEnd(100)) {
    }
    const std::vector<std::string> onServer = server->ListServerFolder("");
    if (row.end == End::Finish) {
      EXPECT_TRUE(inet.LastCommandSucceeded()) << inet.LastError();
      EXPECT_TRUE(ReadFile(local) == written);
      EXPECT_TRUE(server->ReadServerFile("a.lzh") == written) << server->ReadServerFile("a.lzh").size();
      EXPECT_EQ(onServer, std::vector<std::string>{"a.lzh"});
      continue;
    }
    EXPECT_FALSE(inet.LastCommandSucceeded());
    if (row.end == End::Fail) {
      EXPECT_EQ(inet.LastFailureKind(), FailureKind::LocalFile);
      EXPECT_NE(inet.LastError().find("No space left on device"), std::string::npos) << inet.LastError();
    } else {
      EXPECT_EQ(inet.LastFailureKind(), FailureKind::Cancelled) << inet.LastError();
    }
    EXPECT_EQ(server->ReadServerFile("a.lzh"), "old remote");
    EXPECT_EQ(onServer, std::vector<std::string>{"a.lzh"});
  }
}

}  // namespace
}  // namespace tessaly::ftp
