// Shows one of the program's Win32 windows as the user sees it, for scripts/screenshot-windows:
// the real Form1, Form2 and Form3 over a program folder, the main window with its context menu
// open, or the main window as a run shows its progress. Writes the screen rectangle to capture
// (the window, with an open menu) to a file as "WIDTHxHEIGHT+LEFT+TOP", then quits.
//   windows_gallery.exe SHOT PROGRAM-FOLDER RECT-FILE
//   SHOT: form1 | form1-menu | form1-run | form2 | form3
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

// Plays the start of an upload on the window: what the runs show while they pack.
class ShownRun : public app::RunControl {
 public:
  ShownRun(platform::Env& env, platform::Ui& ui) : scanner_(env, ui, [](const std::string&) {}) {}
  void SetView(app::RunView* view) { view_ = view; }
  void Upload() override {
    view_->SetRunning(true);
    view_->SetCaption("now lzh 37%");
    view_->ShowProgress("圧縮中 37%", 37);
  }
  void Download() override {}
  void RequestCancel() override {}
  bool running() const override { return true; }
  scan::ChangeScanner& scanner() override { return scanner_; }

 private:
  app::RunView* view_ = nullptr;
  scan::ChangeScanner scanner_;
};

HWND shown = nullptr;
std::wstring rectFile;
DWORD started = 0;

HWND OpenMenuWindow() {
  HWND menu = FindWindowW(L"#32768", nullptr);
  return menu && IsWindowVisible(menu) ? menu : nullptr;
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
    if (FILE* f = _wfopen(rectFile.c_str(), L"w")) {
      std::fprintf(f, "%ldx%ld+%ld+%ld\n", rect.right - rect.left, rect.bottom - rect.top, rect.left, rect.top);
      std::fclose(f);
    }
    written = true;
  }
  if (elapsed > 6000) {
    EndMenu();
    PostQuitMessage(0);
  }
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
  platform::Win32Ui ui;
  platform::Env& env = *platform::Env::Default();
  const platform::SecretStore secrets = platform::SecretStore::ForCurrentUser(env);
  app::Module1 module1;
  app::Form1Win32 form1(env, ui, secrets, module1, platform::Utf8Text(argv[2]));
  ShownRun run(env, ui);
  run.SetView(&form1);
  form1.SetRuns(&run);
  form1.ShowAsStartupWindow();
  ui.DoEvents();
  shown = form1.hwnd();
  if (shot == L"form2" && form1.form2()) shown = form1.form2()->hwnd();
  if (shot == L"form3") {
    form1.mn0_Click(1);
    shown = form1.form3()->hwnd();
  }
  if (shot == L"form1-run") SendMessageW(form1.Control("Command4"), BM_CLICK, 0, 0);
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
