/*
 * Provides message boxes, event pumping and notification balloons on the Win32 API, with the
 * message loop and the UTF-8 and UTF-16 conversions around them. A balloon runs through shared
 * state: Notify makes a hidden window and an icon and clears balloonDone_, BalloonProc sets it
 * when the shell reports the balloon gone, and FinishNotifications pumps messages until then or a
 * time limit before removing both. The balloon calls belong on one thread, because a window's
 * messages reach only the thread that created it, and only that thread can destroy it.
 */
#include "platform/ui_win32.h"

#include <shellapi.h>

#include <algorithm>

#include "platform/ui_win32_window.h"

namespace tessaly::platform {
namespace {

constexpr wchar_t kBalloonClass[] = L"TessalyBalloon";
constexpr UINT kBalloonIconId = 1;
constexpr UINT kBalloonEvent = WM_APP + 1;

// Copies `text` into the fixed field `field` of N characters, cut to fit (never inside a
// surrogate pair), always terminated.
template <std::size_t N>
void CopyField(wchar_t (&field)[N], const std::wstring& text) {
  std::size_t n = std::min(text.size(), N - 1);
  // In a field of 64, 63 units fit; if the 63rd is the first half of a pair, only 62 are copied.
  if (n < text.size() && n > 0 && IS_HIGH_SURROGATE(text[n - 1])) --n;
  std::copy_n(text.data(), n, field);
  field[n] = L'\0';
}

// Both icons are shared ones owned by the system, so callers must not destroy them.
HICON ProgramIcon(int sizeMetricX, int sizeMetricY) {
  auto icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kProgramIconId), IMAGE_ICON,
                                            GetSystemMetrics(sizeMetricX), GetSystemMetrics(sizeMetricY), LR_SHARED));
  return icon ? icon : LoadIconW(nullptr, IDI_APPLICATION);
}

}  // namespace

// The window holds a raw pointer to this object, so it must not outlive it.
Win32Ui::~Win32Ui() { RemoveIcon(); }

MsgAnswer Win32Ui::Message(const std::string& text, MsgButtons buttons, MsgIcon icon) {
  UINT type = buttons == MsgButtons::YesNo ? MB_YESNO | MB_DEFBUTTON1 : MB_OK;
  if (icon == MsgIcon::Question) type |= MB_ICONQUESTION;
  // Owned by the active window, the box keeps it from taking input until it is answered; a
  // box that comes up while another program is in front (the end of a long run) comes forward.
  HWND owner = GetActiveWindow();
  // Without an owner to disable, task-modal makes the box block this thread's other top-level
  // windows.
  if (!owner) type |= MB_TASKMODAL;
  type |= MB_SETFOREGROUND;
  const int answer = MessageBoxW(owner, WideText(text).c_str(), WideText(kAppTitle).c_str(), type);
  if (buttons == MsgButtons::Ok) return MsgAnswer::Ok;
  // A box that could not be shown returns 0, which counts as No.
  return answer == IDYES ? MsgAnswer::Yes : MsgAnswer::No;
}

void Win32Ui::DoEvents() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // PeekMessageW has taken the quit message off the queue. It is posted again with its exit
      // code so that the outer loop ends too, and the return keeps this loop from fetching it
      // again.
      PostQuitMessage(int(msg.wParam));
      return;
    }
    DispatchWindowMessage(msg);
  }
}

void Win32Ui::Notify(const std::string& summary, const std::string& body) {
  if (!balloonWindow_) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &Win32Ui::BalloonProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kBalloonClass;
    RegisterClassExW(&windowClass);  // fails harmlessly when already registered
    // A message-only window is never visible; it exists just to receive the icon's events.
    balloonWindow_ = CreateWindowExW(0, kBalloonClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (!balloonWindow_) return;
    SetWindowLongPtrW(balloonWindow_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = balloonWindow_;
  data.uID = kBalloonIconId;
  data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE | NIF_INFO;
  data.uCallbackMessage = kBalloonEvent;
  data.hIcon = ProgramIcon(SM_CXSMICON, SM_CYSMICON);
  data.hBalloonIcon = ProgramIcon(SM_CXICON, SM_CYICON);
  data.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON;
  CopyField(data.szTip, WideText(kAppTitle));
  CopyField(data.szInfoTitle, WideText(summary));
  CopyField(data.szInfo, WideText(body));
  // Without a notification area (no shell, or one that refuses the icon) the calls fail: the
  // user learns the outcome from the window's end all the same.
  if (!Shell_NotifyIconW(iconShown_ ? NIM_MODIFY : NIM_ADD, &data)) return;
  iconShown_ = true;
  balloonDone_ = false;
  data.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &data);  // the events then come in the low word
}

void Win32Ui::FinishNotifications(unsigned maxMs) {
  if (iconShown_) {
    const ULONGLONG until = GetTickCount64() + maxMs;
    // `now` is both tested and subtracted, so the remaining time is above zero and at most maxMs.
    // With maxMs 0 the loop is skipped and the icon goes at once.
    for (ULONGLONG now = GetTickCount64(); !balloonDone_ && now < until; now = GetTickCount64()) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, DWORD(until - now), QS_ALLINPUT);
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message != WM_QUIT) DispatchMessageW(&msg);  // the loop has already ended
      }
    }
  }
  RemoveIcon();
}

// The shell knows the icon by window and id, so the icon is deleted before its window. Both
// members are reset, which makes a second call do nothing and lets Notify start afresh.
void Win32Ui::RemoveIcon() {
  if (iconShown_) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = balloonWindow_;
    data.uID = kBalloonIconId;
    Shell_NotifyIconW(NIM_DELETE, &data);
    iconShown_ = false;
  }
  if (balloonWindow_) DestroyWindow(balloonWindow_);
  balloonWindow_ = nullptr;
}

LRESULT CALLBACK Win32Ui::BalloonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kBalloonEvent) {
    auto* ui = reinterpret_cast<Win32Ui*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // The event is lParam itself, or its low word once the shell took NOTIFYICON_VERSION_4.
    switch (LOWORD(lParam)) {
      // Timing out, being clicked and being hidden all end the wait in FinishNotifications.
      case NIN_BALLOONTIMEOUT:
      case NIN_BALLOONUSERCLICK:
      case NIN_BALLOONHIDE:
        if (ui) ui->balloonDone_ = true;
        return 0;
      default:
        return 0;
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void DispatchWindowMessage(MSG& msg) {
  HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
  // Windows marked as control parents get dialog keys such as Tab. A true result means the message
  // has been handled and must not be dispatched again.
  if (root && (GetWindowLongPtrW(root, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) && IsDialogMessageW(root, &msg)) return;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

int RunMessageLoop() {
  MSG msg;
  for (;;) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) return int(msg.wParam);
    // GetMessageW returns -1 on an error, which a plain truth test would take for a message.
    if (got == -1) return 1;
    DispatchWindowMessage(msg);
  }
}

std::wstring WideText(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The first call measures, the second converts. The length is passed explicitly, so no
  // terminator is counted; an empty text returns earlier because the API rejects length 0.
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

// Unlike Utf8Text, this refuses an unpaired surrogate instead of replacing it, since the changed
// path would name another file. On failure `*utf8` is left as it was.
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
