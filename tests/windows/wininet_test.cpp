// The transfer control on WinINet, under wine, against a real pyftpdlib server on 127.0.0.1
// (tests/support/ftp_server.py, started from here as a Linux program): the same cases as the
// libcurl control's tests where WinINet can show them.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <thread>

#include "fault_env.h"
#include "ftp/ftp_runner.h"
#include "util/fields.h"
#include "ftp/inet.h"
#include "platform/env.h"
#include "growing_writer.h"
#include "platform/growing_file.h"
#include "wine_ftp_server.h"

namespace tessaly::ftp {
namespace {

using testing::FtpFault;
using testing::FtpServerOptions;
using wintest::ReadFile;
using wintest::TempFolder;
using wintest::WineFtpServer;
using wintest::WriteFileIn;
using wintest::WritePatternFile;

platform::Env& env() { return *platform::Env::Default(); }

std::unique_ptr<WineFtpServer> StartServer(const FtpServerOptions& options = {}) {
  std::string error;
  auto server = WineFtpServer::Start(options, &error);
  EXPECT_TRUE(server) << error;
  return server;
}

// An Inet set up as the runs do, with short time-outs so that dead servers end tests quickly.
void SetUpInet(Inet& inet, const WineFtpServer& server, const std::string& password = "") {
  SetUpConnection(inet, server.hostPort(), server.options().user,
                  password.empty() ? server.options().password : password);
  inet.ConnectTimeoutSeconds = 3;
  inet.StallTimeoutSeconds = 2;
  inet.ReplyTimeoutSeconds = 3;
}

// The runs' window events: none here.
class NoWindows : public platform::Ui {
 public:
  platform::MsgAnswer Message(const std::string&, platform::MsgButtons, platform::MsgIcon) override {
    return platform::MsgAnswer::Ok;
  }
  void DoEvents() override {}
  void Notify(const std::string&, const std::string&) override {}
};

// Runs `command` through RunFtpCommand and returns "" on success, else the recorded reason.
std::string RunCommand(Inet& inet, const std::string& command) {
  NoWindows ui;
  RunFtpCommand(inet, ui, command);
  EXPECT_FALSE(inet.StillExecuting()) << command;
  if (inet.LastCommandSucceeded()) {
    EXPECT_EQ(inet.LastError(), "") << command;
    return "";
  }
  EXPECT_NE(inet.LastError(), "") << command;
  return inet.LastError();
}

// Our temporary files among `names`.
std::vector<std::string> PartFiles(const std::vector<std::string>& names) {
  std::vector<std::string> parts;
  for (const auto& n : names) {
    if (n.find(".part") != std::string::npos) parts.push_back(n);
  }
  return parts;
}

std::vector<std::string> LocalNames(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(wintest::W(folder + "\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = wintest::U(data.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

// A regular expression that matches `text` as it stands.
std::string Literally(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

TEST(WinInet, RoundTripsOverOneConnection) {
  struct Row {
    const char* name;
    std::int64_t size;
    std::vector<std::string> cds;  // folder changes before the PUT; the file lands in htdocs/sub
    std::string remote;
    std::string localFolder;  // where the local files are, under the test's folder
  } rows[] = {
      {"several MiB, absolute then relative", 5 * 1024 * 1024 + 123, {"CD /htdocs", "CD sub"}, "alll.lzh",
       "my files"},
      {"empty file, one absolute path, empty CD", 0, {"CD /htdocs/sub", "CD "}, "alll.lzh", "files"},
      {"names with blanks", 70000, {"CD /htdocs", "CD \"sub\""}, "my archive.lzh", "my files"},
      {"relative folders only", 1000, {"CD htdocs", "CD sub"}, "alll.lzh", "files"},
      {"local folder in Japanese", 300000, {"CD /htdocs/sub"}, "alll.lzh", "バックアップ 表"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder local;
    FtpServerOptions options;
    options.root = local / "server";
    WriteFileIn(options.root + "\\htdocs\\sub\\" + row.remote, "the old archive");
    auto server = StartServer(options);
    ASSERT_TRUE(server);
    const std::string source = local / (row.localFolder + "\\alll.lzh");
    WritePatternFile(source, row.size, 7);
    const std::string back = local / (row.localFolder + "\\back\\alll again.lzh");
    WriteFileIn(back, "an old local copy");

    Inet inet{env()};
    SetUpInet(inet, *server);
    for (const auto& cd : row.cds) EXPECT_EQ(RunCommand(inet, cd), "") << cd;
    EXPECT_EQ(RunCommand(inet, "PUT " + util::QuoteField(source) + " " + util::QuoteField(row.remote)), "");
    EXPECT_EQ(inet.TransferredBytes(), std::uint64_t(row.size));
    EXPECT_EQ(inet.TransferSize(), std::uint64_t(row.size));
    EXPECT_EQ(RunCommand(inet, "GET " + util::QuoteField(row.remote) + " " + util::QuoteField(back)), "");
    EXPECT_EQ(inet.TransferredBytes(), std::uint64_t(row.size));
    EXPECT_EQ(RunCommand(inet, "CLOSE"), "");

    const std::string sent = ReadFile(source);
    EXPECT_EQ(static_cast<std::int64_t>(sent.size()), row.size);
    EXPECT_TRUE(server->ReadServerFile("htdocs/sub/" + row.remote) == sent);
    EXPECT_TRUE(ReadFile(back) == sent);
    EXPECT_EQ(server->ConnectionCount(), 1) << server->Log();
    EXPECT_NE(server->Log().find("CMD QUIT"), std::string::npos) << server->Log();
    EXPECT_EQ(PartFiles(server->ListServerFolder("htdocs/sub")), std::vector<std::string>{});
    EXPECT_EQ(PartFiles(LocalNames(local / (row.localFolder + "\\back"))), std::vector<std::string>{});
  }
}

// Each row: one failing command between a server and a local side that hold old copies. The
// password is one letter, so that hiding it by its text would show: every reason must be the
// server's or the system's words intact, say what failed, and never show the password or a
// temporary name. Afterwards the old copies are whole, no part file is left, and the next
// command runs (a failed CD leaves the folder as it was).
TEST(WinInet, FailuresAreRecordedAndLeaveNoHalfFiles) {
  constexpr const char* kPassword = "e";
  struct Row {
    const char* name;
    FtpFault fault = FtpFault::None;
    std::int64_t faultBytes = 0;
    std::string permissions = "elradfmwMT";
    bool refuseSize = false;
    bool wrongPassword = false;  // the server's account has another password
    bool serverDown = false;
    bool diskFull = false;           // every write of the local replacement fails (ENOSPC)
    std::string server = "$SERVER";  // the server field
    std::string command;  // $SRC: a 4 MiB local file, $DST: the local copy to replace, $DSTDIR: its folder
    FailureKind kind;
    std::string reason;   // a regular expression for the whole reason
    std::string next;     // must return; $OTHER: a fresh local name
    bool nextSucceeds;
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
       .reason = "550 No such file or directory\\.", .next = "CLOSE", .nextSucceeds = true},
      {.name = "missing local file", .command = "PUT C:\\no\\such\\file.lzh a.lzh",
       .kind = FailureKind::LocalFile, .reason = "cannot open C:\\\\no\\\\such\\\\file\\.lzh: .+",
       .next = "CLOSE", .nextSucceeds = true},
      {.name = "missing local folder", .command = "GET a.lzh C:\\no\\such\\dir\\a.lzh",
       .kind = FailureKind::LocalFile, .reason = "cannot create a file beside C:\\\\no\\\\such\\\\dir\\\\a\\.lzh: .+",
       .next = "CLOSE", .nextSucceeds = true},
      {.name = "local disk full", .diskFull = true, .command = "GET big.lzh $DST", .kind = FailureKind::LocalFile,
       .reason = "$DST: .+", .next = "CD /htdocs", .nextSucceeds = true},
      {.name = "local target is a folder", .command = "GET a.lzh $DSTDIR", .kind = FailureKind::LocalFile,
       .reason = "cannot replace $DSTDIR: .+", .next = "CLOSE", .nextSucceeds = true},
      {.name = "server not running", .serverDown = true, .command = "PUT $SRC a.lzh",
       .kind = FailureKind::Connect, .reason = "cannot connect to 127\\.0\\.0\\.1:[0-9]+: .+ \\(error 12029\\)",
       .next = "CD /htdocs", .nextSucceeds = false},
      {.name = "empty server field", .server = "", .command = "CD /htdocs", .kind = FailureKind::Settings,
       .reason = "no server name given", .next = "CLOSE", .nextSucceeds = false},
      {.name = "login written into the server field", .server = "ftp://tessaly:e@$SERVER",
       .command = "CD /htdocs", .kind = FailureKind::Settings,
       .reason = "the server address \"ftp://\\.\\.\\.@127\\.0\\.0\\.1:[0-9]+\" holds a login; give the "
                 "login ID and password in their own fields",
       .next = "CLOSE", .nextSucceeds = false},
      {.name = "implicit TLS", .server = "ftps://$SERVER", .command = "PUT $SRC a.lzh",
       .kind = FailureKind::Settings, .reason = "ftps:// is not supported by the Windows build; use ftp://",
       .next = "CLOSE", .nextSucceeds = false},
      {.name = "explicit TLS", .server = "FTPES://$SERVER", .command = "CD /htdocs",
       .kind = FailureKind::Settings, .reason = "ftpes:// is not supported by the Windows build; use ftp://",
       .next = "CLOSE", .nextSucceeds = false},
      {.name = "SFTP", .server = "sftp://$SERVER", .command = "GET a.lzh $DST",
       .kind = FailureKind::Settings, .reason = "sftp:// is not supported by the Windows build; use ftp://",
       .next = "CLOSE", .nextSucceeds = false},
      {.name = "upload refused", .permissions = "elr", .command = "PUT $SRC a.lzh",
       .kind = FailureKind::Transfer, .reason = "550 Not enough privileges\\.", .next = "CD /htdocs",
       .nextSucceeds = true},
      {.name = "server dies in a download", .fault = FtpFault::KillAfterBytes, .faultBytes = 1 << 20,
       .command = "GET big.lzh $DST", .kind = FailureKind::Transfer, .reason = ".+", .next = "CD /htdocs",
       .nextSucceeds = false},
      {.name = "server dies in a download of an unknown size", .fault = FtpFault::KillAfterBytes,
       .faultBytes = 1 << 20, .refuseSize = true, .command = "GET big.lzh $DST", .kind = FailureKind::Transfer,
       .reason = "the server did not confirm the transfer.*|the download broke off: .+", .next = "CD /htdocs",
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
       .reason = "the server announced 4194304 bytes but 1000 arrived", .next = "CD /htdocs",
       .nextSucceeds = true},
      {.name = "rename refused altogether", .permissions = "elradmwMT", .command = "PUT $SRC a.lzh",
       .kind = FailureKind::Transfer,
       .reason = "cannot rename the upload to a\\.lzh on the server \\(550 Not enough privileges\\.\\); "
                 "the upload was removed and the server's a\\.lzh was not changed",
       .next = "GET a.lzh $OTHER", .nextSucceeds = true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder local;
    FtpServerOptions options;
    options.root = local / "server";
    options.fault = row.fault;
    options.faultBytes = row.faultBytes;
    options.permissions = row.permissions;
    options.refuseSize = row.refuseSize;
    if (!row.wrongPassword) options.password = kPassword;
    WriteFileIn(options.root + "\\htdocs\\a.lzh", "old remote");
    WritePatternFile(options.root + "\\htdocs\\big.lzh", 4 << 20, 3);
    auto server = StartServer(options);
    ASSERT_TRUE(server);
    const std::string src = local / "src.lzh", dst = local / "dst\\a.lzh";
    WritePatternFile(src, 4 << 20, 5);
    WriteFileIn(dst, "old local");
    auto expand = [&](std::string text, bool pattern) {
      auto put = [&](const std::string& name, const std::string& value) {
        text = std::regex_replace(text, std::regex("\\$" + name),
                                  std::regex_replace(pattern ? Literally(value) : value, std::regex("\\$"), "$$$$"));
      };
      put("SRC", src);
      put("OTHER", local / "other.lzh");
      put("SERVER", server->hostPort());
      put("DSTDIR", local / "dst");
      put("DST", dst);
      return text;
    };

    testing::FaultEnv faults;
    Inet inet{faults};
    SetUpInet(inet, *server, kPassword);
    if (!row.wrongPassword && row.server == "$SERVER") {
      EXPECT_EQ(RunCommand(inet, "CD /htdocs"), "");
    }
    inet.URL = expand(row.server, false);
    if (row.serverDown) server->Stop();
    if (row.diskFull) faults.FailCall(faults.callCount() + 3, ENOSPC, testing::FaultMode::kSticky);
    const std::string reason = RunCommand(inet, expand(row.command, false));
    faults.FailCall(0);
    EXPECT_TRUE(std::regex_match(reason, std::regex(expand(row.reason, true)))) << reason;
    EXPECT_EQ(inet.LastFailureKind(), row.kind) << reason;
    EXPECT_FALSE(std::regex_search(reason, std::regex("\\be\\b"))) << reason;  // the password
    EXPECT_EQ(reason.find(".tessaly-"), std::string::npos) << reason;
    EXPECT_EQ(server->Log().find("CMD PASS e"), std::string::npos);
    EXPECT_EQ(RunCommand(inet, expand(row.next, false)) == "", row.nextSucceeds) << row.next;

    EXPECT_EQ(ReadFile(dst), "old local");
    EXPECT_EQ(PartFiles(LocalNames(local / "dst")), std::vector<std::string>{});
    EXPECT_EQ(PartFiles(LocalNames(local.path())), std::vector<std::string>{});
    EXPECT_EQ(server->ReadServerFile("htdocs/a.lzh"), "old remote");
    if (!row.serverDown && row.fault != FtpFault::KillAfterBytes) {  // the upload's part file is gone
      EXPECT_EQ(PartFiles(server->ListServerFolder("htdocs")), std::vector<std::string>{});
    }
  }
}

// Uploads to servers that are reluctant to rename. One that will not rename onto an existing
// name still takes the upload: the old archive is renamed aside, the new one into place, and
// only then is the old one deleted. A plain server without SIZE has only its 226 to confirm the
// upload. A server that refuses the renames never loses the archive it holds.
TEST(WinInet, ServersThatRefuseRenamesNeverLoseTheirArchive) {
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
    TempFolder local;
    FtpServerOptions options;
    options.root = local / "server";
    options.fault = row.fault;
    options.refuseSize = row.refuseSize;
    options.permissions = row.permissions;
    options.refusedRenames = row.refusedRenames;
    wintest::MakeFolder(options.root);
    if (row.oldArchive) WriteFileIn(options.root + "\\a.lzh", "old remote");
    auto server = StartServer(options);
    ASSERT_TRUE(server);
    WriteFileIn(local / "new.lzh", "the new archive");

    Inet inet{env()};
    SetUpInet(inet, *server);
    const std::string reason = RunCommand(inet, "PUT " + local / "new.lzh" + " a.lzh");
    const std::string log = server->Log();
    EXPECT_TRUE(std::regex_match(reason, std::regex(row.reason))) << reason;
    EXPECT_EQ(inet.LastFailureKind(), row.reason.empty() ? FailureKind::None : FailureKind::Transfer);
    std::size_t from = 0;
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
TEST(WinInet, TwoUploadsAtOnceDoNotShareATemporaryName) {
  TempFolder local;
  FtpServerOptions options;
  options.root = local / "server";
  options.rateLimitBytesPerSecond = 256 * 1024;
  WriteFileIn(options.root + "\\a.lzh", "old remote");
  auto server = StartServer(options);
  ASSERT_TRUE(server);
  WritePatternFile(local / "one.lzh", 600 * 1024, 1);
  WritePatternFile(local / "two.lzh", 600 * 1024, 2);

  Inet one{env()}, two{env()};
  SetUpInet(one, *server);
  SetUpInet(two, *server);
  one.Execute("", "PUT " + local / "one.lzh" + " a.lzh");
  two.Execute("", "PUT " + local / "two.lzh" + " a.lzh");
  while (one.StillExecuting() || two.StillExecuting()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
TEST(WinInet, DownloadsAreTakenOnlyWhenWhole) {
  constexpr std::int64_t kSize = 300000;
  // A stand-in for the run's archive test: the file must be of the size the test knows.
  auto sizeIs = [](std::int64_t expected) {
    return [expected](const std::string& path) {
      const std::int64_t size = std::int64_t(ReadFile(path).size());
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
       "the server announced 300000 bytes but 1000 arrived"},
      {"count in 150, closes early", FtpFault::ShortDownloads, true, true, kSize, nullptr,
       "the server announced 300000 bytes but 1000 arrived"},
      {"whole, and the check accepts it", FtpFault::None, true, false, kSize, sizeIs(kSize), ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder local;
    FtpServerOptions options;
    options.root = local / "server";
    options.fault = row.fault;
    options.faultBytes = 1000;
    options.refuseSize = row.refuseSize;
    options.sizeIn150 = row.sizeIn150;
    WritePatternFile(options.root + "\\a.lzh", row.serverSize, 9);
    auto server = StartServer(options);
    ASSERT_TRUE(server);
    const std::string dst = local / "dst\\a.lzh";
    WriteFileIn(dst, "old local");

    Inet inet{env()};
    SetUpInet(inet, *server);
    std::vector<std::string> checked;
    if (row.verify) {
      inet.VerifyDownload = [&](const std::string& path) {
        checked.push_back(path);
        return row.verify(path);
      };
    }
    const std::string reason = RunCommand(inet, "GET a.lzh " + dst);
    const std::string expected = std::regex_replace(row.reason, std::regex("\\$DST"), Literally(dst));
    if (expected.empty()) {
      EXPECT_EQ(reason, "");
      EXPECT_TRUE(ReadFile(dst) == server->ReadServerFile("a.lzh"));
    } else {
      EXPECT_TRUE(std::regex_match(reason, std::regex(expected))) << reason;
      EXPECT_EQ(inet.LastFailureKind(), FailureKind::Transfer);
      EXPECT_EQ(ReadFile(dst), "old local");
    }
    EXPECT_EQ(LocalNames(local / "dst"), std::vector<std::string>{"a.lzh"});
    // The check ran once, on our temporary file beside the target.
    ASSERT_EQ(checked.size(), row.verify ? 1u : 0u);
    for (const auto& path : checked) {
      const std::size_t slash = path.rfind('\\');
      EXPECT_EQ(path.substr(0, slash), local / "dst");
      EXPECT_TRUE(platform::IsLeftoverOf(path.substr(slash + 1), "a.lzh")) << path;
    }
  }
}

// A server that takes the connection and never greets is a failure with a reason after a
// time-out, not a hang; the control is free for the next command.
TEST(WinInet, SilentServerTimesOut) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(listener, INVALID_SOCKET);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);  // the system completes the handshake; nobody answers
  int length = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

  Inet inet{env()};
  SetUpConnection(inet, "127.0.0.1:" + std::to_string(ntohs(address.sin_port)), "user", "pw");
  inet.ConnectTimeoutSeconds = 2;
  inet.ReplyTimeoutSeconds = 2;
  const std::string reason = RunCommand(inet, "CD /htdocs");
  closesocket(listener);
  EXPECT_EQ(inet.LastFailureKind(), FailureKind::Connect) << reason;
  EXPECT_TRUE(std::regex_match(reason, std::regex("cannot connect to 127\\.0\\.0\\.1:[0-9]+: .*\\(error 12002\\)")))
      << reason;
  EXPECT_FALSE(RunCommand(inet, "CD /htdocs").empty());
}

// Servers drop a client that stays idle too long, and say so first (vsftpd: "421 Timeout.").
// A command on a connection the server dropped logs in anew, goes back to the folder, and does
// its work; the server's 421 is no answer to it.
TEST(WinInet, ACommandAfterTheServerDroppedTheIdleConnectionLogsInAnew) {
  TempFolder local;
  FtpServerOptions options;
  options.root = local / "server";
  options.idleTimeoutSeconds = 2;
  WriteFileIn(options.root + "\\htdocs\\sub\\old.lzh", "old");
  auto server = StartServer(options);
  ASSERT_TRUE(server);
  const std::string src = local / "src.lzh", dst = local / "dst\\a.lzh";
  WritePatternFile(src, 200000, 21);
  WriteFileIn(dst, "old local");

  Inet inet{env()};
  SetUpInet(inet, *server);
  ASSERT_EQ(RunCommand(inet, "CD /htdocs"), "");
  struct Row {
    std::string command;
    std::function<bool()> done;
  } rows[] = {
      {"PUT " + src + " a.lzh", [&] { return server->ReadServerFile("htdocs/a.lzh") == ReadFile(src); }},
      {"GET a.lzh " + dst, [&] { return ReadFile(dst) == ReadFile(src); }},
      {"CD sub", [] { return true; }},
      {"GET old.lzh " + dst, [&] { return ReadFile(dst) == "old"; }},
  };
  int drops = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    auto dropped = [&] {
      const std::string log = server->Log();
      int n = 0;
      for (std::size_t at = 0; (at = log.find("IDLE_TIMEOUT", at)) != std::string::npos; ++at) ++n;
      return n;
    };
    while (dropped() == drops && std::chrono::steady_clock::now() < until) Sleep(50);
    ASSERT_EQ(dropped(), ++drops) << server->Log();
    const int connections = server->ConnectionCount();
    EXPECT_EQ(RunCommand(inet, row.command), "");
    EXPECT_TRUE(row.done());
    EXPECT_EQ(server->ConnectionCount(), connections + 1) << server->Log();
  }
  EXPECT_EQ(RunCommand(inet, "CLOSE"), "");
  EXPECT_EQ(PartFiles(server->ListServerFolder("htdocs")), std::vector<std::string>{});
}

// A slow server keeps a transfer going long enough to act on it while it runs.
class WinInetBusy : public ::testing::Test {
 protected:
  void SetUp() override {
    FtpServerOptions options;
    options.root = local_ / "server";
    options.rateLimitBytesPerSecond = 256 * 1024;
    WriteFileIn(options.root + "\\a.lzh", "old remote");
    WritePatternFile(options.root + "\\big.lzh", 1 << 20, 4);
    server_ = StartServer(options);
    ASSERT_TRUE(server_);
    WritePatternFile(local_ / "big.lzh", 1 << 20);
    WritePatternFile(local_ / "huge.lzh", 16 << 20);  // more than the sockets' buffers take at once
    WriteFileIn(local_ / "dst\\a.lzh", "old local");
    SetUpConnection(inet_, server_->hostPort(), "tessaly", "s3cret-Pw");
  }
  void WaitWhileExecuting(Inet& inet) {
    while (inet.StillExecuting()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  TempFolder local_;
  std::unique_ptr<WineFtpServer> server_;
  Inet inet_{env()};
};

// Cancel from another thread ends a transfer under way; what was there stays whole, and the
// control serves the next command.
TEST_F(WinInetBusy, CancelEndsTheTransferAndKeepsTheOldCopies) {
  struct Row {
    const char* name;
    std::string command;
    std::uint64_t size;
  } rows[] = {
      {"upload", "PUT " + local_ / "huge.lzh" + " a.lzh", 16 << 20},
      {"download", "GET big.lzh " + local_ / "dst\\a.lzh", 1 << 20},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    inet_.Execute("", row.command);
    EXPECT_TRUE(inet_.StillExecuting());
    // The cancel comes once data moves (login and the data connection take a while under a
    // loaded wine), and a little later, well before the throttled transfer can end.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (inet_.TransferredBytes() == 0 && inet_.StillExecuting() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_GT(inet_.TransferredBytes(), 0u);
    EXPECT_LT(inet_.TransferredBytes(), row.size);
    EXPECT_EQ(inet_.TransferSize(), row.size);
    inet_.Cancel();
    const auto cancelled = std::chrono::steady_clock::now();
    WaitWhileExecuting(inet_);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(10)) << "Cancel did not end it";
    EXPECT_FALSE(inet_.LastCommandSucceeded());
    EXPECT_EQ(inet_.LastFailureKind(), FailureKind::Cancelled);
    EXPECT_EQ(inet_.LastError(), "cancelled");
    EXPECT_EQ(server_->ReadServerFile("a.lzh"), "old remote");
    EXPECT_EQ(server_->ListServerFolder(""), (std::vector<std::string>{"a.lzh", "big.lzh"}));
    EXPECT_EQ(ReadFile(local_ / "dst\\a.lzh"), "old local");
    EXPECT_EQ(LocalNames(local_ / "dst"), std::vector<std::string>{"a.lzh"});
    EXPECT_EQ(RunCommand(inet_, "CD /"), "");
  }
}

TEST_F(WinInetBusy, ASecondCommandWhileOneRunsIsRefused) {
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

TEST_F(WinInetBusy, DestroyingTheControlMidTransferCancelsIt) {
  {
    Inet inet{env()};
    SetUpConnection(inet, server_->hostPort(), "tessaly", "s3cret-Pw");
    inet.Execute("", "PUT " + local_ / "big.lzh" + " a.lzh");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_EQ(server_->ReadServerFile("a.lzh"), "old remote");
}

// A transfer that stops moving ends after the stall time-out: the handles are closed under the
// blocked call. Wine's WinINet reads and writes FTP data with a plain blocking socket call that
// neither its time-outs nor a closed handle end, so this runs on Windows only.
TEST(WinInet, StalledTransfersEndAfterTheStallTimeOut) {
  if (wintest::UnderWine()) {
    GTEST_SKIP() << "wine's WinINet cannot end a stalled FTP data transfer";
  }
  for (const std::string command : {"GET big.lzh $DST", "PUT $SRC a.lzh"}) {
    SCOPED_TRACE(command);
    TempFolder local;
    FtpServerOptions options;
    options.root = local / "server";
    options.fault = FtpFault::StallAfterBytes;
    options.faultBytes = 1 << 20;
    WriteFileIn(options.root + "\\a.lzh", "old remote");
    WritePatternFile(options.root + "\\big.lzh", 4 << 20, 3);
    auto server = StartServer(options);
    ASSERT_TRUE(server);
    const std::string src = local / "src.lzh", dst = local / "dst\\a.lzh";
    WritePatternFile(src, 4 << 20, 5);
    WriteFileIn(dst, "old local");
    Inet inet{env()};
    SetUpInet(inet, *server);
    std::string line = std::regex_replace(command, std::regex("\\$SRC"), src);
    line = std::regex_replace(line, std::regex("\\$DST"), dst);
    EXPECT_EQ(RunCommand(inet, line), "stalled: no data moved for 2 s");
    EXPECT_EQ(inet.LastFailureKind(), FailureKind::Transfer);
    EXPECT_EQ(ReadFile(dst), "old local");
    EXPECT_EQ(server->ReadServerFile("a.lzh"), "old remote");
  }
}

// A PUT of a file that is still being written, as the upload sends a big archive while it is
// packed: a writer thread appends uneven chunks through a publishing replacement (one pause
// longer than the stall time-out), and commits it (a rename under the reader's open handle),
// fails, or the command is cancelled while it waits.
TEST(WinInet, PutOfAFileBeingWrittenSendsExactlyWhatWasWritten) {
  using End = testing::WriterEnd;
  for (const testing::WriterEndRow& row : testing::kWriterEnds) {
    SCOPED_TRACE(row.name);
    TempFolder local;
    FtpServerOptions options;
    options.root = local / "server";
    WriteFileIn(options.root + "\\a.lzh", "old remote");
    auto server = StartServer(options);
    ASSERT_TRUE(server);
    const std::string path = local / "a.lzh";
    auto growing = std::make_shared<platform::GrowingFile>();
    std::unique_ptr<platform::Replacement> replacement = testing::PublishingWriter(env(), path, growing);
    ASSERT_TRUE(replacement);

    Inet inet(env());
    SetUpInet(inet, *server);
    inet.PutSource = growing;
    inet.Execute("", "PUT " + path + " a.lzh");
    bool appended = false;
    const std::string written = testing::AppendUnevenChunks(*replacement, 40, 15, std::chrono::milliseconds(2500),
                                                            &appended);  // the pause: > the stall time-out
    ASSERT_TRUE(appended);
    const std::string diskFull = "cannot write " + path + ": There is not enough space on the disk.";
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
      EXPECT_TRUE(ReadFile(path) == written);
      EXPECT_TRUE(server->ReadServerFile("a.lzh") == written) << server->ReadServerFile("a.lzh").size();
      EXPECT_EQ(onServer, std::vector<std::string>{"a.lzh"});
      continue;
    }
    EXPECT_FALSE(inet.LastCommandSucceeded());
    EXPECT_EQ(inet.LastFailureKind(), row.end == End::Fail ? FailureKind::LocalFile : FailureKind::Cancelled)
        << inet.LastError();
    EXPECT_EQ(server->ReadServerFile("a.lzh"), "old remote");
    EXPECT_EQ(onServer, std::vector<std::string>{"a.lzh"});
  }
}

}  // namespace
}  // namespace tessaly::ftp
