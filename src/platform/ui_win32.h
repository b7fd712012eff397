#pragma once
// The Ui on Win32: MessageBoxW, the event pump on PeekMessageW, and notifications as a balloon
// of the program's icon in the notification area. Also the
// one way the program hands a window message on, shared by the event pump and the message loop,
// so that Tab and the arrow keys move between the controls wherever a message is dispatched;
// and the conversions between the program's UTF-8 and the wide texts of the windows.
#include <string>
#include <string_view>

#include "platform/ui.h"
#include "platform/win32_api.h"

namespace tessaly::platform {

class Win32Ui : public Ui {
 public:
  Win32Ui() = default;
  // Removes a notification icon that is still there.
  ~Win32Ui() override;
  Win32Ui(const Win32Ui&) = delete;
  Win32Ui& operator=(const Win32Ui&) = delete;

  // A MessageBoxW titled kAppTitle, owned by the thread's active window, which it disables
  // while it is open (task-modal when no window of the thread is active). Yes/No boxes have
  // Yes as their default button; a question has the question icon, everything else none.
  // A box that cannot be shown answers No (Ok for an OK box), so nothing is done on its word.
  MsgAnswer Message(const std::string& text, MsgButtons buttons, MsgIcon icon) override;

  // Dispatches every message waiting in the thread's queue, then returns. A WM_QUIT met on
  // the way is put back, so the message loop still ends.
  void DoEvents() override;

  // Shows a balloon (Shell_NotifyIconW, NIF_INFO) from the program's icon in the notification
  // area, `summary` as its title and `body` as its text (cut to the system's 63 and 255
  // characters), and returns at once; a second call replaces the balloon. Where the shell has
  // no notification area (or refuses the icon) nothing is shown and nothing is reported.
  void Notify(const std::string& summary, const std::string& body) override;

  // The icon goes when the program does, taking its balloon along, so the program's end comes
  // here: processes messages until the shell says the balloon has gone (its time-out, a click,
  // or the shell hiding it), for at most `maxMs`, then removes the icon. Returns at once when no
  // balloon is shown.
  void FinishNotifications(unsigned maxMs);

  // True while the icon of a balloon is in the notification area.
  bool notifying() const { return iconShown_; }

 private:
  static LRESULT CALLBACK BalloonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void RemoveIcon();

  HWND balloonWindow_ = nullptr;  // a message-only window that receives the icon's events
  bool iconShown_ = false;
  bool balloonDone_ = false;
};

// Translates and dispatches `msg`; in a window with WS_EX_CONTROLPARENT (the program's own)
// the keyboard first moves between its controls as in a dialog (IsDialogMessageW).
void DispatchWindowMessage(MSG& msg);

// Runs the thread's message loop until WM_QUIT; returns the code it carries.
int RunMessageLoop();

// UTF-8 to UTF-16 for texts shown in windows; a byte sequence that is not UTF-8 shows as U+FFFD.
std::wstring WideText(std::string_view utf8);
// UTF-16 to UTF-8 for texts taken from windows; a lone surrogate becomes U+FFFD.
std::string Utf8Text(std::wstring_view wide);
// UTF-16 to UTF-8 exactly, for paths: false (and *utf8 unchanged) when `wide` holds what UTF-8
// cannot carry (a lone surrogate), since a replaced character would name another file.
bool Utf8Path(std::wstring_view wide, std::string* utf8);

}  // namespace tessaly::platform
