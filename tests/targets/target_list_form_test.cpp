// The target list window's decisions without a display: a TargetListForm driven through a
// scripted view and a scripted Ui, over real folders and files in a temporary program folder.
#include "targets/target_list_form.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <iostream>

#include "access_override.h"
#include "scripted_ui.h"
#include "temp_dir.h"

namespace tessaly::targets {
namespace {

using platform::MsgAnswer;
using platform::MsgButtons;
using platform::MsgIcon;
using testing::ReadFile;
using testing::ScriptedUi;
using testing::TempDir;
using testing::WriteFile;
using V = std::vector<std::string>;

// A list that shows what it is told and has the entry at `selected` selected; showing anew
// clears the selection, as a list box that is refilled does.
class ScriptedView : public TargetListView {
 public:
  void ShowEntries(const SortedList& entries) override {
    shown.assign(entries.begin(), entries.end());
    selected.reset();
    // Counts the refills, so a test can tell a list that was shown again with the same entries
    // from one that was never touched.
    ++shows;
  }
  // Handed back without a range check, so a test can set an index past the end of the list and see
  // how the form copes with it.
  std::optional<std::size_t> SelectedIndex() const override { return selected; }
  void PlaceList(const TwipRect&) override {}
  void Close() override { ++closes; }

  V shown;
  std::optional<std::size_t> selected;
  int shows = 0;
  int closes = 0;
};

// The order of the members matters. `program` is built from `dir`, and `form` works on `ui` and
// `view`, so those stand before it. Destruction runs backwards: the form goes first and the
// temporary folder last.
struct World {
  TempDir dir;
  std::string program = dir / "program";
  ScriptedUi ui;
  ScriptedView view;
  TargetListForm form{*tessaly::platform::Env::Default(), ui, view, program + "/"};

  // Runs after the members are built, so the form is constructed while the program folder does not
  // exist yet. Only the later load and save work with it.
  World() { std::filesystem::create_directory(program); }
  std::string listFile() const { return program + "/backuplist.txt"; }
  // Makes the parents too, so "m/data" needs no "m" beforehand. The path comes back without a
  // separator at its end, which is the form the list's entries have.
  std::string Folder(const std::string& name) const {
    std::filesystem::create_directories(dir / name);
    return dir / name;
  }
  std::string File(const std::string& name) const {
    WriteFile(dir / name, "not a folder");
    return dir / name;
  }
  // Loads the window from a list file holding `text`.
  void Open(const std::string& text) {
    // The text goes in as it is: a caller spells out the separator and the CR LF of each line, as
    // in "/a/\r\n".
    WriteFile(listFile(), text);
    form.LoadTargetList();
  }
};

TEST(TargetListFormLoad, ShowsTheFilesTargetsOrNothingWithoutAFile) {
  World w;
  w.form.LoadTargetList();
  // A load without a file still refills the view once, with nothing.
  EXPECT_EQ(w.view.shows, 1);
  EXPECT_TRUE(w.view.shown.empty()) << "no backuplist.txt: the first start";
  w.Open("/work/\r\n\r\n/Data/\r\n/alpha/\r\n/work/\r\n");
  // Four filled lines give three entries: the second "/work/" is a twin and the blank line is
  // skipped. "/Data" stands after "/alpha" because the order ignores case; by byte value it would
  // come first.
  EXPECT_EQ(w.view.shown, (V{"/alpha", "/Data", "/work"}));
  EXPECT_TRUE(w.ui.messages().empty());
}

TEST(TargetListFormDrop, AddsTheFoldersOnlyEachAtItsSortedPlace) {
  World w;
  w.form.LoadTargetList();
  const std::string data = w.Folder("m/data"), upper = w.Folder("m/Data"), b = w.Folder("m/b");
  const std::string file = w.File("m/file.txt"), link = w.dir / "m/link";
  std::filesystem::create_symlink(file, link);
  struct Row {
    const char* name;
    V dropped;
    V expected;
  } rows[] = {
      {"two folders and a file", {data, file, b}, {b, data}},
      {"a link to a file is a file", {link}, {b, data}},
      {"an exact twin, once with its separator", {data, data + "/", data + "//"}, {b, data}},
      {"a case variant is kept, ahead of its twin", {upper + "/"}, {b, upper, data}},
      {"nothing dropped", {}, {b, upper, data}},
  };
  // The rows share one form, so each starts with the entries the row before left, and `expected`
  // is the whole list and not just what was added. Moving a row changes what the later ones must
  // expect.
  for (auto& r : rows) {
    // Taken before the drop, because each drop must refill the view exactly once, even when it
    // adds nothing.
    int shows = w.view.shows;
    w.form.AddDropped(r.dropped);
    EXPECT_EQ(w.view.shown, r.expected) << r.name;
    // The form's own list is compared as well as the view's copy, so the two cannot drift apart
    // unnoticed.
    EXPECT_EQ(V(w.form.entries().begin(), w.form.entries().end()), r.expected) << r.name;
    EXPECT_EQ(w.view.shows, shows + 1) << r.name;
  }
  EXPECT_TRUE(w.ui.messages().empty()) << "files are passed over without a word";
  EXPECT_EQ(ReadFile(w.listFile()), "<missing>") << "nothing is written before a save";
}

TEST(TargetListFormRemove, AsksWithTheEntryAndRemovesOnYesOnly) {
  World w;
  w.Open("/a/\r\n/b/\r\n/c/\r\n");
  w.view.selected = 1;
  // The answer is queued before the call, because RemoveSelected asks and acts on the answer
  // within the one call.
  w.ui.AnswerNext(MsgAnswer::No);
  w.form.RemoveSelected();
  ASSERT_EQ(w.ui.messages().size(), 1u);
  EXPECT_EQ(w.ui.messages()[0].text, "/b\r\nを消去しますか");
  EXPECT_EQ(w.ui.messages()[0].buttons, MsgButtons::YesNo);
  EXPECT_EQ(w.ui.messages()[0].icon, MsgIcon::Question);
  // After No the view is not refilled, so `selected` is still 1 and the next RemoveSelected names
  // "/b" again without a new selection.
  EXPECT_EQ(w.view.shown, (V{"/a", "/b", "/c"}));

  w.ui.AnswerNext(MsgAnswer::Yes);
  w.form.RemoveSelected();
  EXPECT_EQ(w.ui.messages().size(), 2u);
  EXPECT_EQ(w.view.shown, (V{"/a", "/c"}));
  EXPECT_EQ(ReadFile(w.listFile()), "/a/\r\n/b/\r\n/c/\r\n") << "untouched until saved";

  // Nothing selected (the refill cleared it), or a selection past the end: nothing to name.
  for (std::optional<std::size_t> selected : {std::optional<std::size_t>(), std::optional<std::size_t>(2)}) {
    // Two entries are left, at 0 and 1, so 2 is the first index past the end.
    w.view.selected = selected;
    w.form.RemoveSelected();
  }
  // Still the two questions from above: without an entry to name, the user is not asked at all.
  EXPECT_EQ(w.ui.messages().size(), 2u);
  EXPECT_EQ(w.view.shown, (V{"/a", "/c"}));
}

TEST(TargetListFormSave, YesWritesOrDeletesTheFileAndCloses) {
  struct Row {
    const char* name;
    std::string before;  // the file's text when the window opens; empty: no file
    // Functions rather than plain values, because the paths they need lie in a temporary folder
    // that exists only once the row's World does.
    std::function<void(World&)> edit;
    std::function<std::string(const World&)> after;  // the file's text after the save
  } rows[] = {
      {"entries, each with its separator", "/work/\r\n",
       [](World& w) { w.form.AddDropped({w.Folder("data")}); },
       [](const World& w) { return (w.dir / "data/") + "\r\n/work/\r\n"; }},
      {"an empty list deletes the file", "/a/\r\n",
       [](World& w) {
         w.view.selected = 0;
         // No answer is queued here; the scripted Ui then answers Yes, and the entry goes.
         w.form.RemoveSelected();
       },
       [](const World&) { return "<missing>"; }},
      {"an empty list and no file", "", [](World&) {}, [](const World&) { return "<missing>"; }},
  };
  for (auto& r : rows) {
    // A fresh World for each row, so that `closes` and the list file start from nothing.
    World w;
    if (!r.before.empty()) WriteFile(w.listFile(), r.before);
    w.form.LoadTargetList();
    r.edit(w);
    // Drops the question that removing an entry has put, so the one message counted below is the
    // save's own.
    w.ui.Clear();
    w.form.SaveTargetList();
    ASSERT_EQ(w.ui.messages().size(), 1u) << r.name;
    EXPECT_EQ(w.ui.messages()[0].text, "設定を保存しますか？") << r.name;
    EXPECT_EQ(w.ui.messages()[0].buttons, MsgButtons::YesNo) << r.name;
    EXPECT_EQ(w.ui.messages()[0].icon, MsgIcon::Question) << r.name;
    EXPECT_EQ(w.view.closes, 1) << r.name;
    // In the first row the dropped folder is expected ahead of "/work", which holds while the
    // temporary folder's path sorts before that name, as one below "/tmp" does.
    EXPECT_EQ(ReadFile(w.listFile()), r.after(w)) << r.name;
  }
}

TEST(TargetListFormSave, NoLeavesTheFileAndTheWindow) {
  World w;
  w.Open("/a/\r\n");
  w.form.AddDropped({w.Folder("b")});
  w.ui.AnswerNext(MsgAnswer::No);
  w.form.SaveTargetList();
  EXPECT_EQ(w.ui.messages().size(), 1u);
  EXPECT_EQ(w.view.closes, 0);
  EXPECT_EQ(ReadFile(w.listFile()), "/a/\r\n");
  // The dropped folder is still listed although it was not saved, so the user can go on editing
  // after No.
  EXPECT_EQ(w.view.shown, (V{"/a", w.dir / "b"}));
}

// Writing or deleting fails for real: the failure is named, the old file stays whole, and the
// window stays open with its list, so a save after the cause is gone succeeds.
TEST(TargetListFormSave, AFailedWriteOrDeleteIsNamedAndKeepsTheWindow) {
  testing::WithoutAccessOverride guard;  // root could write into a read-only folder
  struct Row {
    const char* name;
    bool keepEntry;  // false: the list is emptied, so the save deletes the file
    bool programIsAFile;
  } rows[] = {
      {"write, the program folder is a file", true, true},
      {"write, a read-only program folder", true, false},
      {"delete, a read-only program folder", false, false},
  };
  for (auto& r : rows) {
    // Only the read-only rows depend on permissions. A path that leads through a plain file fails
    // for root as well, so that row runs in any case.
    if (!r.programIsAFile && !guard.ok()) {
      std::cout << "skipped (cannot lower root's access override): " << r.name << "\n";
      continue;
    }
    World w;
    w.Open("/old/\r\n");
    if (r.keepEntry) {
      w.form.AddDropped({w.Folder("data")});
    } else {
      w.view.selected = 0;
      w.form.RemoveSelected();
    }
    // Taken after the edit, to show later that the failed save changed neither the view nor the
    // form's entries.
    const V listed = w.view.shown;
    if (r.programIsAFile) {
      // With a file in the folder's place, "program/backuplist.txt" cannot be created by anyone.
      std::filesystem::remove_all(w.program);
      WriteFile(w.program, "a file where the program folder should be");
    } else {
      // Making or deleting an entry needs write permission on its folder, not on the file, so 0555
      // here blocks both the replacement and the deletion.
      ASSERT_EQ(::chmod(w.program.c_str(), 0555), 0);
    }
    w.ui.Clear();
    w.form.SaveTargetList();  // the script answers Yes

    // The question comes first and the failure second. This stops the test on any other count,
    // because the next line reads the second message.
    ASSERT_EQ(w.ui.messages().size(), 2u) << r.name;
    const testing::ShownMessage& failure = w.ui.messages()[1];
    EXPECT_EQ(failure.buttons, MsgButtons::Ok) << r.name;
    EXPECT_EQ(failure.icon, MsgIcon::None) << r.name;
    // `rfind` with position 0 finds the text only at the very start, so this checks the first line
    // and leaves the reason after it open.
    EXPECT_EQ(failure.text.rfind("ターゲットリストを保存できませんでした。\r\n", 0), 0u) << r.name << ": " << failure.text;
    EXPECT_NE(failure.text.find("backuplist.txt"), std::string::npos) << r.name << ": " << failure.text;
    EXPECT_EQ(w.view.closes, 0) << r.name;
    EXPECT_EQ(w.view.shown, listed) << r.name;
    EXPECT_EQ(V(w.form.entries().begin(), w.form.entries().end()), listed) << r.name;
    // In the other row the old file went away together with the program folder, so there is
    // nothing left to compare.
    if (!r.programIsAFile) {
      EXPECT_EQ(ReadFile(w.listFile()), "/old/\r\n") << r.name << ": the old file stays whole";
    }

    // Takes the cause away. The removed file is not followed by a new folder, so in that row the
    // second save has to create the program folder itself. Otherwise the folder just becomes
    // writable again.
    if (r.programIsAFile) {
      std::filesystem::remove(w.program);
    } else {
      ::chmod(w.program.c_str(), 0755);
    }
    w.form.SaveTargetList();
    EXPECT_EQ(w.view.closes, 1) << r.name;
    EXPECT_EQ(ReadFile(w.listFile()), r.keepEntry ? "/old/\r\n" + (w.dir / "data/") + "\r\n" : "<missing>") << r.name;
  }
}

}  // namespace
}  // namespace tessaly::targets
