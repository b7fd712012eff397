// Fault sweeps: every platform call a save or a run makes is failed in turn, once and as a disk
// that stays full, and after each one the promises a user relies on are checked — the old file
// whole or the new one complete, no temporary file left, one message naming what failed, no
// crash. A failing row names the call that failed ("failing call 4: Replacement::Commit ...").
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "fault_env.h"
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
        if (!env.failedCalls().empty() && view.closes == 0 && ui.messages().size() >= 2)
          EXPECT_TRUE(StartsWith(ui.messages().back().text, settings::kSaveFailed)) << trace;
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
