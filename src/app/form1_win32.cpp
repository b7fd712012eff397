#include "app/form1_win32.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shobjidl.h>
#include <windowsx.h>

#include <utility>

#include "platform/ui_win32.h"
#include "settings/ftp_settings.h"
#include "util/text_files.h"

namespace tessaly::app {
namespace {

using platform::TwipBox;
using platform::WideText;

constexpr wchar_t kClassName[] = L"TessalyForm1";
// Fixed single border, no minimize and no maximize button.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = 0;
// The outer size, title bar and border included: just the title bar and the two buttons.
constexpr int kOuterWidth = 1890;
constexpr int kOuterHeight = 1650;
constexpr platform::ControlFont kFont = {L"MS UI Gothic", 9, false};
constexpr platform::ControlFont kCommand4Font = {L"ＭＳ Ｐゴシック", 9, true};

constexpr const char* kCommand4Caption = "↑ 圧縮・ＵＬ";
constexpr const char* kCommand3Caption = "↓ ＤＬ・解凍";

enum ControlId : int {
  kCommand1Id = 101,
  kCommand2Id,
  kCommand3Id,
  kCommand4Id,
  kCommand5Id,
  kFldSarchId,
  kProgressBar1Id,
  kMn0Id = 201,  // mn0 index 0; index 1 is kMn0Id + 1
};

// Posted from the activation, so that the check opens and hides windows only once the
// activation itself is over.
constexpr UINT kActivationCheckMessage = WM_APP + 1;
// Posted when another window has closed: its object is deleted once its close is over.
constexpr UINT kDeleteClosedMessage = WM_APP + 2;

// True iff `window` belongs to this program.
bool IsOwnWindow(HWND window) {
  DWORD process = 0;
  return window && GetWindowThreadProcessId(window, &process) && process == GetCurrentProcessId();
}

// Sets appDir from `programFolder` (the executable's folder when empty) and returns it.
const std::string& SetAppDir(platform::Env& env, Module1& module1, const std::string& programFolder) {
  std::string folder = programFolder.empty() ? env.ApplicationFolder() : programFolder;
  module1.appDir = util::AddBackslash(folder);
  return module1.appDir;
}

}  // namespace

Form1Win32::Form1Win32(platform::Env& env, platform::Ui& ui, const platform::SecretStore& secrets,
                       Module1& module1, const std::string& programFolder)
    : env_(env),
      ui_(ui),
      secrets_(secrets),
      module1_(module1),
      checkFilePath_(SetAppDir(env, module1, programFolder) + "checkfile.txt"),
      backupListPath_(module1.appDir + "backuplist.txt") {
  const RECT area = platform::PrimaryWorkArea();
  if (!Create(kClassName, WideText(platform::kAppTitle), kStyle, kExStyle, nullptr, POINT{area.left, area.top}))
    return;
  BuildControls();
  BuildMenu();
  // Anything may be dropped here; the drop does nothing.
  DragAcceptFiles(hwnd(), TRUE);

  if (!env_.NormalFileExists(module1_.appDir + settings::kFtpFileName)) {
    hiddenAtLoad_ = true;
    mn0_Click(0);
  } else {
    settings::ReadFtpSettings(env_, module1_.appDir, secrets_, module1_.FtpSettings);
  }
  // First shown in the middle of the screen's free area, as the designed start-up position has
  // it; afterwards it stays where the user puts it.
  const SIZE outer{Px(kOuterWidth), Px(kOuterHeight)};
  const POINT at = platform::CentredIn(outer, area);
  SetWindowPos(hwnd(), nullptr, at.x, at.y, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

Form1Win32::~Form1Win32() {
  form2_.reset();
  form3_.reset();
  closed_.clear();
  Destroy();
  if (menu_) DestroyMenu(menu_);  // never attached to the window, so not destroyed with it
  DeleteFonts();
  if (taskbar_) taskbar_->Release();
}

void Form1Win32::BuildControls() {
  // In the stored order; the hidden ones are never shown.
  constexpr DWORD kButton = WS_TABSTOP | BS_PUSHBUTTON;
  Command5_ = AddControl("Command5", WC_BUTTONW, WideText("ばっくっぷ"), kButton, 0, kCommand5Id, {3480, 300, 1215, 495});
  Command4_ = AddControl("Command4", WC_BUTTONW, WideText(kCommand4Caption), WS_VISIBLE | kButton, 0, kCommand4Id,
                         {60, 60, 1635, 495});
  FldSarch_ = AddControl("FldSarch", WC_BUTTONW, L"FldSarch", BS_GROUPBOX, 0, kFldSarchId, {2220, 2100, 5835, 2955});
  Command3_ = AddControl("Command3", WC_BUTTONW, WideText(kCommand3Caption), WS_VISIBLE | kButton, 0, kCommand3Id,
                         {60, 660, 1635, 495});
  Command2_ = AddControl("Command2", WC_BUTTONW, WideText("絶対パス解凍"), kButton, 0, kCommand2Id, {3480, 1500, 1215, 495});
  Command1_ = AddControl("Command1", WC_BUTTONW, WideText("→ テスト圧縮"), kButton, 0, kCommand1Id, {3480, 900, 1215, 495});
  // A thin bar in the strip below the buttons shows the running step's share; the running
  // button shows the step in words. Both are there only during a run.
  ProgressBar1_ = AddControl("ProgressBar1", PROGRESS_CLASSW, L"", 0, 0, kProgressBar1Id, {60, 1185, 1635, 75});
  SendMessageW(ProgressBar1_, PBM_SETRANGE32, 0, 100);
  // The download button comes first in the focus order and holds the focus at start.
  SetWindowPos(Command3_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  MakeFonts();
}

void Form1Win32::BuildMenu() {
  // "menu" is an item of a menu bar the window never shows; it serves as the context menu.
  mn0_ = CreatePopupMenu();
  AppendMenuW(mn0_, MF_STRING, kMn0Id, WideText("設定").c_str());
  AppendMenuW(mn0_, MF_STRING, kMn0Id + 1, WideText("リスト").c_str());
  menu_ = CreateMenu();
  AppendMenuW(menu_, MF_POPUP, reinterpret_cast<UINT_PTR>(mn0_), L"menu");
}

void Form1Win32::MakeFonts() {
  DeleteFonts();
  font_ = platform::CreateJapaneseFont(kFont, dpi());
  boldFont_ = platform::CreateJapaneseFont(kCommand4Font, dpi());
  for (HWND control : {Command5_, FldSarch_, Command3_, Command2_, Command1_})
    SendMessageW(control, WM_SETFONT, WPARAM(font_), TRUE);
  SendMessageW(Command4_, WM_SETFONT, WPARAM(boldFont_), TRUE);
}

void Form1Win32::DeleteFonts() {
  for (HFONT* font : {&font_, &boldFont_}) {
    if (*font) DeleteObject(*font);
    *font = nullptr;
  }
}

void Form1Win32::DpiChanged(const RECT& suggested) {
  MakeFonts();
  SetWindowPos(hwnd(), nullptr, suggested.left, suggested.top, Px(kOuterWidth), Px(kOuterHeight),
               SWP_NOZORDER | SWP_NOACTIVATE);
}

void Form1Win32::ShowAsStartupWindow() {
  if (!hwnd()) return;
  if (hiddenAtLoad_) {
    ActivationCheck();
    return;
  }
  Show();
}

void Form1Win32::ShowStatus(const std::string& text) {
  SetCaption(text);
  ui_.DoEvents();
}

void Form1Win32::mn0_Click(int index) {
  ShowWindow(hwnd(), SW_HIDE);
  if (index == 0) {
    if (!form2_) {
      form2_ = std::make_unique<settings::Form2Win32>(env_, ui_, secrets_, module1_.appDir, module1_.FtpSettings,
                                                      [this] { OtherWindowClosed(std::move(form2_)); });
    }
    form2_->Show();
  } else if (index == 1) {
    if (!form3_) {
      form3_ = std::make_unique<targets::Form3Win32>(env_, ui_, module1_.appDir,
                                                     [this] { OtherWindowClosed(std::move(form3_)); });
    }
    form3_->Show();
  }
}

void Form1Win32::ActivationCheck() {
  if (!env_.NormalFileExists(module1_.appDir + settings::kFtpFileName)) mn0_Click(0);
  if (!env_.NormalFileExists(backupListPath_)) mn0_Click(1);
}

void Form1Win32::OtherWindowClosed(std::unique_ptr<platform::Win32Window> closing) {
  // The closing window is in the middle of its close: its object goes once that is over, and
  // a check that opens the window again makes a new one.
  closed_.push_back(std::move(closing));
  PostMessageW(hwnd(), kDeleteClosedMessage, 0, 0);
  // The closing window makes the main window visible again; becoming active runs the check.
  hiddenAtLoad_ = false;
  Show();
}

void Form1Win32::Activated(HWND previous) {
  // Only activation among the program's own windows counts, the first one included: a switch
  // back from another program (whose window, or none, is the one deactivated) does not.
  const bool counts = firstActivation_ || IsOwnWindow(previous);
  firstActivation_ = false;
  if (counts) PostMessageW(hwnd(), kActivationCheckMessage, 0, 0);
}

void Form1Win32::ShowContextMenu(HWND where, LPARAM position) {
  // During a run the menu is off: opening another window mid-run is not allowed.
  if (running_ || !(where == hwnd() || where == Command3_ || where == Command4_)) return;
  POINT at{GET_X_LPARAM(position), GET_Y_LPARAM(position)};
  if (at.x == -1 && at.y == -1) {
    // From the keyboard: at the focused button, or at the window's top-left corner.
    RECT box{};
    HWND focus = GetFocus();
    GetWindowRect(focus && IsChild(hwnd(), focus) ? focus : hwnd(), &box);
    at = {box.left, box.bottom};
  }
  TrackPopupMenu(mn0_, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd(), nullptr);
}

void Form1Win32::fldsch(const std::string& path) {
  if (runs_) runs_->scanner().fldsch(path);
}

void Form1Win32::fldSch1() {
  if (runs_) runs_->scanner().fldSch1();
}

void Form1Win32::CollectUpdatedFiles() {
  if (runs_) runs_->scanner().CollectUpdatedFiles();
}

void Form1Win32::Command4_Click() {
  if (!runs_) return;
  runningButton_ = Command4_;
  runs_->Upload();
}

void Form1Win32::Command3_Click() {
  if (!runs_) return;
  runningButton_ = Command3_;
  runs_->Download();
}

LRESULT Form1Win32::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED) {  // a button's click, or a menu item (both 0)
        switch (LOWORD(wParam)) {
          case kCommand4Id: Command4_Click(); return 0;
          case kCommand3Id: Command3_Click(); return 0;
          case kCommand5Id: CollectUpdatedFiles(); return 0;
          case kCommand1Id:
          case kCommand2Id: return 0;  // never shown, and do nothing
          case kMn0Id: mn0_Click(0); return 0;
          case kMn0Id + 1: mn0_Click(1); return 0;
          default: break;
        }
      }
      break;
    case WM_CONTEXTMENU:
      ShowContextMenu(reinterpret_cast<HWND>(wParam), lParam);
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE) Activated(reinterpret_cast<HWND>(lParam));
      break;
    case kActivationCheckMessage:
      if (!running_ && IsWindowVisible(hwnd())) ActivationCheck();
      return 0;
    case kDeleteClosedMessage:
      closed_.clear();
      return 0;
    case WM_DROPFILES:
      DragFinish(reinterpret_cast<HDROP>(wParam));  // dropping on the main window has no effect
      return 0;
    case WM_CLOSE:
      if (running_ || (runs_ && runs_->running())) {
        // Closing during a run cancels the command in progress; the run then stops without
        // moving the marker and closes the window itself.
        if (runs_) runs_->RequestCancel();
        return 0;
      }
      EndProgram();
      return 0;
    default:
      break;
  }
  return DefaultMessage(message, wParam, lParam);
}

void Form1Win32::EndProgram() {
  // Closing the main window ends the program, whatever other window is open.
  form2_.reset();
  form3_.reset();
  PostQuitMessage(0);
  Destroy();
}

void Form1Win32::SetCaption(const std::string& text) { SetWindowTextW(hwnd(), WideText(text).c_str()); }

void Form1Win32::SetRunning(bool running) {
  running_ = running;
  EnableWindow(Command3_, !running);
  EnableWindow(Command4_, !running);
}

void Form1Win32::Close() { EndProgram(); }

void Form1Win32::ShowTaskbarProgress(bool shown, int percent) {
  if (!taskbar_ && !noTaskbar_) {
    void* list = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3, &list))) {
      taskbar_ = static_cast<ITaskbarList3*>(list);
      if (FAILED(taskbar_->HrInit())) {
        taskbar_->Release();
        taskbar_ = nullptr;
      }
    }
    noTaskbar_ = !taskbar_;
  }
  if (!taskbar_ || !hwnd()) return;
  if (!shown) {
    taskbar_->SetProgressState(hwnd(), TBPF_NOPROGRESS);
  } else if (percent < 0) {
    taskbar_->SetProgressState(hwnd(), TBPF_INDETERMINATE);
  } else {
    taskbar_->SetProgressState(hwnd(), TBPF_NORMAL);
    taskbar_->SetProgressValue(hwnd(), ULONGLONG(percent), 100);
  }
}

void Form1Win32::ShowProgress(const std::string& text, int percent) {
  ShowTaskbarProgress(!text.empty(), percent);
  if (text.empty()) {
    ShowWindow(ProgressBar1_, SW_HIDE);
    SetWindowTextW(Command4_, WideText(kCommand4Caption).c_str());
    SetWindowTextW(Command3_, WideText(kCommand3Caption).c_str());
    return;
  }
  const LONG_PTR style = GetWindowLongPtrW(ProgressBar1_, GWL_STYLE);
  if (percent < 0) {
    // A moving bar: the share is not known.
    SetWindowLongPtrW(ProgressBar1_, GWL_STYLE, style | PBS_MARQUEE);
    SendMessageW(ProgressBar1_, PBM_SETMARQUEE, TRUE, 0);
  } else {
    SendMessageW(ProgressBar1_, PBM_SETMARQUEE, FALSE, 0);
    SetWindowLongPtrW(ProgressBar1_, GWL_STYLE, style & ~LONG_PTR(PBS_MARQUEE));
    SendMessageW(ProgressBar1_, PBM_SETRANGE32, 0, 100);
    SendMessageW(ProgressBar1_, PBM_SETPOS, WPARAM(percent), 0);
  }
  ShowWindow(ProgressBar1_, SW_SHOWNA);
  if (runningButton_) SetWindowTextW(runningButton_, WideText(text).c_str());
}

}  // namespace tessaly::app
