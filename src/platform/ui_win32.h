#pragma once
// The Ui on Win32: MessageBoxW, the event pump on PeekMessageW, and no notifications. Also the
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
  // A MessageBoxW titled kAppTitle, owned by the thread's active window, which it disables
  // while it is open (task-modal when no window of the thread is active). Yes/No boxes have
  // Yes as their default button; a question has the question icon, everything else none.
  // A box that cannot be shown answers No (Ok for an OK box), so nothing is done on its word.
  MsgAnswer Message(const std::string& text, MsgButtons buttons, MsgIcon icon) override;

  // Dispatches every message waiting in the thread's queue, then returns. A WM_QUIT met on
  // the way is put back, so the message loop still ends.
  void DoEvents() override;

  // Shows nothing: every run ends the program at once, and a notification-area balloon goes
  // with its icon, that is with the program. Failures are told in message boxes.
  void Notify(const std::string& summary, const std::string& body) override;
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
