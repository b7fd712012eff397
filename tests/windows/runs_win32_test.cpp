// The runs on Windows (the archiver, WinINet, the Win32 files) against the tests' pyftpdlib
// server: how a run ends is told through the Ui's notification, with the same texts as on Linux.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/module1.h"
#include "app/runs.h"
#include "disk_fills.h"
#include "platform/env.h"
#include "platform/ui.h"
#include "win_fixture.h"
#include "wine_ftp_server.h"

namespace tessaly::app {
namespace {

using wintest::TempFolder;
using wintest::WineFtpServer;

// Records the notifications; answers every question Yes; runs `onDoEvents` at each event pump.
class RecordingUi : public platform::Ui {
 public:
  platform::MsgAnswer Message(const std::string& text, platform::MsgButtons buttons, platform::MsgIcon) override {
    messages.push_back(text);
    return buttons == platform::MsgButtons::YesNo ? platform::MsgAnswer::Yes : platform::MsgAnswer::Ok;
  }
  void DoEvents() override {
    if (onDoEvents) onDoEvents();
  }
  void Notify(const std::string& summary, const std::string& body) override {
    notifications.push_back({summary, body});
  }
  struct Notification {
    std::string summary, body;
  };
  std::vector<std::string> messages;
  std::vector<Notification> notifications;
  std::function<void()> onDoEvents;
};

class RecordingView : public RunView {
 public:
  void SetCaption(const std::string& text) override { caption = text; }
  void SetRunning(bool) override {}
  void Close() override { closed = true; }
  std::uintptr_t WindowHandle() const override { return 0; }
  void ShowProgress(const std::string&, int) override {}
  std::string caption;
  bool closed = false;
};

// A program folder whose one target holds `fileBytes` of noise, set up for `server`.
struct World {
  explicit World(const WineFtpServer& server, std::size_t fileBytes) {
    CreateDirectoryW(wintest::W(folder / "data").c_str(), nullptr);
    std::string noise(fileBytes, '\0');
    std::mt19937 random(7);
    for (char& c : noise) c = char(random());
    wintest::WriteFile(folder / "data\\予定表.bin", noise);
    wintest::WriteFile(folder / "backuplist.txt", folder.path() + "\\data\\\r\n");
    module1.appDir = folder.path() + "\\";
    module1.FtpSettings = {server.hostPort(), server.options().user, server.options().password, "/", "alll.lzh",
                           folder / "alll.lzh"};
  }
  Runs NewRuns() { return Runs(*env, ui, view, module1, folder / "checkfile.txt", folder / "backuplist.txt"); }

  TempFolder folder;
  platform::Env* env = platform::Env::Default();
  RecordingUi ui;
  RecordingView view;
  Module1 module1;
};

// An upload and a download that succeed each end with the notification of their outcome: what
// moved, how much, how long.
TEST(RunsWin32, SuccessIsNotified) {
  std::string error;
  auto server = WineFtpServer::Start({}, &error);
  ASSERT_TRUE(server) << error;
  World w(*server, 1000);
  w.NewRuns().Upload();
  EXPECT_TRUE(w.view.closed);
  EXPECT_TRUE(w.ui.messages.empty()) << w.ui.messages.front();
  ASSERT_EQ(w.ui.notifications.size(), 1u);
  EXPECT_EQ(w.ui.notifications[0].summary, kUploadDone);
  EXPECT_EQ(w.ui.notifications[0].body.rfind("1 ファイル, ", 0), 0u) << w.ui.notifications[0].body;
  EXPECT_EQ(server->ListServerFolder(""), std::vector<std::string>{"alll.lzh"});

  w.view.closed = false;
  w.NewRuns().Download();
  EXPECT_TRUE(w.view.closed);
  EXPECT_TRUE(w.ui.messages.size() == 1) << "only the question";
  ASSERT_EQ(w.ui.notifications.size(), 2u);
  EXPECT_EQ(w.ui.notifications[1].summary, kDownloadDone);
}

// Closing the window during the transfer cancels it; the notification says what was left as
// it was. Rows: the upload, the download.
TEST(RunsWin32, CancelIsNotified) {
  struct Row {
    bool upload;
    const char* step;
    const char* summary;
    const char* body;
  } rows[] = {
      {true, "now FTP Upload", kUploadCancelled, kServerArchiveKept},
      {false, "now FTP Download", kDownloadCancelled, kLocalArchiveKept},
  };
  for (const Row& row : rows) {
    testing::FtpServerOptions options;
    options.rateLimitBytesPerSecond = 50000;  // the transfer takes seconds
    std::string error;
    auto server = WineFtpServer::Start(options, &error);
    ASSERT_TRUE(server) << error;
    World w(*server, 400000);  // noise: packs to about its own size
    if (!row.upload) {
      w.NewRuns().Upload();  // slow, but whole: something to download
      ASSERT_EQ(w.ui.notifications.size(), 1u) << row.step;
      w.ui.notifications.clear();
    }
    Runs runs = w.NewRuns();
    bool cancelled = false;
    w.ui.onDoEvents = [&] {
      if (!cancelled && w.view.caption.rfind(row.step, 0) == 0) {
        cancelled = true;
        runs.RequestCancel();
      }
    };
    row.upload ? runs.Upload() : runs.Download();
    EXPECT_TRUE(cancelled) << row.step;
    EXPECT_TRUE(w.view.closed) << row.step;
    ASSERT_EQ(w.ui.notifications.size(), 1u) << row.step;
    EXPECT_EQ(w.ui.notifications[0].summary, row.summary) << row.step;
    EXPECT_EQ(w.ui.notifications[0].body, row.body) << row.step;
  }
}

// A big archive is sent while it is packed (on a disk slowed to 30 ms a MiB, so that the packing
// outlasts the transfer's start): the server holds it whole under its name only, and already
// held part of it under its temporary name while the caption still showed the packing.
TEST(RunsWin32, BigArchiveIsSentWhilePacked) {
  std::string error;
  auto server = WineFtpServer::Start({}, &error);
  ASSERT_TRUE(server) << error;
  World w(*server, 24 << 20);
  testing::DiskFillsAt slowDisk(w.folder / "alll.lzh", ~std::uint64_t(0), std::chrono::milliseconds(30));
  w.env = &slowDisk;
  auto partHasBytes = [&] {
    for (const std::string& name : server->ListServerFolder(""))
      if (name.find(".part") != std::string::npos && !server->ReadServerFile(name).empty()) return true;
    return false;
  };
  // The build waits at its middle until the server holds some of it.
  slowDisk.HoldAt(12 << 20, partHasBytes);
  bool sentWhilePacking = false;
  w.ui.onDoEvents = [&] {
    if (sentWhilePacking || w.view.caption.rfind("now lzh", 0) != 0) return;
    if (partHasBytes()) sentWhilePacking = true;
  };
  w.NewRuns().Upload();
  EXPECT_TRUE(sentWhilePacking);
  EXPECT_TRUE(w.ui.messages.empty()) << w.ui.messages.front();
  ASSERT_EQ(w.ui.notifications.size(), 1u);
  EXPECT_EQ(w.ui.notifications[0].summary, kUploadDone);
  EXPECT_EQ(server->ListServerFolder(""), std::vector<std::string>{"alll.lzh"});
  const std::string local = wintest::ReadFile(w.folder / "alll.lzh");
  EXPECT_GT(local.size(), std::size_t(24 << 20));
  EXPECT_TRUE(server->ReadServerFile("alll.lzh") == local);
}

}  // namespace
}  // namespace tessaly::app
