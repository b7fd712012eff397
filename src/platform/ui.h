#pragma once
// The window-system pieces that plain code needs: message boxes, the event pump and the
// desktop's notifications.
// Windows and the runs receive a Ui; tests hand in one that answers boxes from a script.
#include <string>

namespace tessaly::platform {

enum class MsgButtons { Ok, YesNo };
enum class MsgIcon { None, Question };
enum class MsgAnswer { Ok, Yes, No };

// The program's title, used by every message box.
inline constexpr const char* kAppTitle = "Tessaly";

class Ui {
 public:
  virtual ~Ui() = default;
  // Shows a modal message box titled kAppTitle with `text` (UTF-8) and waits for the answer.
  // Yes/No boxes have Yes as their default button.
  virtual MsgAnswer Message(const std::string& text, MsgButtons buttons, MsgIcon icon) = 0;
  // Processes every window event that is waiting, once, and returns.
  virtual void DoEvents() = 0;
  // Tells the user something in the desktop's own notification area (UTF-8 texts), without
  // waiting for them. Shows nothing, and reports nothing, where the desktop has no such service.
  virtual void Notify(const std::string& summary, const std::string& body) = 0;
};

}  // namespace tessaly::platform
