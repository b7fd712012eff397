// Shows one of the program's Win32 windows as the user sees it, for scripts/screenshot-windows:
// the real Form1, Form2 and Form3 over a program folder, or the main window with its context
// menu open. Writes the screen rectangle to capture (the window, with an open menu) to a file
// as "WIDTHxHEIGHT+LEFT+TOP", then quits.
//   windows_gallery.exe SHOT PROGRAM-FOLDER RECT-FILE
//   SHOT: form1 | form1-menu | form2 | form3
// With SHOT "upload" it shows nothing itself: it clicks "↑ 圧縮・ＵＬ" in the main window of the
// real Tessaly.exe running on the same desktop (PROGRAM-FOLDER is not used) and writes the
// rectangle once that upload is sending, a share shown in its caption.
#include "platform/win32_api.h"

#include <commctrl.h>
#include <ole2.h>

#include <cstdio>
#include <string>

#include "app/form1_win32.h"
#include "platform/env.h"
#include "platform/secret_store.h"
#include "platform/ui_win32.h"

namespace {

using namespace tessaly;

// The windows shown here start no run.
class NoRuns : public app::RunControl {
 public:
  NoRuns(platform::Env& env, platform::Ui& ui) : scanner_(env, ui, [](const std::string&) {}) {}
  void Upload() override {}
  void Download() override {}
  void RequestCancel() override {}
  bool running() const override { return false; }
  scan::ChangeScanner& scanner() override { return scanner_; }

 private:
  scan::ChangeScanner scanner_;
};

HWND shown = nullptr;
std::wstring rectFile;
DWORD started = 0;

HWND OpenMenuWindow() {
  HWND menu = FindWindowW(L"#32768", nullptr);
  return menu && IsWindowVisible(menu) ? menu : nullptr;
}

void WriteRect(const RECT& rect) {
  if (FILE* f = _wfopen(rectFile.c_str(), L"w")) {
    std::fprintf(f, "%ldx%ld+%ld+%ld\n", rect.right - rect.left, rect.bottom - rect.top, rect.left, rect.top);
    std::fclose(f);
  }
}

void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
  const DWORD elapsed = GetTickCount() - started;
  static bool written = false;
  if (!written && elapsed > 1500) {
    RECT rect{};
    GetWindowRect(shown, &rect);
    if (HWND menu = OpenMenuWindow()) {
      RECT menuRect{};
      GetWindowRect(menu, &menuRect);
      UnionRect(&rect, &rect, &menuRect);
    }
    WriteRect(rect);
    written = true;
  }
  if (elapsed > 6000) {
    EndMenu();
    PostQuitMessage(0);
  }
}

// Clicks the upload button of the running program's main window, then waits until the upload
// sends with a share of at least 10% in the caption, and writes the window's rectangle.
int ShootUpload() {
  const DWORD until = GetTickCount() + 120000;
  HWND main = nullptr;
  while (!(main && IsWindowVisible(main)) && GetTickCount() < until) {
    main = FindWindowW(L"TessalyForm1", nullptr);
    Sleep(100);
  }
  HWND up = main ? FindWindowExW(main, nullptr, WC_BUTTONW, platform::WideText("↑ 圧縮・ＵＬ").c_str()) : nullptr;
  if (!up) return 1;
  Sleep(500);  // the first activation's check is over
  PostMessageW(up, BM_CLICK, 0, 0);
  const std::wstring sending = L"now FTP Upload ";
  while (GetTickCount() < until) {
    wchar_t caption[64] = {};
    GetWindowTextW(main, caption, 64);
    const std::wstring text = caption;
    if (text.rfind(sending, 0) == 0 && _wtoi(text.c_str() + sending.size()) >= 10) {
      RECT rect{};
      GetWindowRect(main, &rect);
      WriteRect(rect);
      return 0;
    }
    Sleep(50);
  }
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: windows_gallery SHOT PROGRAM-FOLDER RECT-FILE\n");
    return 2;
  }
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  OleInitialize(nullptr);
  const std::wstring shot = argv[1];
  rectFile = argv[3];
  if (shot == L"upload") return ShootUpload();
  platform::Win32Ui ui;
  platform::Env& env = *platform::Env::Default();
  const platform::SecretStore secrets = platform::SecretStore::ForCurrentUser(env);
  app::Module1 module1;
  app::Form1Win32 form1(env, ui, secrets, module1, platform::Utf8Text(argv[2]));
  NoRuns runs(env, ui);
  form1.SetRuns(&runs);
  form1.ShowAsStartupWindow();
  ui.DoEvents();
  shown = form1.hwnd();
  if (shot == L"form2" && form1.form2()) shown = form1.form2()->hwnd();
  if (shot == L"form3") {
    form1.mn0_Click(1);
    shown = form1.form3()->hwnd();
  }
  started = GetTickCount();
  SetTimer(nullptr, 0, 100, &Tick);
  if (shot == L"form1-menu") {
    RECT button{};
    GetWindowRect(form1.Control("Command3"), &button);
    PostMessageW(form1.hwnd(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(form1.Control("Command3")),
                 MAKELPARAM(button.left + 40, button.top + 20));
  }
  return platform::RunMessageLoop();
}
