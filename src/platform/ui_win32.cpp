#include "platform/ui_win32.h"

namespace tessaly::platform {

MsgAnswer Win32Ui::Message(const std::string& text, MsgButtons buttons, MsgIcon icon) {
  UINT type = buttons == MsgButtons::YesNo ? MB_YESNO | MB_DEFBUTTON1 : MB_OK;
  if (icon == MsgIcon::Question) type |= MB_ICONQUESTION;
  // Owned by the active window, the box keeps it from taking input until it is answered; a
  // box that comes up while another program is in front (the end of a long run) comes forward.
  HWND owner = GetActiveWindow();
  if (!owner) type |= MB_TASKMODAL;
  type |= MB_SETFOREGROUND;
  const int answer = MessageBoxW(owner, WideText(text).c_str(), WideText(kAppTitle).c_str(), type);
  if (buttons == MsgButtons::Ok) return MsgAnswer::Ok;
  return answer == IDYES ? MsgAnswer::Yes : MsgAnswer::No;
}

void Win32Ui::DoEvents() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(int(msg.wParam));
      return;
    }
    DispatchWindowMessage(msg);
  }
}

void Win32Ui::Notify(const std::string&, const std::string&) {}

void DispatchWindowMessage(MSG& msg) {
  HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
  if (root && (GetWindowLongPtrW(root, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) && IsDialogMessageW(root, &msg)) return;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

int RunMessageLoop() {
  MSG msg;
  for (;;) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) return int(msg.wParam);
    if (got == -1) return 1;
    DispatchWindowMessage(msg);
  }
}

std::wstring WideText(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring wide(std::size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), n);
  return wide;
}

std::string Utf8Text(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(std::size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), n, nullptr, nullptr);
  return utf8;
}

bool Utf8Path(std::wstring_view wide, std::string* utf8) {
  if (wide.empty()) {
    utf8->clear();
    return true;
  }
  const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), int(wide.size()), nullptr, 0,
                                    nullptr, nullptr);
  if (n <= 0) return false;
  std::string out(std::size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), int(wide.size()), out.data(), n, nullptr, nullptr);
  *utf8 = std::move(out);
  return true;
}

}  // namespace tessaly::platform
