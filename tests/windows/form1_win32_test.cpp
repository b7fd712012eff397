// The main window on Win32, a real window driven by window messages: start-up with each data
// file missing, the activation check (only among the program's own windows), layout at 96 dpi,
// fonts and focus, the context menu on the window and on both buttons, drops, and the window
// as the runs' view: the buttons start them, and during a run the buttons and the menu are off,
// the progress shows, a close cancels, and the run's end closes the window and the program.
//
// The runs (app::Runs) need the archive bridge and the transfer, which do not build for Windows
// yet; ScriptedRuns stands in for them here and plays a run through the window's RunView.
#include <gtest/gtest.h>

#include "platform/win32_api.h"

#include <commctrl.h>

#include <functional>
#include <memory>
#include <string>

#include "app/form1_win32.h"
#include "platform/env.h"
#include "platform/secret_store.h"
#include "win_fixture.h"
#include "window_fixture.h"

namespace tessaly::app {
namespace {

using wintest::Pump;
using wintest::Text;

constexpr const char* kFtpText = "ftp.example\r\nuser\r\nsecret\r\n/htdocs\r\nalll.lzh\r\nC:\\backup\\alll.lzh\r\n";

class ScriptedRuns : public RunControl {
 public:
  ScriptedRuns(platform::Env& env, platform::Ui& ui) : scanner_(env, ui, [](const std::string&) {}) {}
  void Upload() override {
    ++uploads;
    if (run) run();
  }
  void Download() override {
    ++downloads;
    if (run) run();
  }
  void RequestCancel() override { ++cancels; }
  bool running() const override { return isRunning; }
  scan::ChangeScanner& scanner() override { return scanner_; }

  std::function<void()> run;  // what a click on either button plays
  bool isRunning = false;
  int uploads = 0, downloads = 0, cancels = 0;

 private:
  scan::ChangeScanner scanner_;
};

// A program folder with the data files asked for, and the main window loaded from it.
struct World {
  explicit World(bool haveFtp = true, bool haveList = true) {
    if (haveFtp) wintest::WriteFile(dir / "ftp.txt", kFtpText);
    if (haveList) wintest::WriteFile(dir / "backuplist.txt", dir.path() + "\\\r\n");
    form1 = std::make_unique<Form1Win32>(env, ui, secrets, module1, dir.path());
    form1->SetRuns(&runs);
  }
  void Start() {
    form1->ShowAsStartupWindow();
    Pump();
  }
  bool MainShown() const { return form1->hwnd() && IsWindowVisible(form1->hwnd()); }
  bool SettingsOpen() const { return form1->form2() && IsWindowVisible(form1->form2()->hwnd()); }
  bool ListOpen() const { return form1->form3() && IsWindowVisible(form1->form3()->hwnd()); }
  HWND Control(const char* name) const { return form1->Control(name); }

  wintest::TempFolder dir;
  platform::Env& env = *platform::Env::Default();
  platform::SecretStore secrets = platform::SecretStore::ForCurrentUser(env);
  wintest::ScriptedWinUi ui;
  Module1 module1;
  ScriptedRuns runs{env, ui};
  std::unique_ptr<Form1Win32> form1;
};

void CloseByItsCloseBox(HWND window) {
  SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  Pump();
}

// A window of this program other than the main window, shown and active.
struct OwnWindow {
  OwnWindow() {
    window = CreateWindowExW(0, L"STATIC", L"own", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 300, 300, 100, 100, nullptr,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
    SetForegroundWindow(window);
    Pump();
  }
  ~OwnWindow() { DestroyWindow(window); }
  HWND window;
};

// Right-clicks `target` (the window or one of its buttons) and, inside the menu, reads its items
// and chooses item `choose` from the keyboard, as the menu's own loop reads the keys.
// `*menuAt` is the menu's top-left corner on the screen.
std::vector<std::string> ContextMenu(World& w, HWND target, int choose, bool fromKeyboard = false,
                                     POINT* menuAt = nullptr) {
  std::vector<std::string> items;
  wintest::ModalWatcher watcher([&] {
    HMENU menu = wintest::FindOpenMenu();
    if (!menu) return false;
    items = wintest::MenuItems(menu);
    RECT placed{};
    GetWindowRect(FindWindowW(L"#32768", nullptr), &placed);
    if (menuAt) *menuAt = {placed.left, placed.top};
    for (int i = 0; i <= choose; ++i) PostMessageW(w.form1->hwnd(), WM_KEYDOWN, VK_DOWN, 1);
    PostMessageW(w.form1->hwnd(), WM_KEYDOWN, VK_RETURN, 1);
    return true;
  });
  RECT box{};
  GetWindowRect(target, &box);
  // A button leaves the message to its parent, as the default handling of WM_CONTEXTMENU does.
  // From the keyboard (the menu key, Shift+F10) the place is -1, -1.
  const LPARAM at = fromKeyboard ? MAKELPARAM(-1, -1) : MAKELPARAM(box.left + 10, box.top + 10);
  SendMessageW(w.form1->hwnd(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(target), at);
  EXPECT_TRUE(watcher.done());
  Pump();
  return items;
}

TEST(Form1Win32, StartUpWithEachDataFileMissing) {
  struct Row {
    const char* what;
    bool haveFtp, haveList;
    bool mainShown, settingsOpen, listOpen;
  } rows[] = {
      {"neither file", false, false, false, true, true},
      {"ftp.txt only", true, false, false, false, true},
      {"backuplist.txt only", false, true, false, true, false},
      {"both files", true, true, true, false, false},
  };
  for (const Row& row : rows) {
    World w(row.haveFtp, row.haveList);
    w.Start();
    EXPECT_EQ(w.MainShown(), row.mainShown) << row.what;
    EXPECT_EQ(w.SettingsOpen(), row.settingsOpen) << row.what;
    EXPECT_EQ(w.ListOpen(), row.listOpen) << row.what;
    EXPECT_EQ(w.module1.appDir, w.dir.path() + "\\") << row.what;
    EXPECT_EQ(w.form1->checkFilePath(), w.dir / "checkfile.txt");
    EXPECT_EQ(w.form1->backupListPath(), w.dir / "backuplist.txt");
    EXPECT_EQ(w.module1.FtpSettings.ftpServer, row.haveFtp ? "ftp.example" : "") << row.what;
    EXPECT_EQ(w.module1.FtpSettings.lzhPath, row.haveFtp ? "C:\\backup\\alll.lzh" : "") << row.what;
    EXPECT_TRUE(w.ui.messages().empty()) << row.what;
  }
}

TEST(Form1Win32, AProgramFolderAtADrivesRootKeepsItsOneBackslash) {
  wintest::ScriptedWinUi ui;
  platform::Env& env = *platform::Env::Default();
  const platform::SecretStore secrets = platform::SecretStore::ForCurrentUser(env);
  Module1 module1;
  Form1Win32 form1(env, ui, secrets, module1, "C:\\");
  EXPECT_EQ(module1.appDir, "C:\\");
  EXPECT_EQ(form1.checkFilePath(), "C:\\checkfile.txt");
  EXPECT_EQ(form1.backupListPath(), "C:\\backuplist.txt");
}

TEST(Form1Win32, ClosingTheListWithoutSavingReopensItUntilTheFileExists) {
  World w(true, false);
  w.Start();
  ASSERT_TRUE(w.ListOpen());
  HWND first = w.form1->form3()->hwnd();
  CloseByItsCloseBox(first);
  EXPECT_FALSE(IsWindow(first));
  EXPECT_TRUE(w.ListOpen()) << "the activation check opens it again";
  EXPECT_FALSE(w.MainShown());

  wintest::WriteFile(w.dir / "backuplist.txt", "C:\\data\\\r\n");
  CloseByItsCloseBox(w.form1->form3()->hwnd());
  EXPECT_TRUE(w.MainShown());
  EXPECT_FALSE(w.form1->form3());
  EXPECT_EQ(GetActiveWindow(), w.form1->hwnd());
  EXPECT_EQ(GetFocus(), w.Control("Command3"));
}

TEST(Form1Win32, FirstStartSavingTheSettingsThenTheListLeavesTheMainWindow) {
  World w(false, false);
  w.Start();
  ASSERT_TRUE(w.SettingsOpen() && w.ListOpen());

  // Closing the settings without saving: the check opens them again.
  HWND settings = w.form1->form2()->hwnd();
  CloseByItsCloseBox(settings);
  EXPECT_FALSE(IsWindow(settings));
  ASSERT_TRUE(w.SettingsOpen());
  EXPECT_FALSE(w.MainShown());

  // A No keeps everything; a Yes stores, and the list window is still wanted.
  HWND save = w.form1->form2()->Control("Command1");
  SetWindowTextW(w.form1->form2()->Control("Text1"), L"ftp.test");
  w.ui.AnswerNext(platform::MsgAnswer::No);
  SendMessageW(save, BM_CLICK, 0, 0);
  Pump();
  EXPECT_TRUE(w.SettingsOpen());
  EXPECT_EQ(GetFileAttributesW(wintest::W(w.dir / "ftp.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  w.ui.AnswerNext(platform::MsgAnswer::Yes);
  SendMessageW(save, BM_CLICK, 0, 0);
  Pump();
  EXPECT_FALSE(w.form1->form2());
  EXPECT_EQ(w.module1.FtpSettings.ftpServer, "ftp.test");
  EXPECT_EQ(wintest::ReadFile(w.dir / "ftp.txt").substr(0, 10), "ftp.test\r\n");
  EXPECT_TRUE(w.ListOpen());
  EXPECT_FALSE(w.MainShown());

  // Saving the list with a folder in it: both files exist, the main window stays.
  wintest::MakeFolder(w.dir / "data");
  wintest::DropFiles(w.form1->form3()->Control("List1"), {w.dir / "data"});
  SendMessageW(w.form1->form3()->hwnd(), WM_COMMAND, MAKEWPARAM(GetMenuItemID(GetMenu(w.form1->form3()->hwnd()), 0), 0), 0);
  Pump();
  EXPECT_FALSE(w.form1->form3());
  EXPECT_TRUE(w.MainShown());
  EXPECT_EQ(wintest::ReadFile(w.dir / "backuplist.txt"), w.dir / "data\\" + std::string("\r\n"));
}

TEST(Form1Win32, OnlyActivationAmongTheProgramsOwnWindowsRunsTheCheck) {
  World w;
  w.Start();
  ASSERT_TRUE(w.MainShown());
  DeleteFileW(wintest::W(w.dir / "backuplist.txt").c_str());

  HWND desktop = GetDesktopWindow();
  DWORD process = 0;
  GetWindowThreadProcessId(desktop, &process);
  ASSERT_NE(process, GetCurrentProcessId()) << "the desktop stands for another program's window";
  for (LPARAM previous : {reinterpret_cast<LPARAM>(desktop), LPARAM(0)}) {
    SendMessageW(w.form1->hwnd(), WM_ACTIVATE, WA_CLICKACTIVE, previous);
    Pump();
    EXPECT_TRUE(w.MainShown()) << "a switch back from another program does not count";
    EXPECT_FALSE(w.form1->form3());
  }

  // From another program's window back to the main window, as the system does it.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION other{};
  wchar_t command[] = L"notepad.exe";
  ASSERT_TRUE(CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &other));
  WaitForInputIdle(other.hProcess, 10000);
  HWND foreign = nullptr;
  for (int i = 0; i < 100 && !foreign; ++i) {
    HWND front = GetForegroundWindow();
    DWORD owner = 0;
    if (front && GetWindowThreadProcessId(front, &owner) && owner == other.dwProcessId) foreign = front;
    if (!foreign) Sleep(50);
    Pump();
  }
  EXPECT_TRUE(foreign) << "the other program's window comes to the front";
  SetForegroundWindow(w.form1->hwnd());
  Pump();
  EXPECT_EQ(GetActiveWindow(), w.form1->hwnd());
  EXPECT_TRUE(w.MainShown()) << "a switch back from another program does not count";
  EXPECT_FALSE(w.form1->form3());
  TerminateProcess(other.hProcess, 0);
  WaitForSingleObject(other.hProcess, 10000);
  CloseHandle(other.hThread);
  CloseHandle(other.hProcess);

  // From another window of the program back to the main window, as the system does it.
  OwnWindow own;
  ASSERT_EQ(GetActiveWindow(), own.window);
  SetForegroundWindow(w.form1->hwnd());
  Pump();
  EXPECT_TRUE(w.ListOpen());
  EXPECT_FALSE(w.MainShown());
}

TEST(Form1Win32, LayoutFontsAndFocusAt96Dpi) {
  World w;
  w.Start();
  HWND window = w.form1->hwnd();
  ASSERT_EQ(w.form1->dpi(), 96u);
  EXPECT_EQ(Text(window), L"Tessaly");
  const SIZE outer = wintest::OuterSizeOf(window);
  EXPECT_EQ(outer.cx, 126) << "1890 twips, frame included";
  EXPECT_EQ(outer.cy, 110) << "1650 twips, title bar included";
  std::string where;
  EXPECT_TRUE(wintest::CentredOnTheScreen(window, &where)) << where;
  EXPECT_TRUE(wintest::HasStyle(window, WS_CAPTION | WS_SYSMENU));
  EXPECT_FALSE(wintest::HasStyle(window, WS_THICKFRAME));
  EXPECT_FALSE(wintest::HasStyle(window, WS_MINIMIZEBOX));
  EXPECT_FALSE(wintest::HasStyle(window, WS_MAXIMIZEBOX));
  EXPECT_EQ(GetMenu(window), nullptr) << "the menu bar is hidden";
  EXPECT_TRUE(wintest::HasExStyle(window, WS_EX_ACCEPTFILES));

  struct Row {
    const char* name;
    RECT place;
    const char* text;
    bool bold;
    const wchar_t* face;
  } rows[] = {
      {"Command4", {4, 4, 113, 37}, "↑ 圧縮・ＵＬ", true, L"ＭＳ Ｐゴシック"},
      {"Command3", {4, 44, 113, 77}, "↓ ＤＬ・解凍", false, L"MS UI Gothic"},
  };
  for (const Row& row : rows) {
    HWND button = w.Control(row.name);
    const RECT place = wintest::PlaceIn(button);
    EXPECT_TRUE(EqualRect(&place, &row.place)) << row.name;
    EXPECT_EQ(wintest::U(Text(button)), row.text);
    EXPECT_TRUE(IsWindowVisible(button)) << row.name;
    const LOGFONTW font = wintest::FontOf(button);
    EXPECT_EQ(font.lfWeight >= FW_BOLD, row.bold) << row.name;
    EXPECT_STREQ(font.lfFaceName, row.face) << row.name;
    EXPECT_EQ(font.lfHeight, -12) << row.name << ": 9 points";
    EXPECT_EQ(font.lfCharSet, SHIFTJIS_CHARSET) << row.name;
  }
  // Both buttons and the strip below them fit in the client area the frame leaves.
  EXPECT_GE(wintest::ClientSizeOf(window).cy, wintest::PlaceIn(w.Control("ProgressBar1")).bottom);
  for (const char* hidden : {"Command1", "Command2", "Command5", "FldSarch", "ProgressBar1"}) {
    ASSERT_TRUE(w.Control(hidden)) << hidden;
    EXPECT_FALSE(IsWindowVisible(w.Control(hidden))) << hidden;
  }
  EXPECT_EQ(GetFocus(), w.Control("Command3")) << "the download button holds the focus";
  wintest::PressKey(VK_TAB);
  EXPECT_EQ(GetFocus(), w.Control("Command4"));
  wintest::PressKey(VK_TAB);
  EXPECT_EQ(GetFocus(), w.Control("Command3"));
  EXPECT_EQ(w.form1->WindowHandle(), reinterpret_cast<std::uintptr_t>(window));
}

TEST(Form1Win32, OnAMonitorOfAnotherDpiTheWindowIsLaidOutAnew) {
  World w;
  w.Start();
  HWND window = w.form1->hwnd();
  RECT suggested{50, 40, 50 + 200, 40 + 170};
  SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  ASSERT_EQ(w.form1->dpi(), 144u);
  RECT rect{};
  GetWindowRect(window, &rect);
  EXPECT_EQ(rect.left, 50);
  EXPECT_EQ(rect.top, 40);
  EXPECT_EQ(wintest::OuterSizeOf(window).cx, 189) << "1890 twips at 144 dpi";
  EXPECT_EQ(wintest::OuterSizeOf(window).cy, 165);
  const RECT up = wintest::PlaceIn(w.Control("Command4")), down = wintest::PlaceIn(w.Control("Command3"));
  const RECT upDesigned{6, 6, 170, 56}, downDesigned{6, 66, 170, 116};  // 60, 60 (660), 1635 x 495
  EXPECT_TRUE(EqualRect(&up, &upDesigned));
  EXPECT_TRUE(EqualRect(&down, &downDesigned));
  EXPECT_EQ(wintest::FontOf(w.Control("Command4")).lfHeight, -18) << "9 points at 144 dpi";
  EXPECT_GE(wintest::FontOf(w.Control("Command4")).lfWeight, FW_BOLD);
  EXPECT_EQ(wintest::FontOf(w.Control("Command3")).lfHeight, -18);
}

TEST(Form1Win32, TheContextMenuOnTheWindowAndOnBothButtons) {
  struct Row {
    const char* where;
    int item;
    bool fromKeyboard;
  } rows[] = {{"Form1", 0, false}, {"Command4", 1, false}, {"Command3", 0, false}, {"Form1", 1, false},
              {"Command3", 1, true}};
  for (const Row& row : rows) {
    World w;
    w.Start();
    HWND target = std::string(row.where) == "Form1" ? w.form1->hwnd() : w.Control(row.where);
    SetFocus(target == w.form1->hwnd() ? w.Control("Command3") : target);
    POINT menuAt{};
    const std::vector<std::string> items = ContextMenu(w, target, row.item, row.fromKeyboard, &menuAt);
    if (row.fromKeyboard) {
      RECT button{};
      GetWindowRect(target, &button);
      EXPECT_EQ(menuAt.x, button.left) << "under the focused button";
      EXPECT_EQ(menuAt.y, button.bottom);
    }
    EXPECT_EQ(items, (std::vector<std::string>{"設定", "リスト"})) << row.where;
    EXPECT_FALSE(w.MainShown()) << row.where;
    EXPECT_EQ(w.SettingsOpen(), row.item == 0) << row.where;
    EXPECT_EQ(w.ListOpen(), row.item == 1) << row.where;
  }
}

TEST(Form1Win32, ADropOnTheMainWindowChangesNothing) {
  World w;
  w.Start();
  wintest::MakeFolder(w.dir / "data");
  wintest::DropFiles(w.form1->hwnd(), {w.dir / "data", w.dir / "ftp.txt"});
  Pump();
  EXPECT_TRUE(w.MainShown());
  EXPECT_FALSE(w.form1->form2() || w.form1->form3());
  EXPECT_EQ(wintest::ReadFile(w.dir / "backuplist.txt"), w.dir.path() + "\\\r\n");
  EXPECT_TRUE(w.ui.messages().empty());
}

TEST(Form1Win32, TheButtonsStartTheRuns) {
  World w;
  w.Start();
  SendMessageW(w.Control("Command4"), BM_CLICK, 0, 0);
  EXPECT_EQ(w.runs.uploads, 1);
  EXPECT_EQ(w.runs.downloads, 0);
  SendMessageW(w.Control("Command3"), BM_CLICK, 0, 0);
  EXPECT_EQ(w.runs.downloads, 1);
  // Command1 and Command2 do nothing.
  SendMessageW(w.form1->hwnd(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(w.Control("Command1")), BN_CLICKED), 0);
  SendMessageW(w.form1->hwnd(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(w.Control("Command2")), BN_CLICKED), 0);
  Pump();
  EXPECT_EQ(w.runs.uploads + w.runs.downloads, 2);
  EXPECT_TRUE(w.MainShown());
}

TEST(Form1Win32, DuringARunTheWindowShowsItsProgressAndACloseCancels) {
  World w;
  w.Start();
  HWND window = w.form1->hwnd();
  HWND up = w.Control("Command4"), down = w.Control("Command3"), bar = w.Control("ProgressBar1");
  int quits = -1;
  bool menuSeen = false;
  w.runs.run = [&] {
    // What the runs do through RunView, in their order, with the events they let through.
    w.runs.isRunning = true;
    w.form1->SetRunning(true);
    EXPECT_FALSE(IsWindowEnabled(up));
    EXPECT_FALSE(IsWindowEnabled(down));

    w.form1->SetCaption("now lzh 37%");
    EXPECT_EQ(Text(window), L"now lzh 37%");
    w.form1->ShowProgress("圧縮中 37%", 37);
    EXPECT_TRUE(IsWindowVisible(bar));
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 37);
    EXPECT_FALSE(wintest::HasStyle(bar, PBS_MARQUEE));
    EXPECT_EQ(wintest::U(Text(up)), "圧縮中 37%") << "the running button shows the step";
    EXPECT_EQ(wintest::U(Text(down)), "↓ ＤＬ・解凍");
    w.form1->ShowProgress("送信中 1.2 MB", -1);
    EXPECT_TRUE(wintest::HasStyle(bar, PBS_MARQUEE)) << "a share that is not known moves";
    EXPECT_EQ(wintest::U(Text(up)), "送信中 1.2 MB");

    // The close box cancels; the window stays until the run closes it.
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    w.ui.DoEvents();
    EXPECT_EQ(w.runs.cancels, 1);
    EXPECT_TRUE(IsWindowVisible(window));

    // No context menu, and no activation check, mid-run.
    wintest::ModalWatcher watcher([&] {
      if (!wintest::FindOpenMenu()) return false;
      menuSeen = true;
      EndMenu();
      return true;
    }, 2);
    SendMessageW(window, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(window), MAKELPARAM(20, 20));
    DeleteFileW(wintest::W(w.dir / "backuplist.txt").c_str());
    {
      OwnWindow own;
      SetForegroundWindow(window);
      w.ui.DoEvents();
    }
    w.ui.DoEvents();
    EXPECT_FALSE(w.form1->form3()) << "the list window does not open in the middle of a run";

    w.form1->ShowProgress("", -1);
    EXPECT_FALSE(IsWindowVisible(bar));
    EXPECT_EQ(wintest::U(Text(up)), "↑ 圧縮・ＵＬ");
    EXPECT_EQ(wintest::U(Text(down)), "↓ ＤＬ・解凍");
    w.runs.isRunning = false;
    w.form1->SetRunning(false);
    EXPECT_TRUE(IsWindowEnabled(up) && IsWindowEnabled(down));
    w.form1->Close();  // every run ends by closing the window
  };
  SendMessageW(up, BM_CLICK, 0, 0);
  quits = Pump();
  EXPECT_FALSE(menuSeen);
  EXPECT_EQ(w.runs.uploads, 1);
  EXPECT_FALSE(IsWindow(window)) << "closed";
  EXPECT_EQ(quits, 1) << "the program ends";
}

TEST(Form1Win32, TheCloseBoxOutsideARunEndsTheProgram) {
  World w(true, false);
  w.Start();
  ASSERT_TRUE(w.ListOpen());
  HWND list = w.form1->form3()->hwnd();
  HWND window = w.form1->hwnd();
  SendMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(Pump(), 1) << "the program ends";
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(IsWindow(list)) << "with every other window";
  EXPECT_EQ(w.runs.cancels, 0);
  EXPECT_EQ(wintest::ReadFile(w.dir / "ftp.txt"), kFtpText) << "nothing is saved";
}

}  // namespace
}  // namespace tessaly::app
