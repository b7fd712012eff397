#pragma once
// The target list window on Win32: List1 shows the target folders (without their trailing
// separator) in the controller's order. Folders dropped on it from Explorer are added, a
// double-click removes the selected entry after a question, and the menu-bar item "保存" saves
// the list to backuplist.txt and closes the window; the list follows the window's size. The
// decisions are TargetListForm's; this window builds the controls, hands it the events and
// shows what it is told.
#include <functional>
#include <string>

#include "platform/win32_api.h"

#include <shellapi.h>

#include "platform/env.h"
#include "platform/ui.h"
#include "platform/ui_win32_window.h"
#include "targets/mdl_listbox.h"
#include "targets/target_list_form.h"

namespace tessaly::targets {

class Form3Win32 : public platform::Win32Window, private TargetListView {
 public:
  // Creates the window hidden and centred on the screen, then loads it from
  // appDir + "backuplist.txt". `onClosed` runs at every close, by the close box or by the
  // save, while the window is still there; the window is destroyed right after it (the object
  // stays, and must not be deleted from within `onClosed`). `ui` must outlive the object.
  Form3Win32(platform::Env& env, platform::Ui& ui, const std::string& appDir, std::function<void()> onClosed = {});
  ~Form3Win32() override;

  // The entries as the list holds them (the file's text, without the trailing separator).
  const SortedList& entries() const { return form_.entries(); }

 private:
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void DpiChanged(const RECT& suggested) override;
  static LRESULT CALLBACK ListProcedure(HWND list, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                        DWORD_PTR self);
  // Takes the dropped items' paths in the drop's order and frees the drop.
  void TakeDrop(HDROP drop);
  // A press on List1 and the moves after it: past the system's drag distance the entry under
  // the press is dragged out as text. True when a drag took the move.
  void Pressed(POINT at);
  bool Moved(WPARAM keys, POINT at);
  void FitList(bool normalState, int clientWidth, int clientHeight);
  // TargetListView
  void ShowEntries(const SortedList& entries) override;
  std::optional<std::size_t> SelectedIndex() const override;
  void PlaceList(const TwipRect& rect) override;
  void Close() override { Win32Window::Close(); }

  HWND list1_ = nullptr;
  HFONT font_ = nullptr;
  bool pressed_ = false;  // the left button went down on List1 and no drag has started
  POINT pressedAt_{};
  TargetListForm form_;
};

}  // namespace tessaly::targets
