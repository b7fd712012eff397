// The settings window's decisions without a display: a SettingsForm driven through a scripted
// view and a scripted Ui, over real files in a temporary program folder.
#include "platform/env.h"
#include "settings/settings_form.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <functional>
#include <iostream>

#include "access_override.h"
#include "scripted_ui.h"
#include "temp_dir.h"
#include "util/text_files.h"

namespace tessaly::settings {
namespace {

using platform::MsgAnswer;
using platform::MsgButtons;
using platform::MsgIcon;
using platform::SecretStore;
using testing::ReadFile;
using testing::ScriptedUi;
using testing::TempDir;
using testing::WriteFile;
using Boxes = std::array<std::string, kSettingsBoxCount>;

// Boxes that hold what they are given, or its first `limit` bytes when a limit is set (as a
// real box may shorten what it cannot show).
class ScriptedView : public SettingsView {
 public:
  // The form fills boxes through here, so limit cuts what a load shows. A limit of 0 means no cut.
  void SetBoxText(SettingsBox box, const std::string& text) override {
    boxes[size_t(box)] = limit ? text.substr(0, limit) : text;
  }
  std::string BoxText(SettingsBox box) const override { return boxes[size_t(box)]; }
  // Only counts. The view lives on after a close, so a test can still read its boxes.
  void Close() override { ++closes; }

  // Stands for the user's typing and goes past limit, which shortens only what the form puts in.
  void Type(SettingsBox box, const std::string& text) { boxes[size_t(box)] = text; }

  Boxes boxes;
  size_t limit = 0;
  int closes = 0;
};

FtpSettings Old() { return {"oS", "oU", "oP", "oF", "oN", "oL"}; }

// One program folder, key folder, scripted Ui and view; the form is loaded as the window opens.
struct World {
  TempDir dir;
  std::string program = dir / "program";
  SecretStore secrets{dir / "config/tessaly"};
  ScriptedUi ui;
  ScriptedView view;
  FtpSettings settings = Old();
  // Declared last because it is built from the members above, which must exist before it and
  // outlive it. Tests read settings directly to see what the form stored there.
  SettingsForm form{*tessaly::platform::Env::Default(), ui, view, secrets, program + "/", settings};

  // Runs after the form has been constructed, so the constructor must not need the folder. Nothing
  // is loaded until a test calls LoadSettingsForm, which leaves time to prepare ftp.txt.
  World() { std::filesystem::create_directory(program); }
  std::string ftpTxt() const { return program + "/ftp.txt"; }
  std::vector<std::string> Lines() const { return util::SplitAtCrLf(ReadFile(ftpTxt())); }
  // Types the five boxes as a user would.
  void TypeAll(const Boxes& texts) {
    // The enum's values serve as array indexes, so they must run from 0 without gaps in the order
    // of the boxes.
    for (int i = 0; i < kSettingsBoxCount; ++i) view.Type(SettingsBox(i), texts[size_t(i)]);
  }
};

// What the boxes show before a file fills them. The last one follows the environment, so it is
// computed on each call.
Boxes Designed() { return {"", "", "", "/htdocs", DefaultLzhPath(*tessaly::platform::Env::Default())}; }

TEST(SettingsFormLoad, FillsTheBoxesOfTheLinesTheFileHasAndKeepsTheRest) {
  // Boxes and settings are expected separately because they fall back differently: for a missing
  // line the box shows its designed text while the setting keeps its old value. Six lines feed
  // five boxes. Line five, ftpFile, has none, and the fifth box shows line six.
  struct Row {
    const char* name;
    std::function<void(World&)> prepare;
    Boxes boxes;
    FtpSettings settings;
  } rows[] = {
      {"no ftp.txt: the first start", [](World&) {}, Designed(), Old()},
      {"empty", [](World& w) { WriteFile(w.ftpTxt(), ""); }, Designed(), Old()},
      {"a folder where ftp.txt goes", [](World& w) { std::filesystem::create_directory(w.ftpTxt()); },
       Designed(), Old()},
      {"four lines, the last open", [](World& w) { WriteFile(w.ftpTxt(), "s\r\nu\r\np\r\n/f"); },
       {"s", "u", "p", "/f", DefaultLzhPath(*tessaly::platform::Env::Default())}, {"s", "u", "p", "/f", "oN", "oL"}},
      {"four lines closed: ftpFile empty, lzhPath kept",
       [](World& w) { WriteFile(w.ftpTxt(), "s\r\nu\r\np\r\n/f\r\n"); },
       {"s", "u", "p", "/f", DefaultLzhPath(*tessaly::platform::Env::Default())}, {"s", "u", "p", "/f", "", "oL"}},
      {"as written, the password protected",
       [](World& w) {
         std::string line;
         // Inside a lambda, ASSERT returns from the lambda alone. The test would go on and fail at
         // the comparisons after the load.
         ASSERT_TRUE(w.secrets.Protect("秘密", &line).ok());
         // Sealed with the World's own store, so the form can open the line with the same key.
         WriteFile(w.ftpTxt(), "s\r\nu\r\n" + line + "\r\n/f\r\nn\r\n/x/a.lzh\r\n");
       },
       {"s", "u", "秘密", "/f", "/x/a.lzh"}, {"s", "u", "秘密", "/f", "n", "/x/a.lzh"}},
  };
  for (auto& r : rows) {
    World w;
    r.prepare(w);
    w.form.LoadSettingsForm();
    EXPECT_EQ(w.view.boxes, r.boxes) << r.name;
    EXPECT_EQ(w.settings, r.settings) << r.name;
    EXPECT_TRUE(w.ui.messages().empty()) << r.name << ": loading reports nothing";
  }
}

TEST(SettingsFormSave, YesStoresWhatWasTypedWritesTheFileAndCloses) {
  struct Row {
    const char* name;
    std::string folder, path;
    std::string storedFolder, storedFile;
  } rows[] = {
      {"one trailing slash goes", "/htdocs/", "/home/u/b.lzh", "/htdocs", "b.lzh"},
      {"only one of two goes", "/htdocs//", "/b.lzh", "/htdocs/", "b.lzh"},
      {"a lone slash leaves the box empty", "/", "/b.lzh", "", "b.lzh"},
      {"no separator: the file is the whole path", "/htdocs", "b.lzh", "/htdocs", "b.lzh"},
      {"a path ending in the separator", "/htdocs", "/home/u/", "/htdocs", ""},
      {"empty boxes give empty values", "", "", "", ""},
  };
  for (auto& r : rows) {
    World w;  // the first start: no ftp.txt
    w.form.LoadSettingsForm();
    // The user is left empty on purpose: an empty box is stored as "" and does not stop the save.
    w.TypeAll({"ftp.test", "", "p@ss w0rd", r.folder, r.path});
    w.ui.AnswerNext(MsgAnswer::Yes);
    w.form.Save();

    ASSERT_EQ(w.ui.messages().size(), 1u) << r.name;
    EXPECT_EQ(w.ui.messages()[0].text, "設定を保存しますか？") << r.name;
    EXPECT_EQ(w.ui.messages()[0].buttons, MsgButtons::YesNo) << r.name;
    EXPECT_EQ(w.ui.messages()[0].icon, MsgIcon::Question) << r.name;
    EXPECT_EQ(w.view.closes, 1) << r.name;
    EXPECT_EQ(w.view.BoxText(SettingsBox::Text4), r.storedFolder) << r.name << ": the box itself changes";
    FtpSettings expected{"ftp.test", "", "p@ss w0rd", r.storedFolder, r.storedFile, r.path};
    EXPECT_EQ(w.settings, expected) << r.name;
    std::vector<std::string> lines = w.Lines();
    ASSERT_EQ(lines.size(), 7u) << r.name << ": six lines, each ending in CR LF";
    EXPECT_EQ(lines[6], "") << r.name;
    EXPECT_TRUE(SecretStore::IsProtected(lines[2])) << r.name;
    EXPECT_EQ(w.secrets.Unprotect(lines[2]), "p@ss w0rd") << r.name;
    // The sealed text differs on every run. Once it has been checked by itself, the plain password
    // takes its place so that the whole file can be compared in one go.
    lines[2] = expected.ftpPassword;
    EXPECT_EQ(lines, (std::vector<std::string>{"ftp.test", "", "p@ss w0rd", r.storedFolder,
                                               r.storedFile, r.path, ""}))
        << r.name;
  }
}

TEST(SettingsFormSave, NoChangesNothingAndKeepsTheWindowOpen) {
  // Run with and without ftp.txt, because answering No must neither change an existing file nor
  // create a new one. "<missing>" is what ReadFile gives for a file that is not there.
  for (bool fileThere : {false, true}) {
    World w;
    if (fileThere) WriteFile(w.ftpTxt(), "srv\r\n");
    w.form.LoadSettingsForm();
    FtpSettings loaded = w.settings;
    w.TypeAll({"changed", "me", "pw", "/htdocs/", "/x.lzh"});
    w.ui.AnswerNext(MsgAnswer::No);
    w.form.Save();
    EXPECT_EQ(w.ui.messages().size(), 1u) << fileThere;
    EXPECT_EQ(w.view.closes, 0) << fileThere;
    EXPECT_EQ(w.settings, loaded) << fileThere;
    // "/htdocs/" keeps its slash, so the folder box must not be trimmed before the question is
    // answered.
    EXPECT_EQ(w.view.boxes, (Boxes{"changed", "me", "pw", "/htdocs/", "/x.lzh"})) << fileThere;
    EXPECT_EQ(ReadFile(w.ftpTxt()), fileThere ? "srv\r\n" : "<missing>") << fileThere;
  }
}

// The write fails for real; the values stay out of memory, the old file stays whole, and the
// window stays open with what was typed, so a second try after the cause is gone succeeds.
TEST(SettingsFormSave, AFailedWriteIsNamedAndStoresNothing) {
  testing::WithoutAccessOverride guard;  // root could write into a read-only folder
  struct Row {
    const char* name;
    std::function<void(World&)> breakIt, mendIt;
    bool needsPermissions;
  } rows[] = {
      {"the program folder is a file",
       [](World& w) {
         // Takes the old ftp.txt away together with the folder, which is why the check that the
         // old file survives is limited to the permissions row.
         std::filesystem::remove_all(w.program);
         WriteFile(w.program, "a file where the program folder should be");
       },
       [](World& w) {
         std::filesystem::remove(w.program);
         std::filesystem::create_directory(w.program);
       },
       false},
      {"a read-only program folder", [](World& w) { ::chmod(w.program.c_str(), 0555); },
       [](World& w) { ::chmod(w.program.c_str(), 0755); }, true},
  };
  for (auto& r : rows) {
    // While root's override is in force the read-only folder would accept the write, so the row
    // would fail for a reason that has nothing to do with the form.
    if (r.needsPermissions && !guard.ok()) {
      std::cout << "skipped (cannot lower root's access override): " << r.name << "\n";
      continue;
    }
    World w;
    WriteFile(w.ftpTxt(), "old\r\n");
    w.form.LoadSettingsForm();
    FtpSettings before = w.settings;
    // Broken after the load, so the old values are already in memory and only the save meets the
    // obstacle.
    r.breakIt(w);
    w.TypeAll({"srv", "me", "hunter2", "/htdocs/", "/x/a.lzh"});
    w.form.Save();  // the script answers Yes

    ASSERT_EQ(w.ui.messages().size(), 2u) << r.name;
    const testing::ShownMessage& failure = w.ui.messages()[1];
    EXPECT_EQ(failure.buttons, MsgButtons::Ok) << r.name;
    EXPECT_EQ(failure.icon, MsgIcon::None) << r.name;
    // rfind with start 0 can match at the very beginning or not at all, so a result of 0 means the
    // text starts with this line.
    EXPECT_EQ(failure.text.rfind("設定を保存できませんでした。\r\n", 0), 0u) << r.name << ": " << failure.text;
    EXPECT_NE(failure.text.find("ftp.txt"), std::string::npos) << r.name << ": " << failure.text;
    EXPECT_EQ(failure.text.find("hunter2"), std::string::npos) << r.name;
    EXPECT_EQ(w.view.closes, 0) << r.name;
    EXPECT_EQ(w.settings, before) << r.name << ": values only in force once written";
    // The folder box has already lost its slash although the save failed, since trimming comes
    // before the write. The second attempt finds "/htdocs" with nothing left to cut.
    EXPECT_EQ(w.view.boxes, (Boxes{"srv", "me", "hunter2", "/htdocs", "/x/a.lzh"})) << r.name;
    if (r.needsPermissions) {
      EXPECT_EQ(ReadFile(w.ftpTxt()), "old\r\n") << r.name << ": the old file stays whole";
    }

    r.mendIt(w);
    // Saves again without any typing. The first row now has an empty program folder, so ftp.txt is
    // made anew there.
    w.form.Save();
    EXPECT_EQ(w.view.closes, 1) << r.name;
    EXPECT_EQ(w.settings, (FtpSettings{"srv", "me", "hunter2", "/htdocs", "a.lzh", "/x/a.lzh"})) << r.name;
    EXPECT_EQ(w.Lines()[0], "srv") << r.name;
  }
}

// A box may not show the file's bytes as they are; left alone it still saves them, while a
// box the user changed saves what it holds now.
TEST(SettingsFormSave, ABoxLeftAloneSavesTheFilesBytes) {
  World w;
  // Has to be set before the load, as that is when the form fills the boxes.
  w.view.limit = 4;
  WriteFile(w.ftpTxt(), "server.example\r\nuser-name\r\nplain\r\n/www\r\nn\r\n/x/y.lzh\r\n");
  w.form.LoadSettingsForm();
  EXPECT_EQ(w.view.boxes, (Boxes{"serv", "user", "plai", "/www", "/x/y"}));
  // The one box changed by hand. "usr" is no longer the "user" the load left there, so it is saved
  // in place of the file's "user-name".
  w.view.Type(SettingsBox::Text2, "usr");
  w.form.Save();
  ASSERT_EQ(w.view.closes, 1);
  // The file name shows which path was used: the file's own /x/y.lzh gives "y.lzh", while the
  // shortened "/x/y" in the box would have given "y". The password is likewise "plain" and not the
  // "plai" on show.
  EXPECT_EQ(w.settings, (FtpSettings{"server.example", "usr", "plain", "/www", "y.lzh", "/x/y.lzh"}));
  EXPECT_EQ(w.Lines()[0], "server.example");
}

}  // namespace
}  // namespace tessaly::settings
