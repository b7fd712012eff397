// Fault sweeps: every platform call a save or a run makes is failed in turn, once and as a disk
// that stays full, and after each one the promises a user relies on are checked — the old file
// whole or the new one complete, no temporary file left, one message naming what failed, no
// crash. A failing row names the call that failed ("failing call 4: Replacement::Commit ...").
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <iostream>
#include <optional>
#include <random>

#include "app/runs.h"
#include "disk_fills.h"
#include "fault_env.h"
#include "ftp_server.h"
#include "lzh/lzh_bridge.h"
#include "settings/ftp_settings.h"
#include "platform/env.h"
#include "platform/secret_store.h"
#include "scripted_ui.h"
#include "settings/settings_form.h"
#include "targets/target_list_form.h"
#include "temp_dir.h"

using namespace tessaly;
namespace tt = tessaly::testing;
namespace fs = std::filesystem;

namespace {

bool StartsWith(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }

// Our temporary files anywhere in `folder`.
std::vector<std::string> Leftovers(const std::string& folder) {
  std::vector<std::string> found;
  for (auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(platform::kLeftoverInfix) != std::string::npos) found.push_back(entry.path().string());
  }
  return found;
}

class BoxesView : public settings::SettingsView {
 public:
  void SetBoxText(settings::SettingsBox box, const std::string& text) override { boxes[size_t(box)] = text; }
  std::string BoxText(settings::SettingsBox box) const override { return boxes[size_t(box)]; }
  void Close() override { ++closes; }
  std::array<std::string, settings::kSettingsBoxCount> boxes;
  int closes = 0;
};

// Saving the settings window over an old ftp.txt, with every call failing in turn.
TEST(FaultSweep, SettingsSaveKeepsTheOldFileOrWritesTheNewOne) {
  for (tt::FaultMode mode : {tt::FaultMode::kOnce, tt::FaultMode::kSticky}) {
    tt::TempDir dir;
    const std::string program = dir / "program";
    const std::string ftpTxt = program + "/ftp.txt";
    const std::string oldText = "old.example\r\nolduser\r\noldpw\r\n/old\r\nold.lzh\r\n/o/old.lzh\r\n";
    platform::SecretStore secrets{dir / "config/tessaly"};
    settings::FtpSettings inMemory;
    // The new file as the save writes it; line 3 is protected afresh each time, so it is
    // compared by what it opens to.
    auto isNew = [&](const std::string& text) {
      std::vector<std::string> lines;
      size_t at = 0;
      for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(text.substr(at, end - at));
      return at == text.size() && lines.size() == 6 && lines[0] == "new.example" && lines[1] == "newuser" &&
             secrets.Unprotect(lines[2]) == "newpw" && lines[3] == "/new" && lines[4] == "new.lzh" &&
             lines[5] == "/n/new.lzh";
    };
    tt::ScriptedUi ui;
    BoxesView view;

    tt::FaultSweep sweep;
    sweep.mode = mode;
    sweep.setup = [&] {
      fs::remove_all(program);
      tt::WriteFile(ftpTxt, oldText);
      inMemory = {};
      ui.Clear();
      view.closes = 0;
    };
    sweep.run = [&](tt::FaultEnv& env) {
      settings::SettingsForm form(env, ui, view, secrets, program + "/", inMemory);
      form.LoadSettingsForm();
      view.boxes = {"new.example", "newuser", "newpw", "/new", "/n/new.lzh"};
      form.Save();  // answered Yes
    };
    sweep.check = [&](const tt::EnvCall& failed, tt::FaultEnv& env) {
      const std::string trace = tt::Describe(failed);
      const std::string now = tt::ReadFile(ftpTxt);
      EXPECT_TRUE(now == oldText || isNew(now)) << trace << "\n" << now;
      EXPECT_TRUE(Leftovers(program).empty()) << trace;
      if (isNew(now)) {
        EXPECT_EQ(inMemory.ftpServer, "new.example") << trace;
        EXPECT_EQ(view.closes, 1) << trace;
      } else {
        // The failure was shown, the window stays, memory and file agree... unless the failing
        // call was only a read during loading, which the loader passes over quietly.
        EXPECT_EQ(view.closes, 0) << trace;
        if (!env.failedCalls().empty() && view.closes == 0 && ui.messages().size() >= 2) {
          EXPECT_TRUE(StartsWith(ui.messages().back().text, settings::kSaveFailed)) << trace;
        }
        EXPECT_NE(inMemory.ftpServer, "new.example") << trace;
      }
      EXPECT_LE(ui.messages().size(), 2u) << trace;  // the question, and at most one failure
    };
    const int calls = tt::RunFaultSweep(sweep);
    EXPECT_GT(calls, 3);
    std::cout << "settings save, " << (mode == tt::FaultMode::kOnce ? "once" : "sticky") << ": " << calls
              << " calls failed in turn\n";
  }
}

class ListView : public targets::TargetListView {
 public:
  void ShowEntries(const targets::SortedList& list) override { entries.assign(list.begin(), list.end()); }
  std::optional<std::size_t> SelectedIndex() const override { return std::nullopt; }
  void PlaceList(const targets::TwipRect&) override {}
  void Close() override { ++closes; }
  std::vector<std::string> entries;
  int closes = 0;
};

// Saving the target list (a folder added by a drop) over an old backuplist.txt.
TEST(FaultSweep, TargetListSaveKeepsTheOldFileOrWritesTheNewOne) {
  for (tt::FaultMode mode : {tt::FaultMode::kOnce, tt::FaultMode::kSticky}) {
    tt::TempDir dir;
    const std::string program = dir / "program";
    const std::string listTxt = program + "/backuplist.txt";
    const std::string oldText = dir.path() + "/a/\r\n";
    const std::string newText = dir.path() + "/a/\r\n" + dir.path() + "/b/\r\n";
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    tt::ScriptedUi ui;
    ListView view;

    tt::FaultSweep sweep;
    sweep.mode = mode;
    sweep.setup = [&] {
      tt::WriteFile(listTxt, oldText);
      ui.Clear();
      view.closes = 0;
    };
    sweep.run = [&](tt::FaultEnv& env) {
      targets::TargetListForm form(env, ui, view, program + "/");
      form.LoadTargetList();
      form.AddDropped({dir / "b"});
      form.SaveTargetList();  // answered Yes
    };
    sweep.check = [&](const tt::EnvCall& failed, tt::FaultEnv&) {
      const std::string trace = tt::Describe(failed);
      const std::string now = tt::ReadFile(listTxt);
      // A failed load leaves an empty list, whose save deletes the file: never half of one.
      EXPECT_TRUE(now == oldText || now == newText || now == "<missing>" || now == dir.path() + "/b/\r\n")
          << trace << "\n" << now;
      EXPECT_TRUE(Leftovers(program).empty()) << trace;
      if (view.closes == 0) {
        ASSERT_FALSE(ui.messages().empty()) << trace;
        EXPECT_EQ(now, oldText) << trace;
      }
      EXPECT_LE(ui.messages().size(), 2u) << trace;
    };
    const int calls = tt::RunFaultSweep(sweep);
    EXPECT_GT(calls, 3);
    std::cout << "target list save, " << (mode == tt::FaultMode::kOnce ? "once" : "sticky") << ": " << calls
              << " calls failed in turn\n";
  }
}

}  // namespace

namespace {

class QuietView : public app::RunView {
 public:
  void SetCaption(const std::string& text) override { last = text; }
  void SetRunning(bool) override {}
  void Close() override { closed = true; }
  std::uintptr_t WindowHandle() const override { return 7; }
  void ShowProgress(const std::string&, int) override {}
  std::string last;
  bool closed = false;
};

// What lhasa finds in an archive: name -> bytes; empty when it cannot read it whole.
std::map<std::string, std::string> ReadWithLhasa(const std::string& archive, const std::string& scratch) {
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  const std::string command = "cd '" + scratch + "' && LC_ALL=C.UTF-8 lhasa xq '" + archive + "' >/dev/null 2>&1";
  std::map<std::string, std::string> members;
  if (std::system(command.c_str()) != 0) return members;
  for (auto& entry : fs::recursive_directory_iterator(scratch))
    if (entry.is_regular_file()) members[fs::relative(entry.path(), scratch).string()] = tt::ReadFile(entry.path().string());
  return members;
}

// A program folder, a target with three files, an old archive on the server and beside the
// program, a marker; a real FTP server.
// While it lives, the temporary folder of the runs (TMPDIR) is `path`: the list files that a run
// with a failing delete leaves behind stay in the test's own folder, not in the machine's.
class ScopedTempFolder {
 public:
  explicit ScopedTempFolder(const std::string& path) {
    std::filesystem::create_directories(path);
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    setenv("TMPDIR", path.c_str(), 1);
  }
  ~ScopedTempFolder() {
    if (old_) setenv("TMPDIR", old_->c_str(), 1);
    else unsetenv("TMPDIR");
  }
  ScopedTempFolder(const ScopedTempFolder&) = delete;
  ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;

 private:
  std::optional<std::string> old_;
};

struct RunWorld {
  tt::TempDir dir;
  ScopedTempFolder temp{dir / "tmp"};
  std::string program = dir / "program";
  std::string target = dir / "work";
  std::string marker = program + "/checkfile.txt";
  std::string archive = program + "/alll.lzh";
  std::unique_ptr<tt::FtpServer> server;
  std::string oldArchive;
  std::int64_t markerTime = std::int64_t(std::time(nullptr)) - 5000;

  RunWorld() {
    tt::FtpServerOptions options;
    options.root = dir / "server";
    fs::create_directories(options.root + "/htdocs");
    std::string error;
    server = tt::FtpServer::StartPlain(options, &error);
    EXPECT_TRUE(server) << error;
    // The old archive: a real one, made once by a clean upload of an older tree.
    tt::WriteFile(target + "/old.txt", "the old file");
    Reset();
    Upload(*platform::Env::Default());
    oldArchive = tt::ReadFile(archive);
    EXPECT_NE(oldArchive, "<missing>");
    tt::WriteFile(target + "/a.txt", std::string(20000, 'a'));
    tt::WriteFile(target + "/sub/b.txt", "bee");
    tt::SetModifiedTime(target + "/old.txt", markerTime - 10);
  }

  // The state before each run of a sweep.
  void Reset() {
    tt::WriteFile(program + "/ftp.txt", server->hostPort() + "\r\ntessaly\r\ns3cret-Pw\r\n/htdocs\r\nalll.lzh\r\n" +
                                            archive + "\r\n");
    tt::WriteFile(program + "/backuplist.txt", target + "/\r\n");
    tt::WriteFile(marker, "\r\n");
    tt::SetModifiedTime(marker, markerTime);
    if (!oldArchive.empty()) {
      tt::WriteFile(archive, oldArchive);
      tt::WriteFile(server->root() + "/htdocs/alll.lzh", oldArchive);
    }
    fs::remove_all(program + "/alll");
    ui.Clear();
    view = QuietView();
  }

  void Run(platform::Env& env, bool upload) {
    app::Module1 module1;
    module1.appDir = program + "/";
    platform::SecretStore secrets{dir / "keys"};
    settings::ReadFtpSettings(env, module1.appDir, secrets, module1.FtpSettings);
    app::Runs runs(env, ui, view, module1, marker, program + "/backuplist.txt");
    if (upload) {
      runs.Upload();
    } else {
      runs.Download();  // the question is answered Yes
    }
  }
  void Upload(platform::Env& env) { Run(env, true); }

  tt::ScriptedUi ui;
  QuietView view;
};

// An upload of `w` with every call failing in turn: the server and the local archive are each
// the old one whole or the new one complete (holding `newMembers`: stored name -> bytes), the
// marker is untouched, nothing of ours is left behind, and a run that did not finish said why.
// The runs go through `disk` (the real Env when null); `beforeRun` is called before each run,
// the clean one first. Returns the number of calls of the clean run.
int SweepUpload(RunWorld& w, const std::map<std::string, std::string>& newMembers, const char* what,
                platform::Env* disk = nullptr, const std::function<void()>& beforeRun = {},
                const decltype(tt::FaultSweep::select)& select = {}) {
  const std::string stored = w.target.substr(1);  // the target's path as the archive stores it
  int calls = 0;
  for (tt::FaultMode mode : {tt::FaultMode::kOnce, tt::FaultMode::kSticky}) {
    tt::FaultSweep sweep;
    sweep.mode = mode;
    sweep.select = select;
    sweep.setup = [&] {
      w.Reset();
      if (beforeRun) beforeRun();
    };
    sweep.run = [&](tt::FaultEnv& env) { w.Upload(env); };
    sweep.check = [&](const tt::EnvCall& failed, tt::FaultEnv& env) {
      const std::string trace = tt::Describe(env.failedCalls().empty() ? failed : env.failedCalls().front());
      std::string shown;
      for (const auto& m : w.ui.messages()) shown += m.text + "\n";
      for (const std::string& copy : {w.server->root() + "/htdocs/alll.lzh", w.archive}) {
        if (tt::ReadFile(copy) == w.oldArchive) continue;
        // A new archive is whole, holds only what the tree holds, and what it lacks was named:
        // a folder that could not be listed is skipped; a marker that could not be examined
        // counts every file as changed.
        const auto members = ReadWithLhasa(copy, w.dir / "check");
        EXPECT_FALSE(members.empty()) << trace << ": " << copy << " is not a whole archive";
        for (const auto& [name, bytes] : members) {
          const bool known = newMembers.count(name) ? newMembers.at(name) == bytes
                                                    : name == stored + "/old.txt" && bytes == "the old file";
          EXPECT_TRUE(known) << trace << ": " << name;
        }
        for (const auto& [name, bytes] : newMembers)
          if (!members.count(name)) {
            EXPECT_NE(shown.find(app::kSkippedHeader), std::string::npos) << trace << ": " << name;
          }
      }
      EXPECT_EQ(tt::ModifiedTime(w.marker), w.markerTime) << trace;
      EXPECT_TRUE(Leftovers(w.program).empty()) << trace << ": " << Leftovers(w.program).front();
      EXPECT_TRUE(Leftovers(w.server->root()).empty()) << trace;
      if (w.view.last != "Comp") {
        EXPECT_FALSE(w.ui.messages().empty()) << trace << ": no word of the failure";
      }
      EXPECT_LE(w.ui.messages().size(), 2u) << trace;
    };
    calls = disk ? tt::RunFaultSweep(sweep, disk) : tt::RunFaultSweep(sweep);
    std::cout << what << ", " << (mode == tt::FaultMode::kOnce ? "once" : "sticky") << ": " << calls
              << " calls, " << (select ? "the chosen ones" : "each") << " failed in turn\n";
  }
  return calls;
}

TEST(FaultSweep, UploadNeverLeavesHalfAnArchive) {
  RunWorld w;
  const std::string stored = w.target.substr(1);
  EXPECT_GT(SweepUpload(w, {{stored + "/a.txt", std::string(20000, 'a')}, {stored + "/sub/b.txt", "bee"}}, "upload"),
            10);
}

// The same with an archive big enough to be sent while it is packed: a failure on either side
// (the packing, or the reading of the growing archive for the server) ends both, and the
// server's temporary file is removed.
TEST(FaultSweep, UploadSentWhilePackedNeverLeavesHalfAnArchive) {
  RunWorld w;
  const std::string stored = w.target.substr(1);
  // Bytes that do not pack: the archive grows past the size at which its sending starts early.
  std::string big(9 << 19, '\0');
  std::mt19937_64 random(5);
  for (char& c : big) c = static_cast<char>(random());
  tt::WriteFile(w.target + "/a.txt", big);
  // The build waits past 4.25 MiB until the server's temporary file holds bytes, so that the
  // sending has begun whatever the machine's speed; for at most a second, as a failure may
  // have ended it.
  tt::DiskFillsAt disk(w.archive, UINT64_MAX);
  std::vector<bool> sentEarly;  // of each run, the clean one first
  std::chrono::steady_clock::time_point heldSince;
  disk.HoldAt(17 << 18, [&]() -> bool {
    const auto now = std::chrono::steady_clock::now();
    if (heldSince == std::chrono::steady_clock::time_point{}) heldSince = now;
    for (const std::string& part : Leftovers(w.server->root()))
      if (std::error_code error; fs::file_size(part, error) > 0 && !error) {
        sentEarly.back() = true;
        return true;
      }
    return now - heldSince > std::chrono::seconds(1);
  });
  const auto beforeRun = [&] {
    sentEarly.push_back(false);
    heldSince = {};
  };
  // The calls from shortly before the sending starts (the archive's last ten appends of 64 KiB
  // and all after them); the earlier ones are those of the sweep above.
  const auto fromTheSendingOn = [&](const std::vector<tt::EnvCall>& clean, const tt::EnvCall& call) {
    std::vector<int> appends;
    for (const tt::EnvCall& c : clean)
      if (c.name == "Replacement::Append" && c.path == w.archive) appends.push_back(c.number);
    return appends.size() > 10 && call.number >= appends[appends.size() - 10];
  };
  EXPECT_GT(SweepUpload(w, {{stored + "/a.txt", big}, {stored + "/sub/b.txt", "bee"}}, "upload sent while packed",
                        &disk, beforeRun, fromTheSendingOn),
            10);
  ASSERT_FALSE(sentEarly.empty());
  EXPECT_TRUE(sentEarly.front()) << "the clean run did not send while packing";
  std::cout << std::count(sentEarly.begin(), sentEarly.end(), true) << " of " << sentEarly.size()
            << " runs (the two clean ones too) were sending while packing\n";
}

// A download with every call failing in turn: the marker moves only with a complete archive
// and a complete unpacking; the local archive is the old one whole or the new one; nothing of
// ours is left behind; a run that did not finish said why.
TEST(FaultSweep, DownloadMovesTheMarkerOnlyWhenComplete) {
  RunWorld w;
  // The server's archive is the new one; the local one stays the old one.
  w.Reset();
  w.Upload(*platform::Env::Default());
  const std::string serverArchive = w.server->ReadServerFile("htdocs/alll.lzh");
  ASSERT_NE(serverArchive, w.oldArchive);
  for (tt::FaultMode mode : {tt::FaultMode::kOnce, tt::FaultMode::kSticky}) {
    tt::FaultSweep sweep;
    sweep.mode = mode;
    sweep.setup = [&] {
      w.Reset();
      tt::WriteFile(w.server->root() + "/htdocs/alll.lzh", serverArchive);
    };
    sweep.run = [&](tt::FaultEnv& env) { w.Run(env, false); };
    const char* modeName = mode == tt::FaultMode::kOnce ? "once" : "sticky";
    sweep.check = [&](const tt::EnvCall& failed, tt::FaultEnv& env) {
      const std::string trace = tt::Describe(env.failedCalls().empty() ? failed : env.failedCalls().front());
      const std::string local = tt::ReadFile(w.archive);
      EXPECT_TRUE(local == w.oldArchive || local == serverArchive) << trace;
      std::int64_t markerNow = tt::ModifiedTime(w.marker);
      if (markerNow != w.markerTime) {
        EXPECT_EQ(local, serverArchive) << trace << ": the marker moved over the old archive";
        EXPECT_EQ(tt::ReadFile(w.program + "/alll" + w.target + "/sub/b.txt"), "bee") << trace;
        EXPECT_EQ(w.view.last, "Comp") << trace;
      }
      // A disk that stays failing cannot remove a part file either; the next run must.
      if (mode == tt::FaultMode::kSticky) {
        for (const std::string& left : Leftovers(w.program)) tt::SetModifiedTime(left, w.markerTime);
        lzh::RemoveLeftovers(*platform::Env::Default(), w.archive, std::int64_t(std::time(nullptr)));
      }
      EXPECT_TRUE(Leftovers(w.program).empty()) << modeName << " " << trace << ": " << Leftovers(w.program).front();
      // The question, then one message; or one message alone when ftp.txt could not be read.
      if (w.view.last != "Comp") {
        ASSERT_FALSE(w.ui.messages().empty()) << trace;
        EXPECT_TRUE(w.ui.messages().size() == 2 || w.ui.messages()[0].buttons == platform::MsgButtons::Ok)
            << trace << ": no word of the failure";
      }
    };
    const int calls = tt::RunFaultSweep(sweep);
    EXPECT_GT(calls, 10);
    std::cout << "download, " << (mode == tt::FaultMode::kOnce ? "once" : "sticky") << ": " << calls
              << " calls failed in turn\n";
  }
}

}  // namespace
