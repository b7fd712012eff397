#pragma once
// What the program's three Win32 windows share: a window class each, the window procedure that
// reaches the C++ object, places and sizes designed in twips and converted with the window's
// own DPI (again whenever it moves to a monitor of another DPI), the Japanese fonts, and the
// keyboard focus kept across activations as a dialog keeps it.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/win32_api.h"

namespace tessaly::platform {

// The program's icon in tessaly.rc; the first icon of the executable, so Explorer shows it.
inline constexpr int kProgramIconId = 1;

// A place and size in twips: 1440 to the inch, 15 to a pixel at 96 dpi.
struct TwipBox {
  int left, top, width, height;
};

// The DPI `window` is drawn at: GetDpiForWindow where the system has it (Windows 10 1607 on),
// otherwise the screen's, which is 96 unless the program is aware of another system DPI.
UINT WindowDpi(HWND window);

// The outer size of a window with a client area of `client` pixels, these styles and, when
// `menuBar`, a one-line menu bar, at `dpi` (AdjustWindowRectExForDpi where the system has it).
SIZE OuterSize(SIZE client, DWORD style, DWORD exStyle, bool menuBar, UINT dpi);

// The primary monitor's work area: the screen less the task bar.
RECT PrimaryWorkArea();

// The top-left corner of a window of `size` centred in `area`, never above or left of it.
POINT CentredIn(SIZE size, const RECT& area);

// A font for Japanese text: `face` when the system has it, else the font mapper's choice for the
// Japanese character set (SHIFTJIS_CHARSET). `width` 0 keeps the face's own proportions;
// otherwise it is the average character width in pixels. The caller deletes the font.
struct ControlFont {
  const wchar_t* face;
  int points;
  bool bold;
};
HFONT CreateJapaneseFont(const ControlFont& wanted, UINT dpi, int width = 0);

// A narrower form of `wanted` in which `text` fits `maxWidth` pixels, or nullptr when it fits in
// `font` (the control's font made from `wanted`) as it is. The caller deletes the font.
HFONT NarrowedFontFor(const std::wstring& text, int maxWidth, HFONT font, const ControlFont& wanted, UINT dpi);

// One top-level window of the program and its controls. The object owns the window: destroying
// the object destroys the window (without calling its handlers).
class Win32Window {
 public:
  Win32Window() = default;
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;
  virtual ~Win32Window();

  // The window; nullptr once it has been destroyed.
  HWND hwnd() const { return hwnd_; }
  // The control created under its designer name `name`; nullptr when there is none.
  HWND Control(std::string_view name) const;
  UINT dpi() const { return dpi_; }

  // Shows and activates the window.
  void Show();

 protected:
  // Registers `className` once (the program's icon, the arrow cursor, the button-face colour)
  // and creates the window hidden at `at` with no size; it gets WS_EX_CONTROLPARENT, so the
  // keyboard moves between its controls. From WM_NCCREATE on, its messages reach HandleMessage.
  // False when the system refuses the window.
  bool Create(const wchar_t* className, const std::wstring& caption, DWORD style, DWORD exStyle, HMENU menu,
              POINT at);
  // Destroys the window now, without calling its handlers. Derived windows call it first in
  // their destructor, before their members (fonts, controllers) go.
  void Destroy();
  // For the windows another window opens: every close (WM_CLOSE, as the close box or Close
  // send it) runs `onClosed` while the window is still there, then destroys the window; the
  // close is never refused and nothing is asked. The object stays, and must not be deleted
  // from within `onClosed`.
  void CloseWith(std::function<void()> onClosed);
  // Closes the window as its close box does.
  void Close();

  // A child control named `name` with the command id `id`, placed at `box` now and again after
  // each DPI change. Visible unless `style` lacks WS_VISIBLE.
  HWND AddControl(std::string name, const wchar_t* windowClass, const std::wstring& text, DWORD style,
                  DWORD exStyle, int id, const TwipBox& box);
  // Moves `control` to `box` and keeps that place for DPI changes.
  void PlaceControl(HWND control, const TwipBox& box);
  // The program's one twips rule (util/twips.h) at the window's DPI.
  int Px(int twips) const;
  int Twips(int pixels) const;

  // The window's messages; the default hands them to DefaultMessage.
  virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  // What every window of the program does: keeps the keyboard focus across activations (to
  // the control that last had it, else the first in the focus order), moves it on
  // WM_NEXTDLGCTL, clicks the focused push button on Enter, closes as CloseWith says, and on a
  // DPI change places the controls anew, then calls DpiChanged; everything else goes to
  // DefWindowProcW.
  LRESULT DefaultMessage(UINT message, WPARAM wParam, LPARAM lParam);
  // After the controls have their places at the new DPI: new fonts and the window's own size.
  // `suggested` is the system's rectangle for the window at the new DPI.
  virtual void DpiChanged(const RECT& suggested);

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void RestoreFocus();

  struct Placed {
    HWND control;
    TwipBox box;
  };
  HWND hwnd_ = nullptr;
  UINT dpi_ = 96;
  HWND lastFocus_ = nullptr;
  bool closesItself_ = false;
  std::function<void()> onClosed_;
  std::vector<Placed> placed_;
  std::vector<std::pair<std::string, HWND>> names_;
};

}  // namespace tessaly::platform
