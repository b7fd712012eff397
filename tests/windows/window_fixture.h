#pragma once
// Helpers for the tests of the program's Win32 windows, which run real windows in the test's own
// process and drive them with window messages: a scripted Ui (its event pump is the real one),
// the pump itself, places, texts and fonts of real windows, a drop of files as Explorer makes
// it, a double-click on a list row, and a watcher that acts inside a modal loop (a message box,
// a context menu) while the code under test waits in it.
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui.h"
#include "platform/win32_api.h"

namespace tessaly::wintest {

struct ShownMessage {
  std::string text;
  platform::MsgButtons buttons;
  platform::MsgIcon icon;
};

// Records every message box and answers it from a queue (Yes when empty, as the default button
// would). DoEvents is the program's own pump.
class ScriptedWinUi : public platform::Ui {
 public:
  platform::MsgAnswer Message(const std::string& text, platform::MsgButtons buttons, platform::MsgIcon icon) override;
  void DoEvents() override;
  void Notify(const std::string&, const std::string&) override {}

  void AnswerNext(platform::MsgAnswer answer) { answers_.push_back(answer); }
  const std::vector<ShownMessage>& messages() const { return messages_; }
  // Runs on every DoEvents, after the pump: to act in the middle of a run.
  std::function<void()> onDoEvents;

 private:
  std::deque<platform::MsgAnswer> answers_;
  std::vector<ShownMessage> messages_;
};

// Dispatches every waiting message of the thread as the program's loop does; returns how many
// WM_QUIT it met (and took, so that later pumps go on).
int Pump();

std::wstring Text(HWND window);
// The place and size of `control` within its parent's client area.
RECT PlaceIn(HWND control);
SIZE OuterSizeOf(HWND window);
SIZE ClientSizeOf(HWND window);
// The font `control` draws with.
LOGFONTW FontOf(HWND control);
bool HasStyle(HWND window, LONG_PTR style);
// True when `window`'s centre is within a pixel of the centre of the screen's work area
// (the primary monitor's); *where says where it is when not.
bool CentredOnTheScreen(HWND window, std::string* where);
bool HasExStyle(HWND window, LONG_PTR style);

// A drop of `paths` (UTF-8) as Explorer makes it: a DROPFILES with wide names, sent to `target`
// as WM_DROPFILES. The receiver frees it.
void DropFiles(HWND target, const std::vector<std::string>& paths);

// The texts of the entries of a list box, in its order.
std::vector<std::string> ListEntries(HWND list);

// A left click and a double-click on row `row` of a list box, as the mouse makes them.
void DoubleClickRow(HWND list, int row);

// Presses `key` in the focused control, as the keyboard would (through the program's pump).
void PressKey(UINT key);

// Types `text` (UTF-8) into `edit`, one character at a time.
void Type(HWND edit, const std::string& text);

// Calls `act` every 10 ms from a thread timer, also inside modal loops (message boxes, menus),
// until it returns true; after `seconds` it gives up: it closes an open menu (EndMenu) and
// stops, so that a test fails instead of hanging. Stops when the object goes.
class ModalWatcher {
 public:
  explicit ModalWatcher(std::function<bool()> act, int seconds = 10);
  ~ModalWatcher();
  ModalWatcher(const ModalWatcher&) = delete;
  ModalWatcher& operator=(const ModalWatcher&) = delete;
  bool done() const { return done_; }

 private:
  static void CALLBACK Tick(HWND, UINT, UINT_PTR id, DWORD);
  std::function<bool()> act_;
  DWORD deadline_;
  UINT_PTR timer_ = 0;
  bool done_ = false;
};

// The visible message box of this thread titled "Tessaly"; nullptr while there is none.
HWND FindMessageBox();
// The open context menu of this thread; nullptr while there is none.
HMENU FindOpenMenu();
std::vector<std::string> MenuItems(HMENU menu);

// The visible top-level windows of this thread captioned `caption`.
std::vector<HWND> VisibleWindows(const std::string& caption);

}  // namespace tessaly::wintest
