#pragma once
// The target list window's decisions, free of any window toolkit: loading backuplist.txt, the
// drop of folders, the removal of an entry, the save, and how the list follows the window. The
// window (Qt's Form3, or a Win32 one) builds the controls, forwards its events here and
// implements TargetListView; tests drive a TargetListForm with a scripted view, without a display.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/ui.h"
#include "targets/mdl_listbox.h"

namespace tessaly::targets {

inline constexpr const char* kSaveQuestion = "設定を保存しますか？";
// Follows the entry and CR LF in the removal question.
inline constexpr const char* kRemoveQuestion = "を消去しますか";
// The first line of the message after a save that could not write or delete the file.
inline constexpr const char* kSaveFailed = "ターゲットリストを保存できませんでした。";

// A place and size in twips (1440 to the inch).
struct TwipRect {
  int left, top, width, height;
  bool operator==(const TwipRect&) const = default;
};

// What the target list logic needs of its window.
class TargetListView {
 public:
  virtual ~TargetListView() = default;
  // Shows `entries` in List1, in their order, in place of what it showed; no entry stays selected.
  virtual void ShowEntries(const SortedList& entries) = 0;
  // The index in List1 of the selected entry; nothing when no entry is selected.
  virtual std::optional<std::size_t> SelectedIndex() const = 0;
  // Gives List1 this place and size within the client area.
  virtual void PlaceList(const TwipRect& rect) = 0;
  // Unloads the window; its close handler shows the main window again.
  virtual void Close() = 0;
};

class TargetListForm {
 public:
  // The list file is appDir + "backuplist.txt"; `appDir` ends in the separator.
  // `ui` and `view` must outlive the form.
  TargetListForm(platform::Env& env, platform::Ui& ui, TargetListView& view, const std::string& appDir);

  // The load handler: fills the list from the file (a missing or unreadable one gives the
  // empty list) and shows it. Reports nothing.
  void LoadTargetList();

  // A drop of files: `paths` are the dropped items' local paths, in the drop's order. Each one
  // that is no normal file (a folder, by the lookup for a normal file) is added without its
  // trailing separators, unless exactly the same entry is there; files are passed over without
  // a word. Shows the list afterwards.
  void AddDropped(const std::vector<std::string>& paths);

  // The double-click: asks "<entry>" CR LF kRemoveQuestion (Yes/No) and removes the selected
  // entry on Yes. Does nothing while no entry is selected.
  void RemoveSelected();

  // The menu item "保存": asks kSaveQuestion (Yes/No). On Yes writes the file, one entry and
  // the separator per line (an empty list deletes the file), then closes the view. A failed
  // write or delete shows kSaveFailed and the reason with an OK button, leaves the old file
  // whole and keeps the window open with its list.
  void SaveTargetList();

  // The resize handler, with the client area's size in twips: in the normal state List1 fills
  // the client area less its designed margins (never a negative size); a minimized or
  // maximized window leaves it as it was.
  void FitList(bool normalState, int clientWidth, int clientHeight);

  const SortedList& entries() const { return list_; }
  const std::string& backupListPath() const { return backupListPath_; }

 private:
  platform::Env& env_;
  platform::Ui& ui_;
  TargetListView& view_;
  std::string backupListPath_;
  SortedList list_;
};

}  // namespace tessaly::targets
