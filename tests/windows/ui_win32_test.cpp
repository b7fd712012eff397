// The Ui on Win32: real message boxes (title, text, buttons, icon, default, owner, answer) and
// the event pump, in the test's own process.
#include <gtest/gtest.h>

#include <string>

#include "platform/ui_win32.h"
#include "platform/ui_win32_drag.h"
#include "win_fixture.h"
#include "window_fixture.h"

namespace tessaly::platform {
namespace {

using wintest::ModalWatcher;
using wintest::Text;

// What a message box showed, read while it was open.
struct SeenBox {
  bool shown = false;
  std::string title, text;
  bool yes = false, no = false, ok = false, icon = false;
  bool yesIsDefault = false;
  int focusId = 0;
  HWND owner = nullptr;
  bool ownerEnabled = true;
};

BOOL CALLBACK ReadChild(HWND child, LPARAM data) {
  auto& seen = *reinterpret_cast<SeenBox*>(data);
  wchar_t name[32];
  GetClassNameW(child, name, 32);
  if (lstrcmpiW(name, L"Static") != 0) return TRUE;
  if ((GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
    seen.icon = seen.icon || SendMessageW(child, STM_GETICON, 0, 0) != 0;
  } else if (!Text(child).empty()) {
    seen.text = wintest::U(Text(child));
  }
  return TRUE;
}

// Shows a box through the Ui while a watcher reads it and then presses `press` (a button id,
// or VK_RETURN / VK_ESCAPE as a key in the focused button).
MsgAnswer ShowAndAnswer(const std::string& text, MsgButtons buttons, MsgIcon icon, int press, bool isKey,
                        SeenBox* seen) {
  ModalWatcher watcher([&] {
    HWND box = wintest::FindMessageBox();
    if (!box) return false;
    seen->shown = true;
    seen->title = wintest::U(Text(box));
    EnumChildWindows(box, &ReadChild, reinterpret_cast<LPARAM>(seen));
    seen->yes = GetDlgItem(box, IDYES) != nullptr;
    seen->no = GetDlgItem(box, IDNO) != nullptr;
    seen->ok = GetDlgItem(box, IDOK) != nullptr;
    HWND yes = GetDlgItem(box, IDYES);
    seen->yesIsDefault = yes && (GetWindowLongPtrW(yes, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
    seen->focusId = GetDlgCtrlID(GetFocus());
    seen->owner = GetWindow(box, GW_OWNER);
    seen->ownerEnabled = seen->owner ? IsWindowEnabled(seen->owner) != FALSE : true;
    if (isKey) {
      PostMessageW(GetFocus(), WM_KEYDOWN, WPARAM(press), 1);
      PostMessageW(GetFocus(), WM_KEYUP, WPARAM(press), LPARAM(0xC0000001));
    } else {
      SendMessageW(GetDlgItem(box, press), BM_CLICK, 0, 0);
    }
    return true;
  });
  MsgAnswer answer = Win32Ui().Message(text, buttons, icon);
  EXPECT_TRUE(watcher.done());
  return answer;
}

// A plain top-level window of the test, shown and active, as the owner of the boxes.
struct OwnerWindow {
  OwnerWindow() {
    window = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW, 10, 10, 200, 100, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    wintest::Pump();
  }
  ~OwnerWindow() { DestroyWindow(window); }
  HWND window;
};

TEST(Win32Ui, AQuestionHasYesAndNoTheQuestionIconAndYesAsDefault) {
  OwnerWindow owner;
  ASSERT_EQ(GetActiveWindow(), owner.window);
  struct Row {
    const char* what;
    int press;
    bool isKey;
    MsgAnswer expected;
  } rows[] = {
      {"Yes clicked", IDYES, false, MsgAnswer::Yes},
      {"No clicked", IDNO, false, MsgAnswer::No},
      {"Return on the default button", VK_RETURN, true, MsgAnswer::Yes},
  };
  for (const Row& row : rows) {
    SeenBox seen;
    const std::string question = "C:\\data\r\nを消去しますか";
    EXPECT_EQ(ShowAndAnswer(question, MsgButtons::YesNo, MsgIcon::Question, row.press, row.isKey, &seen), row.expected)
        << row.what;
    ASSERT_TRUE(seen.shown) << row.what;
    EXPECT_EQ(seen.title, "Tessaly") << row.what;
    EXPECT_EQ(seen.text, question) << row.what;
    EXPECT_TRUE(seen.yes && seen.no && !seen.ok) << row.what;
    EXPECT_TRUE(seen.icon) << row.what;
    EXPECT_TRUE(seen.yesIsDefault) << row.what;
    EXPECT_EQ(seen.focusId, IDYES) << row.what;
    EXPECT_EQ(seen.owner, owner.window) << row.what << ": owned by the active window";
    EXPECT_FALSE(seen.ownerEnabled) << row.what << ": the owner takes no input meanwhile";
    EXPECT_TRUE(IsWindowEnabled(owner.window)) << row.what;
  }
}

TEST(Win32Ui, AFailureMessageHasOkOnlyAndNoIcon) {
  OwnerWindow owner;
  for (int press : {IDOK, int(VK_ESCAPE)}) {
    SeenBox seen;
    EXPECT_EQ(ShowAndAnswer("圧縮失敗", MsgButtons::Ok, MsgIcon::None, press, press == VK_ESCAPE, &seen), MsgAnswer::Ok);
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.title, "Tessaly");
    EXPECT_EQ(seen.text, "圧縮失敗");
    EXPECT_TRUE(seen.ok && !seen.yes && !seen.no);
    EXPECT_FALSE(seen.icon);
  }
}

TEST(Win32Ui, WithoutAnActiveWindowTheBoxStillKeepsTheProgramsWindowsFromInput) {
  OwnerWindow other;
  ShowWindow(other.window, SW_HIDE);
  SetActiveWindow(nullptr);
  ShowWindow(other.window, SW_SHOWNA);
  ASSERT_EQ(GetActiveWindow(), nullptr);
  bool otherEnabled = true;
  ModalWatcher watcher([&] {
    HWND box = wintest::FindMessageBox();
    if (!box) return false;
    otherEnabled = IsWindowEnabled(other.window) != FALSE;
    SendMessageW(GetDlgItem(box, IDNO), BM_CLICK, 0, 0);
    return true;
  });
  EXPECT_EQ(Win32Ui().Message("ダウンロード同期を取りますか", MsgButtons::YesNo, MsgIcon::Question), MsgAnswer::No);
  EXPECT_TRUE(watcher.done());
  EXPECT_FALSE(otherEnabled) << "task-modal: every window of the thread waits for the answer";
}

TEST(Win32Ui, DoEventsDispatchesWhatIsWaitingAndKeepsAQuit) {
  OwnerWindow owner;
  PostMessageW(owner.window, WM_CLOSE, 0, 0);  // the default handling destroys the window
  PostQuitMessage(3);
  Win32Ui().DoEvents();
  EXPECT_FALSE(IsWindow(owner.window));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the loop must still end";
  EXPECT_EQ(msg.wParam, 3u);
}

TEST(Win32Ui, TheProgramsManifestAsksForCommonControls6AndPerMonitorDpi) {
  // The manifest's dependency redirects comctl32.dll to the side-by-side version 6.
  ACTCTX_SECTION_KEYED_DATA redirected{};
  redirected.cbSize = sizeof redirected;
  EXPECT_TRUE(FindActCtxSectionStringW(0, nullptr, ACTIVATION_CONTEXT_SECTION_DLL_REDIRECTION, L"comctl32.dll",
                                       &redirected));
  using GetContext = DPI_AWARENESS_CONTEXT(WINAPI*)();
  using GetAwareness = DPI_AWARENESS(WINAPI*)(DPI_AWARENESS_CONTEXT);
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  auto getContext = reinterpret_cast<GetContext>(reinterpret_cast<void*>(GetProcAddress(user32, "GetThreadDpiAwarenessContext")));
  auto getAwareness = reinterpret_cast<GetAwareness>(
      reinterpret_cast<void*>(GetProcAddress(user32, "GetAwarenessFromDpiAwarenessContext")));
  ASSERT_TRUE(getContext && getAwareness);
  EXPECT_EQ(getAwareness(getContext()), DPI_AWARENESS_PER_MONITOR_AWARE);
}

TEST(Win32Ui, TextsAndPathsConvertBetweenUtf8AndUtf16) {
  EXPECT_EQ(WideText("設定を保存しますか？"), L"設定を保存しますか？");
  EXPECT_EQ(Utf8Text(L"ターゲットリスト"), "ターゲットリスト");
  EXPECT_EQ(WideText(std::string("a\xff", 2)), L"a\xFFFD");
  const std::wstring lone = L"C:\\x\xD800y";
  EXPECT_EQ(Utf8Text(lone), "C:\\x\xEF\xBF\xBDy");
  std::string path = "unchanged";
  EXPECT_FALSE(Utf8Path(lone, &path));
  EXPECT_EQ(path, "unchanged");
  EXPECT_TRUE(Utf8Path(L"C:\\表\\データ", &path));
  EXPECT_EQ(path, "C:\\表\\データ");
}

TEST(Win32Ui, TextDraggedOutIsOfferedAsUnicodeAndAsAnsiText) {
  IDataObject* data = NewTextDataObject(L"C:\\表\\データ");
  struct Row {
    CLIPFORMAT format;
    std::string bytes;  // with the ending NUL
  } rows[] = {
      {CF_UNICODETEXT, std::string(reinterpret_cast<const char*>(L"C:\\表\\データ"), 9 * sizeof(wchar_t))},
      {CF_TEXT, std::string("C:\\\x95\x5C\\\x83\x66\x81\x5B\x83\x5E", 12) + '\0'},  // code page 932
  };
  for (const Row& row : rows) {
    FORMATETC format{row.format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    EXPECT_EQ(data->QueryGetData(&format), S_OK) << row.format;
    STGMEDIUM medium{};
    ASSERT_EQ(data->GetData(&format, &medium), S_OK) << row.format;
    ASSERT_EQ(medium.tymed, DWORD(TYMED_HGLOBAL));
    const auto* bytes = static_cast<const char*>(GlobalLock(medium.hGlobal));
    EXPECT_EQ(std::string(bytes, GlobalSize(medium.hGlobal)).substr(0, row.bytes.size()), row.bytes) << row.format;
    GlobalUnlock(medium.hGlobal);
    ReleaseStgMedium(&medium);
  }
  FORMATETC files{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  EXPECT_EQ(data->QueryGetData(&files), DV_E_FORMATETC) << "text only";
  IEnumFORMATETC* formats = nullptr;
  ASSERT_EQ(data->EnumFormatEtc(DATADIR_GET, &formats), S_OK);
  FORMATETC listed[4];
  ULONG count = 0;
  formats->Next(4, listed, &count);
  EXPECT_EQ(count, 2u);
  formats->Release();
  EXPECT_EQ(data->Release(), 0u);
}

// The outcome balloon. Notify returns at once whether or not the shell has a notification area
// (under wine there may be none); where there is one the icon is there until the program's end,
// which waits for the balloon no longer than it is told and leaves no icon behind. Texts longer
// than the balloon's fields are cut, not overrun.
TEST(Win32UiNotify, ShowsABalloonAndTheEndRemovesIt) {
  const bool tray = FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr;
  Win32Ui ui;
  ui.Notify("アップロード完了", "2 ファイル, 1.2 KB, 3 秒");
  EXPECT_EQ(ui.notifying(), tray) << "a shell with a notification area takes the icon";
  ui.Notify(std::string(300, 'S'), std::string(1000, 'b'));  // replaces the balloon
  EXPECT_EQ(ui.notifying(), tray);
  const ULONGLONG started = GetTickCount64();
  ui.FinishNotifications(300);
  EXPECT_LT(GetTickCount64() - started, 30000u) << "the end waited for a balloon that never went";
  EXPECT_FALSE(ui.notifying());
  // The icon is gone from the shell too: a new one can be added under the same id and removed.
  ui.Notify("ダウンロードを中止しました", "ローカルのアーカイブとチェックファイルは元のままです");
  EXPECT_EQ(ui.notifying(), tray);
  ui.FinishNotifications(0);
  EXPECT_FALSE(ui.notifying());
  ui.FinishNotifications(300);  // nothing shown: returns at once
}

// The end without a balloon, and a Ui destroyed with its icon still there, fail nothing.
TEST(Win32UiNotify, NothingShownOrLeftOver) {
  {
    Win32Ui ui;
    ui.FinishNotifications(1000);
    EXPECT_FALSE(ui.notifying());
  }
  {
    Win32Ui ui;
    ui.Notify("アップロード完了", "1 ファイル");
  }  // the destructor removes the icon
  Win32Ui again;
  again.Notify("アップロード完了", "1 ファイル");
  again.FinishNotifications(0);
  EXPECT_FALSE(again.notifying());
}

}  // namespace
}  // namespace tessaly::platform
