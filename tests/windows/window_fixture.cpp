/*
 * Runs the calling thread's real windows from test code and reads back what they show. Input goes
 * in as sent or dispatched window messages, and Pump then empties the thread's queue. Code that
 * blocks in a modal loop is reached by ModalWatcher, whose thread timer keeps firing inside that
 * loop; its callback finds the object through a map keyed by timer id. The finders share one
 * search over the thread's visible top-level windows, so they must run on the thread that owns
 * those windows.
 */
#include "window_fixture.h"

#include <shlobj.h>

#include <cstring>
#include <map>

#include "platform/ui_win32.h"
#include "platform/ui_win32_window.h"
#include "win_fixture.h"

namespace tessaly::wintest {

platform::MsgAnswer ScriptedWinUi::Message(const std::string& text, platform::MsgButtons buttons,
                                           platform::MsgIcon icon) {
  messages_.push_back({text, buttons, icon});
  // An Ok box takes nothing from the queue, so a queued answer waits for the next box that asks a
  // question.
  if (buttons == platform::MsgButtons::Ok) return platform::MsgAnswer::Ok;
  if (answers_.empty()) return platform::MsgAnswer::Yes;
  platform::MsgAnswer answer = answers_.front();
  answers_.pop_front();
  return answer;
}

void ScriptedWinUi::DoEvents() {
  platform::Win32Ui().DoEvents();
  if (onDoEvents) onDoEvents();
}

int Pump() {
  int quits = 0;
  MSG msg;
  // The null window filter also takes messages that belong to no window, such as the WM_TIMER of a
  // ModalWatcher.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      ++quits;
      continue;
    }
    platform::DispatchWindowMessage(msg);
  }
  return quits;
}

std::wstring Text(HWND window) {
  // One extra place for the terminating null; the count GetWindowTextW returns leaves it out, so
  // "OK" gets a buffer of 3 and ends at length 2.
  std::wstring text(std::size_t(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(std::size_t(GetWindowTextW(window, text.data(), int(text.size()))));
  return text;
}

RECT PlaceIn(HWND control) {
  RECT rect{};
  GetWindowRect(control, &rect);
  // The RECT is passed as two POINTs, left-top and right-bottom, hence the 2.
  MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

SIZE OuterSizeOf(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

SIZE ClientSizeOf(HWND window) {
  RECT rect{};
  GetClientRect(window, &rect);
  return {rect.right, rect.bottom};
}

LOGFONTW FontOf(HWND control) {
  LOGFONTW font{};
  // A control that uses the system font answers null, and the result then stays all zeros.
  auto handle = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
  if (handle) GetObjectW(handle, sizeof font, &font);
  return font;
}

bool CentredOnTheScreen(HWND window, std::string* where) {
  const RECT area = platform::PrimaryWorkArea();
  RECT rect{};
  GetWindowRect(window, &rect);
  // Halving whole numbers can drop half a pixel on each side, hence the tolerance of 1 below. A
  // window from 100 to 500 in an area from 0 to 1920 gives 300 - 960 = -660.
  const LONG dx = (rect.left + rect.right) / 2 - (area.left + area.right) / 2;
  const LONG dy = (rect.top + rect.bottom) / 2 - (area.top + area.bottom) / 2;
  *where = "the centre is off by " + std::to_string(dx) + ", " + std::to_string(dy);
  return dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1;
}

// Comparing with `style` asks for all of its bits; WS_CAPTION, for one, is two bits, and a
// non-zero test would accept either alone.
bool HasStyle(HWND window, LONG_PTR style) { return (GetWindowLongPtrW(window, GWL_STYLE) & style) == style; }
bool HasExStyle(HWND window, LONG_PTR style) { return (GetWindowLongPtrW(window, GWL_EXSTYLE) & style) == style; }

void DropFiles(HWND target, const std::vector<std::string>& paths) {
  std::wstring names;
  for (const std::string& path : paths) names += W(path) + L'\0';
  // Each path ends in a null and the list in one more: "a" and "b" become a, null, b, null, null.
  names += L'\0';
  HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + names.size() * sizeof(wchar_t));
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), names.data(), names.size() * sizeof(wchar_t));
  GlobalUnlock(memory);
  // Sent rather than posted, so the target has handled the drop when this returns. The memory is
  // the receiver's from here on and must not be touched again.
  SendMessageW(target, WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
}

std::vector<std::string> ListEntries(HWND list) {
  std::vector<std::string> entries;
  const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    std::wstring text(std::size_t(SendMessageW(list, LB_GETTEXTLEN, WPARAM(i), 0)) + 1, L'\0');
    text.resize(std::size_t(SendMessageW(list, LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text.data()))));
    entries.push_back(U(text));
  }
  return entries;
}

void DoubleClickRow(HWND list, int row) {
  RECT item{};
  SendMessageW(list, LB_GETITEMRECT, WPARAM(row), reinterpret_cast<LPARAM>(&item));
  // The item's rectangle is in the list's client coordinates, as mouse messages expect, so the
  // middle of the row needs no conversion.
  const LPARAM at = MAKELPARAM((item.left + item.right) / 2, (item.top + item.bottom) / 2);
  SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
  SendMessageW(list, WM_LBUTTONUP, 0, at);
  SendMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
  SendMessageW(list, WM_LBUTTONUP, 0, at);
}

void PressKey(UINT key) {
  for (UINT message : {WM_KEYDOWN, WM_KEYUP}) {
    // Focus is read anew for each message, so when the key-down moves it, the key-up goes to the
    // new control. In lParam, 1 is the repeat count; the two top bits of 0xC0000001 mark a key
    // that was down and is being released.
    MSG msg{GetFocus(), message, key, message == WM_KEYDOWN ? 1 : LPARAM(0xC0000001), GetTickCount(), {}};
    platform::DispatchWindowMessage(msg);
  }
  Pump();
}

void Type(HWND edit, const std::string& text) {
  for (wchar_t c : W(text)) SendMessageW(edit, WM_CHAR, WPARAM(c), 1);
}

namespace {
// A timer callback gets only the timer's id, so this map leads from the id to the object. It has
// no lock: watchers must be made, ticked and destroyed on one thread.
std::map<UINT_PTR, ModalWatcher*>& Watchers() {
  static std::map<UINT_PTR, ModalWatcher*> watchers;
  return watchers;
}
}  // namespace

ModalWatcher::ModalWatcher(std::function<bool()> act, int seconds)
    : act_(std::move(act)), deadline_(GetTickCount() + DWORD(seconds) * 1000) {
  // Without a window SetTimer ignores the id passed in and returns a new one, which is the key in
  // the map.
  timer_ = SetTimer(nullptr, 0, 10, &ModalWatcher::Tick);
  Watchers()[timer_] = this;
}

ModalWatcher::~ModalWatcher() {
  KillTimer(nullptr, timer_);
  Watchers().erase(timer_);
}

void CALLBACK ModalWatcher::Tick(HWND, UINT, UINT_PTR id, DWORD) {
  auto found = Watchers().find(id);
  // KillTimer leaves a WM_TIMER already in the queue, so a tick can arrive after the destructor
  // has erased its id.
  if (found == Watchers().end()) return;
  ModalWatcher& self = *found->second;
  if (self.done_) return;
  // `act` must not destroy this watcher, as self is used again after it returns.
  if (self.act_()) {
    // The signed difference stays right when the tick count wraps past zero: with a deadline of 5
    // and a count of 0xFFFFFFFF it is -6, not yet due. done() turns true on a time-out too, so it
    // does not prove that `act` succeeded.
    self.done_ = true;
  } else if (LONG(GetTickCount() - self.deadline_) > 0) {
    // Out of time: leave the modal loop so that the test can fail rather than hang.
    self.done_ = true;
    EndMenu();
    // A box with a No button and one with only OK each get an id they know.
    if (HWND box = FindMessageBox()) {
      PostMessageW(box, WM_COMMAND, IDNO, 0);
      PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
  }
  if (self.done_) KillTimer(nullptr, id);
}

namespace {

// A null className matches any class. anyCaption is separate because an empty caption is itself
// something to search for.
struct Search {
  const wchar_t* className;
  std::wstring caption;
  bool anyCaption;
  std::vector<HWND> found;
};

BOOL CALLBACK Collect(HWND window, LPARAM data) {
  auto& search = *reinterpret_cast<Search*>(data);
  wchar_t name[64];
  if (!IsWindowVisible(window)) return TRUE;
  if (search.className && (!GetClassNameW(window, name, 64) || lstrcmpW(name, search.className) != 0)) return TRUE;
  if (!search.anyCaption && Text(window) != search.caption) return TRUE;
  search.found.push_back(window);
  return TRUE;
}

std::vector<HWND> ThreadWindows(const wchar_t* className, const std::wstring* caption) {
  Search search{className, caption ? *caption : std::wstring(), caption == nullptr, {}};
  EnumThreadWindows(GetCurrentThreadId(), &Collect, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace

HWND FindMessageBox() {
  const std::wstring title = L"Tessaly";
  // #32770 is the system's class for dialogs in general, so the title is what narrows the search
  // to message boxes.
  std::vector<HWND> boxes = ThreadWindows(L"#32770", &title);
  return boxes.empty() ? nullptr : boxes.front();
}

HMENU FindOpenMenu() {
  std::vector<HWND> menus = ThreadWindows(L"#32768", nullptr);
  if (menus.empty()) return nullptr;
  // #32768 is the class of menu windows; MN_GETHMENU asks such a window for the menu it shows.
  return reinterpret_cast<HMENU>(SendMessageW(menus.front(), MN_GETHMENU, 0, 0));
}

std::vector<std::string> MenuItems(HMENU menu) {
  std::vector<std::string> items;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    // Zeroed for each item, so a separator, which has no text, yields "" and the entries keep
    // their menu positions.
    wchar_t text[128] = {};
    GetMenuStringW(menu, UINT(i), text, 128, MF_BYPOSITION);
    items.push_back(U(text));
  }
  return items;
}

std::vector<HWND> VisibleWindows(const std::string& caption) {
  const std::wstring wide = W(caption);
  return ThreadWindows(nullptr, &wide);
}

}  // namespace tessaly::wintest
