/*
 * Ties a Win32 window to a C++ object and gives it the keyboard manners of a dialog. Create passes
 * the object to CreateWindowExW, Procedure stores it in the window's user data at WM_NCCREATE, and
 * later messages go to the virtual HandleMessage and by default on to DefaultMessage. Create must
 * succeed before AddControl, since controls need the parent's handle and DPI. Boxes are stored in
 * twips, so a DPI change computes pixels from the design again and rounding errors do not add up.
 * hwnd_ is null whenever there is no window.
 */
#include "platform/ui_win32_window.h"

#include <commctrl.h>

#include <algorithm>
#include <iterator>

#include "util/twips.h"

namespace tessaly::platform {
namespace {

// The per-monitor DPI calls come with Windows 10 1607; older systems run without them.
template <typename Function>
Function User32Function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(user32, name))) : nullptr;
}

using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
using AdjustForDpiFunction = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

bool IsPushButton(HWND control) {
  wchar_t name[16];
  if (!GetClassNameW(control, name, int(std::size(name))) || lstrcmpiW(name, WC_BUTTONW) != 0) return false;
  // Check boxes, radio buttons and group boxes share the Button class; the type bits of the style
  // tell them apart.
  const LONG_PTR type = GetWindowLongPtrW(control, GWL_STYLE) & BS_TYPEMASK;
  return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

}  // namespace


UINT WindowDpi(HWND window) {
  // Looked up once, on the first call; null on systems without the function, which then use the
  // screen's DPI below.
  static const auto getDpiForWindow = User32Function<GetDpiForWindowFunction>("GetDpiForWindow");
  if (getDpiForWindow && window) {
    if (UINT dpi = getDpiForWindow(window)) return dpi;
  }
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? UINT(dpi) : 96;
}

SIZE OuterSize(SIZE client, DWORD style, DWORD exStyle, bool menuBar, UINT dpi) {
  static const auto adjustForDpi = User32Function<AdjustForDpiFunction>("AdjustWindowRectExForDpi");
  RECT rect{0, 0, client.cx, client.cy};
  // The rectangle starts at 0,0 and grows outwards, so left and top turn negative and the size is
  // the difference of the edges. A failed DPI call falls back to the older function.
  if (!adjustForDpi || !adjustForDpi(&rect, style, menuBar, exStyle, dpi))
    AdjustWindowRectEx(&rect, style, menuBar, exStyle);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

RECT PrimaryWorkArea() {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info)) return info.rcWork;
  RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  return area;
}

POINT CentredIn(SIZE size, const RECT& area) {
  const LONG x = area.left + (area.right - area.left - size.cx) / 2;
  const LONG y = area.top + (area.bottom - area.top - size.cy) / 2;
  // In an area 1000 wide from 0, a window 800 wide starts at 100; one 1200 wide would start at
  // -100 and is moved to 0, which keeps its title bar's left end in view.
  return {std::max(x, area.left), std::max(y, area.top)};
}

HFONT CreateJapaneseFont(const ControlFont& wanted, UINT dpi, int width) {
  // A negative height asks for the character height without internal leading, as point sizes are
  // meant: 9 points give 12 pixels at 96 dpi and 18 at 144.
  return CreateFontW(-MulDiv(wanted.points, int(dpi), 72), width, 0, 0, wanted.bold ? FW_BOLD : FW_NORMAL, FALSE,
                     FALSE, FALSE, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, wanted.face);
}

HFONT NarrowedFontFor(const std::wstring& text, int maxWidth, HFONT font, const ControlFont& wanted, UINT dpi) {
  HDC dc = GetDC(nullptr);
  if (!dc) return nullptr;
  // Measuring needs the font selected; the old one is put back before the DC is released.
  HGDIOBJ old = SelectObject(dc, font);
  SIZE extent{};
  TEXTMETRICW metrics{};
  GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &extent);
  GetTextMetricsW(dc, &metrics);
  HFONT narrowed = nullptr;
  // The caption keeps its box: a narrower font rather than a cut-off end. Text widths follow
  // the average character width closely but not exactly, so step down until it fits.
  if (extent.cx > maxWidth && extent.cx > 0 && metrics.tmAveCharWidth > 0) {
    // The first guess scales the average width by the room there is: average 8, text 120, room 90
    // gives 6, then 5, 4 and so on while the text is too wide. It is held at 1 or more because
    // width 0 would ask for the face's own proportions again. The search ends at width 1 even if
    // the text is still wider.
    for (int width = std::max(1, int(metrics.tmAveCharWidth * maxWidth / extent.cx)); width >= 1; --width) {
      if (narrowed) DeleteObject(narrowed);
      narrowed = CreateJapaneseFont(wanted, dpi, width);
      SelectObject(dc, narrowed);
      GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &extent);
      if (extent.cx <= maxWidth) break;
    }
  }
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return narrowed;
}

Win32Window::~Win32Window() { Destroy(); }

void Win32Window::Destroy() {
  if (!hwnd_) return;
  HWND window = hwnd_;
  // Cutting the link first sends the messages of DestroyWindow straight to DefWindowProcW. That
  // matters in the base destructor, where the derived part is already gone. Clearing hwnd_ before
  // the call makes a nested Destroy return at once.
  SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  hwnd_ = nullptr;
  DestroyWindow(window);
}

void Win32Window::Show() {
  if (!hwnd_) return;
  ShowWindow(hwnd_, SW_SHOW);
  SetForegroundWindow(hwnd_);
}

void Win32Window::CloseWith(std::function<void()> onClosed) {
  closesItself_ = true;
  onClosed_ = std::move(onClosed);
}

void Win32Window::Close() {
  // Sent, not posted: the close handling has run when this returns, and hwnd_ may be null by then.
  if (hwnd_) SendMessageW(hwnd_, WM_CLOSE, 0, 0);
}

bool Win32Window::Create(const wchar_t* className, const std::wstring& caption, DWORD style, DWORD exStyle,
                         HMENU menu, POINT at) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  if (!GetClassInfoExW(instance, className, &windowClass)) {
    // Set again because the failed query was given the same structure to fill.
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_DBLCLKS;
    windowClass.lpfnWndProc = &Win32Window::Procedure;
    windowClass.hInstance = instance;
    windowClass.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kProgramIconId), IMAGE_ICON, 0, 0,
                                                      LR_DEFAULTSIZE | LR_SHARED));
    windowClass.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kProgramIconId), IMAGE_ICON,
                                                        GetSystemMetrics(SM_CXSMICON),
                                                        GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    if (!windowClass.hIcon) windowClass.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = className;
    // A class that already exists is no failure; the window can be created from it.
    if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
  }
  // `this` reaches Procedure as lpCreateParams. WS_VISIBLE is masked out so that the window stays
  // hidden until Show, after its controls and size are set.
  CreateWindowExW(exStyle | WS_EX_CONTROLPARENT, className, caption.c_str(), style & ~WS_VISIBLE, at.x, at.y, 0, 0,
                  nullptr, menu, instance, this);
  // Procedure sets hwnd_ during the call, and WM_NCDESTROY clears it again if creation fails after
  // that point, so the return value is not needed.
  if (!hwnd_) return false;
  dpi_ = WindowDpi(hwnd_);
  return true;
}

HWND Win32Window::AddControl(std::string name, const wchar_t* windowClass, const std::wstring& text, DWORD style,
                             DWORD exStyle, int id, const TwipBox& box) {
  // For a child window the menu parameter carries the command id. The control starts with no size;
  // PlaceControl gives it one.
  HWND control = CreateWindowExW(exStyle, windowClass, text.c_str(), style | WS_CHILD, 0, 0, 0, 0, hwnd_,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr),
                                 nullptr);
  if (!control) return nullptr;
  names_.emplace_back(std::move(name), control);
  PlaceControl(control, box);
  return control;
}

void Win32Window::PlaceControl(HWND control, const TwipBox& box) {
  // One entry per control: placing it again replaces its box, so a DPI change does not bring back
  // an earlier place.
  auto placed = std::find_if(placed_.begin(), placed_.end(), [control](const Placed& p) { return p.control == control; });
  if (placed == placed_.end()) {
    placed_.push_back({control, box});
  } else {
    placed->box = box;
  }
  MoveWindow(control, Px(box.left), Px(box.top), Px(box.width), Px(box.height), TRUE);
}

int Win32Window::Px(int twips) const { return util::TwipsToPixels(twips, int(dpi_)); }
int Win32Window::Twips(int pixels) const { return util::PixelsToTwips(pixels, int(dpi_)); }

HWND Win32Window::Control(std::string_view name) const {
  // If a name was given twice, the control added first is found.
  for (const auto& [controlName, control] : names_) {
    if (controlName == name) return control;
  }
  return nullptr;
}

LRESULT Win32Window::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return DefaultMessage(message, wParam, lParam);
}

void Win32Window::DpiChanged(const RECT&) {}

void Win32Window::RestoreFocus() {
  // The remembered control may have been destroyed, hidden or disabled since; focus there would
  // leave the keyboard dead, so the first tab stop takes over.
  HWND target = lastFocus_ && IsWindow(lastFocus_) && IsChild(hwnd_, lastFocus_) && IsWindowVisible(lastFocus_) &&
                        IsWindowEnabled(lastFocus_)
                    ? lastFocus_
                    : GetNextDlgTabItem(hwnd_, nullptr, FALSE);
  if (target) SetFocus(target);
}

LRESULT Win32Window::DefaultMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ACTIVATE:
      // As a dialog does: the control that had the focus gets it back when the window does.
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        // Focus on the window itself or elsewhere is not recorded, so the last control remembered
        // stays valid as the target.
        if (focus && IsChild(hwnd_, focus)) lastFocus_ = focus;
      } else if (!HIWORD(wParam)) {
        // A nonzero high word means the window is minimized; focus then waits for a later
        // activation.
        RestoreFocus();
      }
      return 0;
    case WM_SETFOCUS:
      // The frame has no use for the keyboard, so focus that lands on it is passed to a control.
      RestoreFocus();
      return 0;
    case WM_NEXTDLGCTL: {
      // The keyboard navigation may ask the window itself to move the focus, as a dialog would.
      HWND next = LOWORD(lParam) ? reinterpret_cast<HWND>(wParam)
                                 : GetNextDlgTabItem(hwnd_, GetFocus(), wParam != 0 ? TRUE : FALSE);
      if (next && IsChild(hwnd_, next)) {
        SetFocus(next);
        // Edit controls have their whole text selected, as when tabbing in a dialog, so typing
        // replaces it.
        if (SendMessageW(next, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessageW(next, EM_SETSEL, 0, -1);
      }
      return 0;
    }
    case WM_COMMAND:
      // Enter, as the keyboard navigation reports it (IDOK), clicks the focused push button.
      if (LOWORD(wParam) == IDOK && HIWORD(wParam) == 0 && lParam == 0) {
        HWND focus = GetFocus();
        if (focus && IsChild(hwnd_, focus) && IsPushButton(focus)) SendMessageW(focus, BM_CLICK, 0, 0);
        return 0;
      }
      break;
    case WM_CLOSE:
      // Without CloseWith the message goes on to DefWindowProcW, which destroys the window.
      if (!closesItself_) break;
      if (onClosed_) onClosed_();
      Destroy();
      return 0;
    case WM_DPICHANGED: {
      // The new DPI must be stored first, because Px reads it: a box 1440 twips wide goes from 96
      // pixels to 144 when the DPI does.
      dpi_ = HIWORD(wParam);
      for (const Placed& p : placed_) {
        MoveWindow(p.control, Px(p.box.left), Px(p.box.top), Px(p.box.width), Px(p.box.height), TRUE);
      }
      DpiChanged(*reinterpret_cast<const RECT*>(lParam));
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wParam, lParam);
}

LRESULT CALLBACK Win32Window::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<Win32Window*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->hwnd_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Some messages arrive before WM_NCCREATE, and others after Destroy has cut the link; no object
  // can take them.
  if (!self) return DefWindowProcW(window, message, wParam, lParam);
  // The last message of a window that goes without Destroy, for instance by the default close.
  // Clearing both sides here keeps the object from using a dead handle.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    self->hwnd_ = nullptr;
    return DefWindowProcW(window, message, wParam, lParam);
  }
  return self->HandleMessage(message, wParam, lParam);
}

}  // namespace tessaly::platform
