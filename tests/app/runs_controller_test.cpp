// The runs without a window toolkit: a Runs driven through a scripted view, a real FTP server on
// 127.0.0.1, our archiver, and real kills. What is checked here is what a user relies on: the
// marker moves only after a complete download and unpacking, nothing is written through a
// link, one run at a time, leftovers of a killed run go, and every failure has one message.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>

#include "platform/env.h"
#include "access_override.h"
#include "disk_fills.h"
#include "app/runs.h"
#include "lzh/lzh_bridge.h"
#include "ftp_server.h"
#include "archiver_test_util.h"
#include "platform/env.h"
#include "platform/secret_store.h"
#include "scripted_ui.h"
#include "settings/ftp_settings.h"
#include "temp_dir.h"

using namespace tessaly;
namespace tt = tessaly::testing;
namespace fs = std::filesystem;

namespace {

using tessaly::testing::ModifiedTime;

const std::int64_t kNow = std::int64_t(std::time(nullptr));
const std::int64_t kMarkerTime = kNow - 10000;

class ScriptedView : public app::RunView {
 public:
  void SetCaption(const std::string& text) override {
    captions.push_back(text);
    if (onCaption) onCaption(text);
  }
  void SetRunning(bool running) override { runningNow = running; }
  void Close() override { closed = true; }
  std::uintptr_t WindowHandle() const override { return 1; }
  void ShowProgress(const std::string& text, int percent) override { progress.push_back({text, percent}); }

  std::vector<std::string> captions;
  std::function<void(const std::string&)> onCaption;
  struct Progress {
    std::string text;
    int percent;
  };
  std::vector<Progress> progress;
  bool runningNow = false;
  bool closed = false;
};

// A program folder with a marker, one target folder, and a server with /htdocs.
struct World {
  tt::TempDir dir;
  std::string program = dir / "program";
  std::string target = dir / "work";
  std::string marker = program + "/checkfile.txt";
  std::unique_ptr<tt::FtpServer> server;
  tt::ScriptedUi ui;
  ScriptedView view;
  tt::TempDir keys;
  platform::SecretStore secrets{keys.path()};
  app::Module1 module1;

  World() {
    tt::WriteFile(target + "/new.txt", "new one");
    tt::WriteFile(marker, "\r\n");
    tt::SetModifiedTime(marker, kMarkerTime);
    tt::WriteFile(program + "/backuplist.txt", target + "/\r\n");
    tt::FtpServerOptions options;
    options.root = dir / "server";
    fs::create_directories(options.root + "/htdocs");
    std::string error;
    server = tt::FtpServer::StartPlain(options, &error);
    EXPECT_TRUE(server) << error;
    Settings(server->hostPort() + "\r\ntessaly\r\ns3cret-Pw\r\n/htdocs\r\nalll.lzh\r\n" + program +
             "/alll.lzh\r\n");
  }

  void Settings(const std::string& ftpText) { tt::WriteFile(program + "/ftp.txt", ftpText); }

  // A fresh server on the same folder, with `options`' faults, and the settings pointing at it.
  void UseServer(tt::FtpServerOptions options) {
    server.reset();
    options.root = dir / "server";
    std::string error;
    server = tt::FtpServer::StartPlain(options, &error);
    ASSERT_TRUE(server) << error;
    Settings(server->hostPort() + "\r\ntessaly\r\ns3cret-Pw\r\n/htdocs\r\nalll.lzh\r\n" + program +
             "/alll.lzh\r\n");
  }

  // Runs the upload (true) or the download, answered Yes, on a freshly loaded program.
  void Run(bool upload, platform::Env* env = platform::Env::Default()) {
    module1 = {};
    module1.appDir = program + "/";
    settings::ReadFtpSettings(*tessaly::platform::Env::Default(), module1.appDir, secrets, module1.FtpSettings);
    app::Runs runs(*env, ui, view, module1, marker, program + "/backuplist.txt");
    current = &runs;
    if (upload) {
      runs.Upload();
    } else {
      ui.AnswerNext(platform::MsgAnswer::Yes);
      runs.Download();
    }
    current = nullptr;
  }
  app::Runs* current = nullptr;  // the run in progress, for a test that acts in its middle

  void PutOnServer(const std::string& archiveBytes) {
    tt::WriteFile(server->root() + "/htdocs/alll.lzh", archiveBytes);
  }

  std::vector<std::string> Messages() const {
    std::vector<std::string> texts;
    for (auto& m : ui.messages()) texts.push_back(m.text);
    return texts;
  }
};

bool StartsWith(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }

std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string GoodArchive() { return archiver::testing::Level2Member("a.txt", "hello") + std::string(1, '\0'); }
// Whole by every CRC, but one member would land outside the target: the unpacking fails.
std::string EscapingArchive() {
  return archiver::testing::Level0Member("../outside.txt", "escape") + archiver::testing::Level2Member("a.txt", "hello") +
         std::string(1, '\0');
}

class RunsControllerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ftp::GlobalInit(); }
};

// The marker takes its new time only when the download and its unpacking both succeeded.
TEST_F(RunsControllerTest, MarkerMovesOnlyAfterCompleteUnpacking) {
  struct Row {
    const char* what;
    bool markerBefore;
    std::string archive;
    bool succeeds;
  };
  const Row rows[] = {
      {"good archive", true, GoodArchive(), true},
      {"good archive, first download", false, GoodArchive(), true},
      {"member refused by the unpacking", true, EscapingArchive(), false},
      {"refused member, first download", false, EscapingArchive(), false},
  };
  for (const Row& row : rows) {
    World w;
    if (!row.markerBefore) fs::remove(w.marker);
    w.PutOnServer(row.archive);
    w.Run(false);
    EXPECT_TRUE(w.view.closed) << row.what;
    if (row.succeeds) {
      EXPECT_EQ(w.Messages().size(), 1u) << row.what;  // the question only
      EXPECT_GE(ModifiedTime(w.marker), kNow) << row.what;
      EXPECT_EQ(tt::ReadFile(w.marker), "\r\n") << row.what;
      EXPECT_EQ(tt::ReadFile(w.program + "/alll/a.txt"), "hello") << row.what;
      EXPECT_EQ(w.view.captions.back(), "Comp") << row.what;
    } else {
      ASSERT_EQ(w.Messages().size(), 2u) << row.what;
      EXPECT_TRUE(StartsWith(w.Messages()[1], app::kExtractFailed)) << w.Messages()[1];
      if (row.markerBefore) {
        EXPECT_EQ(ModifiedTime(w.marker), kMarkerTime) << row.what;
      } else {
        EXPECT_FALSE(fs::exists(w.marker)) << row.what;
      }
      EXPECT_FALSE(fs::exists(w.dir / "program/outside.txt")) << row.what;
      EXPECT_NE(w.view.captions.back(), "Comp") << row.what;
    }
    // No temporary marker is left beside it either way.
    for (const std::string& name : NamesIn(w.program))
      EXPECT_FALSE(platform::IsLeftoverOf(name, "checkfile.txt")) << row.what << ": " << name;
  }
}

// A marker that is a symbolic link is replaced by a file; what it pointed to stays untouched.
TEST_F(RunsControllerTest, MarkerIsNeverWrittenThroughALink) {
  World w;
  const std::string elsewhere = w.dir / "elsewhere.txt";
  tt::WriteFile(elsewhere, "keep me");
  fs::remove(w.marker);
  fs::create_symlink(elsewhere, w.marker);
  w.PutOnServer(GoodArchive());
  w.Run(false);
  EXPECT_EQ(tt::ReadFile(elsewhere), "keep me");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(w.marker)));
  EXPECT_EQ(tt::ReadFile(w.marker), "\r\n");
}

// A run killed after the new marker was written and before the unpacking ended leaves the old
// marker; the next run removes the killed run's temporary files.
TEST_F(RunsControllerTest, KillDuringUnpackingLeavesOldMarkerAndNextRunCleansUp) {
  World w;
  w.PutOnServer(GoodArchive());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    w.view.onCaption = [&](const std::string& text) {
      if (text != "now lzh") return;
      (void)!::write(ready[1], "x", 1);
      ::pause();  // killed here, the new marker written but not yet in place
    };
    w.Run(false);
    ::_exit(3);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the child never reached the unpacking";
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  EXPECT_EQ(ModifiedTime(w.marker), kMarkerTime);
  int leftovers = 0;
  for (const std::string& name : NamesIn(w.program))
    leftovers += platform::IsLeftoverOf(name, "checkfile.txt") ? 1 : 0;
  EXPECT_EQ(leftovers, 1) << "the killed run's new marker should wait beside the old one";

  // Leftovers are removed only when older than the run that finds them.
  for (const std::string& name : NamesIn(w.program))
    if (platform::IsLeftoverOf(name, "checkfile.txt")) tt::SetModifiedTime(w.program + "/" + name, kNow - 60);
  tt::WriteFile(w.program + "/.alll.lzh.tessaly-Ab12Cd.part", "half an archive");
  tt::SetModifiedTime(w.program + "/.alll.lzh.tessaly-Ab12Cd.part", kNow - 60);
  tt::WriteFile(w.program + "/notes.part", "the user's own");
  w.Run(false);
  EXPECT_GE(ModifiedTime(w.marker), kNow);
  for (const std::string& name : NamesIn(w.program)) {
    EXPECT_FALSE(platform::IsLeftoverOf(name, "checkfile.txt")) << name;
    EXPECT_FALSE(platform::IsLeftoverOf(name, "alll.lzh")) << name;
  }
  EXPECT_EQ(tt::ReadFile(w.program + "/notes.part"), "the user's own");
}

// While one run holds the program folder a second one refuses with a message and touches nothing.
TEST_F(RunsControllerTest, SecondRunInTheSameFolderIsRefused) {
  World w;
  std::unique_ptr<platform::FileLock> held;
  ASSERT_TRUE(platform::Env::Default()->LockFile(w.program + "/.tessaly.lock", &held).ok());
  for (bool upload : {true, false}) {
    w.ui.Clear();
    w.PutOnServer(GoodArchive());
    w.Run(upload);
    ASSERT_FALSE(w.Messages().empty());
    EXPECT_EQ(w.Messages().back(), app::kAlreadyRunning) << upload;
    EXPECT_FALSE(w.view.closed);
    EXPECT_FALSE(fs::exists(w.program + "/alll.lzh")) << upload;
    EXPECT_EQ(ModifiedTime(w.marker), kMarkerTime) << upload;
  }
  EXPECT_EQ(w.server->ConnectionCount(), 0);
  held.reset();
  w.Run(true);  // free again: the upload goes ahead
  EXPECT_TRUE(w.server->ServerFileExists("htdocs/alll.lzh"));
}

// Settings that cannot make a run give one message before anything is opened or written.
TEST_F(RunsControllerTest, UnusableSettingsGiveOneMessageAndTouchNothing) {
  struct Row {
    const char* what;
    std::string ftpText;
    const char* message;
  };
  const Row rows[] = {
      {"empty file", "", app::kSettingsIncomplete},
      {"server only", "127.0.0.1\r\n", app::kSettingsIncomplete},
      {"no server folder", "127.0.0.1\r\nu\r\np\r\n\r\nx.lzh\r\n/tmp/x.lzh\r\n", app::kSettingsIncomplete},
      {"archive path is a folder", "127.0.0.1\r\nu\r\np\r\n/htdocs\r\n\r\n/tmp/\r\n", app::kSettingsIncomplete},
      {"binary", std::string("\x01\xff\x00zz\r\n\x1b[0m\r\n\x7f\r\n\r\n\x02.lzh\r\nq\x03.lzh", 27), app::kSettingsDamaged},
  };
  for (const Row& row : rows) {
    for (bool upload : {true, false}) {
      World w;
      w.Settings(row.ftpText);
      const auto before = NamesIn(w.program);
      w.Run(upload);
      ASSERT_EQ(w.Messages().size(), 1u) << row.what;
      EXPECT_EQ(w.Messages()[0], row.message) << row.what;
      EXPECT_FALSE(w.view.closed) << row.what;
      EXPECT_EQ(NamesIn(w.program), before) << row.what;
      EXPECT_EQ(w.server->ConnectionCount(), 0) << row.what;
    }
  }
}

// A relative archive path lies in the program folder, not in whatever folder the program was
// started from.
TEST_F(RunsControllerTest, RelativeArchivePathLiesInTheProgramFolder) {
  World w;
  w.Settings(w.server->hostPort() + "\r\ntessaly\r\ns3cret-Pw\r\n/htdocs\r\nbk.lzh\r\nbk.lzh\r\n");
  w.Run(true);
  EXPECT_TRUE(fs::is_regular_file(w.program + "/bk.lzh"));
  EXPECT_TRUE(w.server->ServerFileExists("htdocs/bk.lzh"));
  fs::remove(w.program + "/bk.lzh");
  w.Run(false);
  EXPECT_EQ(tt::ReadFile(w.program + "/bk/" + w.target.substr(1) + "/new.txt"), "new one");
  EXPECT_FALSE(fs::exists("bk.lzh"));
}

// A marker dated after now hides every change; the "nothing updated" message says why.
TEST_F(RunsControllerTest, MarkerInTheFutureIsNamed) {
  World w;
  tt::SetModifiedTime(w.marker, kNow + 86400);
  w.Run(true);
  ASSERT_EQ(w.Messages().size(), 1u);
  EXPECT_TRUE(StartsWith(w.Messages()[0], app::kNothingToUpload)) << w.Messages()[0];
  EXPECT_NE(w.Messages()[0].find(app::kMarkerInFuture), std::string::npos) << w.Messages()[0];
  EXPECT_FALSE(fs::exists(w.program + "/alll.lzh"));
  EXPECT_EQ(w.server->ConnectionCount(), 0);
}

}  // namespace

namespace {

// What was skipped is named on every way a run ends, a failed transfer included.
TEST_F(RunsControllerTest, SkippedItemsAreNamedWhenTheTransferFails) {
  World w;
  tt::WriteFile(w.target + "/locked/inside.txt", "unreadable");
  tt::WithoutAccessOverride guard;
  if (!guard.ok()) GTEST_SKIP() << "cannot make a folder unreadable here";
  fs::permissions(w.target + "/locked", fs::perms::none);
  w.Settings(w.server->hostPort() + "\r\ntessaly\r\nwrong\r\n/htdocs\r\nalll.lzh\r\n" + w.program + "/alll.lzh\r\n");
  w.Run(true);
  fs::permissions(w.target + "/locked", fs::perms::owner_all);
  ASSERT_EQ(w.Messages().size(), 2u);
  EXPECT_EQ(w.Messages()[0].find(app::kSkippedHeader), std::string::npos) << w.Messages()[0];
  EXPECT_TRUE(StartsWith(w.Messages()[1], app::kSkippedHeader)) << w.Messages()[1];
  EXPECT_NE(w.Messages()[1].find(w.target + "/locked"), std::string::npos) << w.Messages()[1];
  EXPECT_NE(w.view.captions.back(), "Comp");
  EXPECT_FALSE(w.server->ServerFileExists("htdocs/alll.lzh"));
}

}  // namespace

namespace {

// Success and a cancel by closing the window both end with a desktop notification that says
// how the run ended; failures keep their message box.
TEST_F(RunsControllerTest, OutcomeIsNotified) {
  {
    World w;
    w.Run(true);
    ASSERT_EQ(w.ui.notifications().size(), 1u);
    EXPECT_EQ(w.ui.notifications()[0].summary, app::kUploadDone);
    EXPECT_TRUE(StartsWith(w.ui.notifications()[0].body, "1 ファイル, ")) << w.ui.notifications()[0].body;
    w.ui.Clear();
    w.Run(false);
    ASSERT_EQ(w.ui.notifications().size(), 2u);
    EXPECT_EQ(w.ui.notifications()[1].summary, app::kDownloadDone);
  }
  for (const char* step : {"now FTP Upload", "now FTP Download"}) {
    World w;
    w.PutOnServer(GoodArchive());
    bool inStep = false;
    w.view.onCaption = [&](const std::string& text) { inStep = text == step; };
    w.ui.onDoEvents = [&] {
      if (inStep && w.current) w.current->RequestCancel();
    };
    w.Run(std::string(step) == "now FTP Upload");
    ASSERT_EQ(w.ui.notifications().size(), 1u) << step;
    const auto& n = w.ui.notifications()[0];
    if (std::string(step) == "now FTP Upload") {
      EXPECT_EQ(n.summary, app::kUploadCancelled);
      EXPECT_EQ(n.body, app::kServerArchiveKept);
      EXPECT_EQ(w.server->ReadServerFile("htdocs/alll.lzh"), GoodArchive());
    } else {
      EXPECT_EQ(n.summary, app::kDownloadCancelled);
      EXPECT_EQ(n.body, app::kLocalArchiveKept);
      EXPECT_EQ(ModifiedTime(w.marker), kMarkerTime);
    }
    EXPECT_TRUE(w.view.closed) << step;
  }
}

}  // namespace

namespace {

// The shares a step's captions showed ("now FTP Upload 37%" -> 37), in order.
std::vector<int> SharesOf(const std::vector<std::string>& captions, const std::string& step) {
  std::vector<int> shares;
  for (const std::string& caption : captions) {
    if (!StartsWith(caption, step + " ") || caption.back() != '%') continue;
    shares.push_back(std::stoi(caption.substr(step.size() + 1)));
  }
  return shares;
}

// Progress of each step rises monotonically to 100%, and every caption starts with the step's
// own status text. The server is throttled so that the transfer lasts long enough to sample.
TEST_F(RunsControllerTest, ProgressRisesToTheWholeInEachStep) {
  World w;
  tt::FtpServerOptions options;
  options.root = w.dir / "slow-server";
  options.rateLimitBytesPerSecond = 1000000;
  fs::create_directories(options.root + "/htdocs");
  std::string error;
  w.server = tt::FtpServer::StartPlain(options, &error);
  ASSERT_TRUE(w.server) << error;
  w.Settings(w.server->hostPort() + "\r\ntessaly\r\ns3cret-Pw\r\n/htdocs\r\nalll.lzh\r\n" + w.program + "/alll.lzh\r\n");
  tt::WritePatternFile(w.target + "/big.bin", 3000000, 9);  // incompressible: the archive stays big

  struct Step {
    bool upload;
    const char* caption;
    size_t samplesAtLeast;
  };
  // An upload's bytes count as sent once the system has taken them, and loopback takes a few
  // megabytes at once, so only the download is sure to be sampled on its way. The download
  // run's "now lzh" is its unpacking, by bytes written.
  for (const Step& step : {Step{true, "now lzh", 1}, Step{true, "now FTP Upload", 1}, Step{false, "now FTP Download", 2},
                           Step{false, "now lzh", 1}}) {
    w.view.captions.clear();
    w.view.progress.clear();
    if (!step.upload) fs::remove(w.program + "/alll.lzh");
    if (!step.upload) fs::remove_all(w.program + "/alll");
    w.Run(step.upload);
    ASSERT_EQ(w.view.captions.back(), "Comp") << step.caption;
    const std::vector<int> shares = SharesOf(w.view.captions, step.caption);
    ASSERT_GE(shares.size(), step.samplesAtLeast) << step.caption;
    EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end())) << step.caption;
    EXPECT_EQ(shares.back(), 100) << step.caption;
    for (const auto& shown : w.view.progress) EXPECT_LE(shown.percent, 100) << step.caption;
  }
  EXPECT_EQ(tt::ReadFile(w.program + "/alll" + w.target + "/big.bin"), tt::ReadFile(w.target + "/big.bin"));
  // The unpacking's shares come after the marker was written, and the view shows them as
  // unpacking.
  const auto saved = std::find(w.view.captions.begin(), w.view.captions.end(), "now Save Checkfile");
  ASSERT_NE(saved, w.view.captions.end());
  EXPECT_EQ(SharesOf({saved, w.view.captions.end()}, "now lzh"), SharesOf(w.view.captions, "now lzh"));
  EXPECT_TRUE(std::any_of(w.view.progress.begin(), w.view.progress.end(),
                          [](const auto& shown) { return shown.text == "解凍中 100%" && shown.percent == 100; }));
  // The view's own display is cleared when the run ends.
  EXPECT_EQ(w.view.progress.back().text, "");
}

}  // namespace

namespace {

// An archive whose members hold no data (or that holds no member) is unpacked at once: the
// unpacking shows the whole, with nothing to divide by.
TEST_F(RunsControllerTest, UnpackingNothingToWriteShowsTheWhole) {
  const std::pair<const char*, std::string> rows[] = {
      {"zero-byte members", archiver::testing::Level2Member("empty.txt", "") +
                                archiver::testing::Level2Member("sub/none.txt", "") + std::string(1, '\0')},
      {"no members", std::string(1, '\0')},
  };
  for (const auto& [what, archive] : rows) {
    World w;
    w.PutOnServer(archive);
    w.Run(false);
    ASSERT_EQ(w.Messages().size(), 1u) << what << ": " << w.Messages().back();
    EXPECT_EQ(w.view.captions.back(), "Comp") << what;
    EXPECT_EQ(SharesOf(w.view.captions, "now lzh"), std::vector<int>{100}) << what;
    EXPECT_GE(ModifiedTime(w.marker), kNow) << what;
  }
  World w;
  w.PutOnServer(rows[0].second);
  w.Run(false);
  EXPECT_EQ(tt::ReadFile(w.program + "/alll/sub/none.txt"), "");
}

// A server that never tells the size of what it sends: the download shows the bytes received,
// never a share, and still arrives whole.
TEST_F(RunsControllerTest, DownloadOfUnknownSizeShowsTheBytesReceived) {
  World w;
  tt::FtpServerOptions options;
  options.root = w.dir / "sizeless-server";
  options.rateLimitBytesPerSecond = 1000000;
  options.refuseSize = true;
  fs::create_directories(options.root + "/htdocs");
  std::string error;
  w.server = tt::FtpServer::StartPlain(options, &error);
  ASSERT_TRUE(w.server) << error;
  w.Settings(w.server->hostPort() + "\r\ntessaly\r\ns3cret-Pw\r\n/htdocs\r\nalll.lzh\r\n" + w.program + "/alll.lzh\r\n");
  tt::WritePatternFile(w.target + "/big.bin", 3000000, 5);
  w.Run(true);
  ASSERT_TRUE(w.server->ServerFileExists("htdocs/alll.lzh"));
  const std::string sent = w.server->ReadServerFile("htdocs/alll.lzh");
  fs::remove(w.program + "/alll.lzh");
  w.view.captions.clear();
  w.view.progress.clear();
  w.Run(false);
  ASSERT_EQ(w.view.captions.back(), "Comp");
  EXPECT_NE(w.server->Log().find("REFUSE_SIZE"), std::string::npos) << w.server->Log();
  EXPECT_EQ(tt::ReadFile(w.program + "/alll.lzh"), sent);
  std::vector<std::string> shown;
  static const std::regex kBytes("now FTP Download [0-9.]+ [KMG]?B");
  for (const std::string& caption : w.view.captions) {
    if (!StartsWith(caption, "now FTP Download ")) continue;
    EXPECT_TRUE(std::regex_match(caption, kBytes)) << caption;
    shown.push_back(caption);
  }
  EXPECT_GE(shown.size(), 2u) << "a 3 MB download at 1 MB/s is sampled on its way";
  for (const auto& progress : w.view.progress) {
    if (StartsWith(progress.text, "受信中")) {
      EXPECT_EQ(progress.percent, -1) << progress.text;
    }
  }
}

// A download that is not a whole archive never replaces the local one: cut short (also at a
// member boundary), empty, or not an archive at all.
TEST_F(RunsControllerTest, DamagedDownloadKeepsTheOldArchiveAndTheMarker) {
  const std::string whole = GoodArchive();
  const std::pair<const char*, std::string> rows[] = {
      {"cut before the end mark", whole.substr(0, whole.size() - 1)},
      {"cut inside the member", whole.substr(0, whole.size() / 2)},
      {"empty", ""},
      {"not an archive", "<html>not found</html>"},
  };
  for (const auto& [what, served] : rows) {
    World w;
    w.PutOnServer(served);
    tt::WriteFile(w.program + "/alll.lzh", "the old archive");
    w.Run(false);
    ASSERT_EQ(w.Messages().size(), 2u) << what;
    EXPECT_TRUE(StartsWith(w.Messages()[1], app::kDamagedDownload)) << what << ": " << w.Messages()[1];
    EXPECT_EQ(tt::ReadFile(w.program + "/alll.lzh"), "the old archive") << what;
    EXPECT_EQ(ModifiedTime(w.marker), kMarkerTime) << what;
    EXPECT_FALSE(fs::exists(w.program + "/alll")) << what;
    for (const std::string& name : NamesIn(w.program))
      EXPECT_FALSE(platform::IsLeftoverOf(name, "alll.lzh")) << what << ": " << name;
  }
}

// Closing the window while the archive is packed stops the packing; the old archive stays and
// nothing is sent.
TEST_F(RunsControllerTest, CloseDuringPackingCancelsIt) {
  World w;
  for (int i = 0; i < 40; ++i) tt::WritePatternFile(w.target + "/f" + std::to_string(i) + ".bin", 2000000, i + 1);
  tt::WriteFile(w.program + "/alll.lzh", "the old archive");
  bool packing = false;
  w.view.onCaption = [&](const std::string& text) { packing = StartsWith(text, "now lzh"); };
  w.ui.onDoEvents = [&] {
    if (packing && w.current) w.current->RequestCancel();
  };
  w.Run(true);
  EXPECT_TRUE(w.view.closed);
  EXPECT_EQ(tt::ReadFile(w.program + "/alll.lzh"), "the old archive");
  EXPECT_EQ(w.server->ConnectionCount(), 0);
  ASSERT_EQ(w.ui.notifications().size(), 1u);
  EXPECT_EQ(w.ui.notifications()[0].summary, app::kUploadCancelled);
  EXPECT_TRUE(w.Messages().empty()) << w.Messages()[0];
  for (const std::string& name : NamesIn(w.program))
    EXPECT_FALSE(platform::IsLeftoverOf(name, "alll.lzh")) << name;
}

// Sending a big archive while it is packed. The files are incompressible, so the archive grows
// past the size from which the run sends it early (a few MiB) well before the packing ends; its
// disk is slowed down (30 ms a MiB) so that the packing outlasts the start of the transfer on a
// busy machine too.
constexpr int kBigFiles = 24;
constexpr std::int64_t kBigFileBytes = 1500000;
constexpr std::chrono::milliseconds kSlowDisk{30};
constexpr std::uint64_t kRoomy = ~std::uint64_t(0);

void WriteBigTarget(World& w) {
  for (int i = 0; i < kBigFiles; ++i) tt::WritePatternFile(w.target + "/f" + std::to_string(i) + ".bin", kBigFileBytes, i + 1);
}

// Our temporary files in the server's folder.
std::vector<std::string> ServerParts(World& w) {
  std::vector<std::string> parts;
  for (const std::string& name : NamesIn(w.server->root() + "/htdocs"))
    if (name.find(".tessaly-") != std::string::npos) parts.push_back(name);
  return parts;
}

// Whether the server's temporary file holds bytes (asked while the server writes it).
bool ServerPartHasBytes(World& w) {
  for (const std::string& part : ServerParts(w)) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(w.server->root() + "/htdocs/" + part, error);
    if (!error && size > 0) return true;
  }
  return false;
}

// The half of the archive the build may write before the server holds some of it.
constexpr std::uint64_t kHeldAt = std::uint64_t(kBigFiles / 2) * kBigFileBytes;

// The server's temporary file already holds bytes when the packing ends: the archive was sent
// while it was packed. Records that at the "now FTP Upload" caption.
struct EarlySendWatch {
  bool sentWhilePacking = false;
  void Watch(World& w) {
    w.view.onCaption = [this, &w](const std::string& text) {
      if (text != "now FTP Upload") return;
      if (ServerPartHasBytes(w)) sentWhilePacking = true;
    };
  }
};

// The upload run over a slowed disk with `room` bytes for the archive, its build held at its
// middle until the server holds some of the archive.
void RunHeldUntilSent(World& w, std::uint64_t room) {
  tt::DiskFillsAt env(w.program + "/alll.lzh", room, kSlowDisk);
  env.HoldAt(kHeldAt, [&w] { return ServerPartHasBytes(w); });
  w.Run(true, &env);
}

size_t IndexOf(const std::vector<std::string>& texts, const std::string& text) {
  return size_t(std::find(texts.begin(), texts.end(), text) - texts.begin());
}

TEST_F(RunsControllerTest, BigArchiveSentWhilePackedArrivesWhole) {
  World w;
  WriteBigTarget(w);
  EarlySendWatch watch;
  watch.Watch(w);
  RunHeldUntilSent(w, kRoomy);
  EXPECT_TRUE(watch.sentWhilePacking);
  EXPECT_TRUE(w.Messages().empty()) << w.Messages()[0];
  // What the user sees keeps its order, and the commands theirs.
  const std::vector<std::string>& captions = w.view.captions;
  ASSERT_EQ(captions.back(), "Comp");
  EXPECT_LT(IndexOf(captions, "now lzh"), IndexOf(captions, "now FTP Upload"));
  const std::string log = w.server->Log();
  const size_t cwd = log.find("CMD CWD /htdocs"), stor = log.find("CMD STOR alll.lzh.tessaly-");
  EXPECT_TRUE(cwd != std::string::npos && stor != std::string::npos && cwd < stor) << log;
  // The server holds exactly the local archive, under its name only, and lhasa reads it whole.
  const std::string local = tt::ReadFile(w.program + "/alll.lzh");
  EXPECT_GT(local.size(), std::size_t(kBigFiles) * kBigFileBytes);
  EXPECT_TRUE(tt::ReadFile(w.server->root() + "/htdocs/alll.lzh") == local);
  EXPECT_TRUE(ServerParts(w).empty());
  const std::string out = w.dir / "lhasa";
  fs::create_directories(out);
  ASSERT_EQ(std::system(("cd '" + out + "' && LC_ALL=C.UTF-8 lhasa xfq '" + w.server->root() +
                         "/htdocs/alll.lzh' >/dev/null").c_str()),
            0);
  for (int i = 0; i < kBigFiles; ++i) {
    const std::string name = "/f" + std::to_string(i) + ".bin";
    const std::string relative = fs::relative(w.target, "/").string() + name;
    EXPECT_TRUE(tt::ReadFile(out + "/" + relative) == tt::ReadFile(w.target + name)) << name;
  }
}

// The packing fails after much of the archive was sent: the server keeps its old archive and
// no temporary file, the local one stays as it was, and the packing's message is the only one.
TEST_F(RunsControllerTest, PackingFailingWhileSentLeavesTheServerAsItWas) {
  World w;
  WriteBigTarget(w);
  w.PutOnServer("the server's old archive");
  tt::WriteFile(w.program + "/alll.lzh", "the old archive");
  RunHeldUntilSent(w, std::uint64_t(kBigFiles - 4) * kBigFileBytes);
  ASSERT_EQ(w.Messages().size(), 1u);
  EXPECT_TRUE(StartsWith(w.Messages()[0], lzh::kCompressFailedMessage)) << w.Messages()[0];
  EXPECT_NE(w.Messages()[0].find(std::strerror(ENOSPC)), std::string::npos) << w.Messages()[0];
  EXPECT_EQ(IndexOf(w.view.captions, "Comp"), w.view.captions.size());
  EXPECT_NE(w.server->Log().find("CMD STOR alll.lzh.tessaly-"), std::string::npos) << "not sent while packed";
  EXPECT_TRUE(w.server->ReadServerFile("htdocs/alll.lzh") == "the server's old archive")
      << w.server->ReadServerFile("htdocs/alll.lzh").size() << " bytes there";
  EXPECT_TRUE(ServerParts(w).empty()) << ServerParts(w)[0];
  EXPECT_TRUE(tt::ReadFile(w.program + "/alll.lzh") == "the old archive");
  for (const std::string& name : NamesIn(w.program)) EXPECT_FALSE(platform::IsLeftoverOf(name, "alll.lzh")) << name;
}

// The server dies in the middle of the early transfer: the packing still completes the local
// archive, and the transfer's failure is what the user is told.
TEST_F(RunsControllerTest, ServerFailingWhileSentGivesTheTransferFailure) {
  World w;
  WriteBigTarget(w);
  tt::FtpServerOptions options;
  options.fault = tt::FtpFault::KillAfterBytes;
  options.faultBytes = 6 << 20;
  w.UseServer(options);
  EarlySendWatch watch;
  watch.Watch(w);
  RunHeldUntilSent(w, kRoomy);
  EXPECT_TRUE(watch.sentWhilePacking);
  ASSERT_EQ(w.Messages().size(), 1u);
  EXPECT_FALSE(StartsWith(w.Messages()[0], lzh::kCompressFailedMessage)) << w.Messages()[0];
  EXPECT_TRUE(StartsWith(w.Messages()[0], app::kTransferFailed) || StartsWith(w.Messages()[0], app::kConnectFailed))
      << w.Messages()[0];
  EXPECT_EQ(IndexOf(w.view.captions, "Comp"), w.view.captions.size());
  EXPECT_FALSE(w.server->ServerFileExists("htdocs/alll.lzh"));
  ASSERT_EQ(std::system(("LC_ALL=C.UTF-8 lhasa t '" + w.program + "/alll.lzh' >/dev/null").c_str()), 0);
  EXPECT_GT(fs::file_size(w.program + "/alll.lzh"), std::uintmax_t(kBigFiles) * kBigFileBytes);
}

// Closing the window while the archive is being packed and sent: both stop, nothing is renamed
// on the server, the temporary file there goes, and the old local archive stays.
TEST_F(RunsControllerTest, CloseWhileSentAndPackedCancelsBoth) {
  World w;
  WriteBigTarget(w);
  w.PutOnServer("the server's old archive");
  tt::WriteFile(w.program + "/alll.lzh", "the old archive");
  bool packing = false;
  std::atomic<bool> cancelled{false};
  w.view.onCaption = [&](const std::string& text) { packing = StartsWith(text, "now lzh"); };
  w.ui.onDoEvents = [&] {
    if (!packing || cancelled || !w.current) return;
    if (ServerPartHasBytes(w)) {
      cancelled = true;
      w.current->RequestCancel();
    }
  };
  tt::DiskFillsAt env(w.program + "/alll.lzh", kRoomy, kSlowDisk);
  env.HoldAt(kHeldAt, [&cancelled] { return cancelled.load(); });
  w.Run(true, &env);
  EXPECT_TRUE(cancelled) << "the archive was not sent while packed";
  EXPECT_TRUE(w.view.closed);
  EXPECT_TRUE(w.Messages().empty()) << w.Messages()[0];
  ASSERT_EQ(w.ui.notifications().size(), 1u);
  EXPECT_EQ(w.ui.notifications()[0].summary, app::kUploadCancelled);
  EXPECT_TRUE(w.server->ReadServerFile("htdocs/alll.lzh") == "the server's old archive")
      << w.server->ReadServerFile("htdocs/alll.lzh").size() << " bytes there";
  EXPECT_TRUE(ServerParts(w).empty()) << ServerParts(w)[0];
  EXPECT_EQ(w.server->Log().find("CMD RNFR"), std::string::npos);
  EXPECT_TRUE(tt::ReadFile(w.program + "/alll.lzh") == "the old archive");
}

}  // namespace
