// The settings window on Win32, a real window driven by window messages: layout at 96 dpi,
// fonts, focus, masking, load, save (Yes and No), the close box, a save that cannot write.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/secret_store.h"
#include "settings/form2_win32.h"
#include "util/text_files.h"
#include "win_fixture.h"
#include "window_fixture.h"

namespace tessaly::settings {
namespace {

using platform::MsgAnswer;
using platform::MsgButtons;
using platform::MsgIcon;
using wintest::Text;

// These tests drive the real settings window through window messages and check its controls, the
// stored settings and ftp.txt. Each test builds a World, writes ftp.txt first if it needs one
// because the file is read while Open runs, then edits boxes and clicks Command1. Message boxes go
// to the scripted ui, so an answer other than Yes has to be queued before the click that raises
// the question. The form writes into settings and its close callback counts in closed through a
// pointer to this World, so the World must stay in place and outlive the form; declaring the form
// after it ensures that.
struct World {
  wintest::TempFolder dir;
  platform::Env& env = *platform::Env::Default();
  platform::SecretStore secrets = platform::SecretStore::ForCurrentUser(env);
  wintest::ScriptedWinUi ui;
  FtpSettings settings;
  int closed = 0;
  std::string appDir() const { return dir.path() + "\\"; }
  std::string ftpTxt() const { return dir / "ftp.txt"; }
  std::unique_ptr<Form2Win32> Open() {
    auto form = std::make_unique<Form2Win32>(env, ui, secrets, appDir(), settings, [this] { ++closed; });
    // Pumping after Show handles what is still queued, so tests read a window that has finished
    // opening and has the focus.
    form->Show();
    wintest::Pump();
    return form;
  }
};

std::string BoxText(const Form2Win32& form, int n) { return wintest::U(Text(form.Control("Text" + std::to_string(n)))); }
void SetBox(const Form2Win32& form, int n, const std::string& text) {
  SetWindowTextW(form.Control("Text" + std::to_string(n)), wintest::W(text).c_str());
}
// BM_CLICK makes the button notify its parent just as a mouse click does. SendMessageW returns
// only after the save has run, with the question already answered by the script; the pump then
// clears what closing left in the queue.
void ClickSave(const Form2Win32& form) {
  SendMessageW(form.Control("Command1"), BM_CLICK, 0, 0);
  wintest::Pump();
}
std::vector<std::string> Lines(const std::string& path) { return util::SplitAtCrLf(wintest::ReadFile(path)); }

TEST(Form2Win32, LayoutFollowsTheDesignInTwipsAt96Dpi) {
  World w;
  auto form = w.Open();
  HWND window = form->hwnd();
  ASSERT_TRUE(window);
  // The pixel numbers below hold only at 96 dpi, where a pixel is 1440 / 96 = 15 twips: 4680 / 15
  // = 312 and 2745 / 15 = 183. At another dpi the test stops here instead of reporting every
  // rectangle.
  ASSERT_EQ(form->dpi(), 96u);
  EXPECT_EQ(Text(window), wintest::W("設定"));
  const SIZE client = wintest::ClientSizeOf(window);
  EXPECT_EQ(client.cx, 312);  // 4680 x 2745 twips
  EXPECT_EQ(client.cy, 183);
  const SIZE outer = wintest::OuterSizeOf(window);
  EXPECT_GT(outer.cx, client.cx) << "the outer size holds the frame";
  EXPECT_GT(outer.cy, client.cy);
  EXPECT_TRUE(wintest::HasStyle(window, WS_CAPTION | WS_SYSMENU));
  EXPECT_FALSE(wintest::HasStyle(window, WS_THICKFRAME)) << "fixed single border";
  EXPECT_FALSE(wintest::HasStyle(window, WS_MINIMIZEBOX));
  EXPECT_FALSE(wintest::HasStyle(window, WS_MAXIMIZEBOX));
  // LR_SHARED gives back the same handle for the same resource and size, so comparing handles is
  // enough to prove that it is the same icon.
  EXPECT_EQ(reinterpret_cast<HICON>(GetClassLongPtrW(window, GCLP_HICON)),
            LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(platform::kProgramIconId), IMAGE_ICON, 0, 0,
                       LR_DEFAULTSIZE | LR_SHARED))
      << "the program's icon";

  std::string where;
  EXPECT_TRUE(wintest::CentredOnTheScreen(window, &where)) << where;

  // Rectangles are left, top, right, bottom in client pixels. A null text is not compared: the
  // path in Text5 depends on the user's environment and has its own test.
  struct Row {
    const char* name;
    RECT place;
    const char* text;
  } rows[] = {
      {"Label1", {8, 12, 77, 24}, "FTPサーバ名"},   {"Text1", {88, 4, 305, 25}, ""},
      {"Label2", {8, 40, 77, 52}, "ログインＩＤ"},  {"Text2", {88, 32, 305, 53}, ""},
      {"Label3", {8, 68, 77, 80}, "パスワード"},    {"Text3", {88, 60, 305, 81}, ""},
      {"Label4", {4, 96, 80, 108}, "FTPフォルダ名"}, {"Text4", {88, 88, 305, 109}, "/htdocs"},
      {"Label5", {8, 124, 77, 136}, "フルパス"},     {"Text5", {88, 116, 305, 137}, nullptr},
      {"Command1", {224, 144, 305, 177}, "保　存"},
  };
  for (const Row& row : rows) {
    HWND control = form->Control(row.name);
    ASSERT_TRUE(control) << row.name;
    const RECT place = wintest::PlaceIn(control);
    EXPECT_TRUE(EqualRect(&place, &row.place)) << row.name << ": " << place.left << "," << place.top << ","
                                               << place.right << "," << place.bottom;
    if (row.text) {
      EXPECT_EQ(wintest::U(Text(control)), row.text) << row.name;
    }
    EXPECT_TRUE(IsWindowVisible(control)) << row.name;
    const LOGFONTW font = wintest::FontOf(control);
    EXPECT_STREQ(font.lfFaceName, L"MS UI Gothic") << row.name;
    // A negative height asks for the character height without internal leading: 9 points * 96 / 72
    // = 12.
    EXPECT_EQ(font.lfHeight, -12) << row.name << ": 9 points";
    EXPECT_EQ(font.lfCharSet, SHIFTJIS_CHARSET) << row.name;
    if (row.name[0] == 'L') {
      EXPECT_TRUE(wintest::HasStyle(control, SS_RIGHT)) << row.name << ": right-aligned";
    }
  }
}

TEST(Form2Win32, ACaptionTooWideForItsBoxIsNarrowedNotCut) {
  World w;
  auto form = w.Open();
  for (const char* name : {"Label1", "Label2", "Label3", "Label4", "Label5"}) {
    HWND label = form->Control(name);
    HDC dc = GetDC(label);
    // A fresh DC carries the system font, so the label's own font must be selected first or the
    // measured width says nothing about the label. The old font goes back before the DC is
    // released.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)));
    const std::wstring text = Text(label);
    SIZE extent{};
    GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &extent);
    SelectObject(dc, old);
    ReleaseDC(label, dc);
    // The limit is the designed box, 77 - 8 = 69 pixels for Label1, so a caption that fits only by
    // widening its label fails the layout test instead.
    EXPECT_LE(extent.cx, wintest::PlaceIn(label).right - wintest::PlaceIn(label).left) << name;
  }
}

TEST(Form2Win32, OnAMonitorOfAnotherDpiTheControlsAndFontsFollow) {
  World w;
  auto form = w.Open();
  RECT suggested{30, 20, 530, 320};
  // The message is sent by hand, so no second monitor is needed. Its wParam holds the new dpi for
  // x and y, and its lParam the rectangle the system proposes for the window.
  SendMessageW(form->hwnd(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  ASSERT_EQ(form->dpi(), 144u);
  const RECT text1 = wintest::PlaceIn(form->Control("Text1")), command1 = wintest::PlaceIn(form->Control("Command1"));
  // These are the 96 dpi places times 1.5 with halves rounded up: Text1's right edge 305 becomes
  // 457.5 and then 458, its bottom edge 25 becomes 37.5 and then 38.
  const RECT text1Designed{132, 6, 458, 38}, command1Designed{336, 216, 458, 266};
  EXPECT_TRUE(EqualRect(&text1, &text1Designed));
  EXPECT_TRUE(EqualRect(&command1, &command1Designed));
  for (const char* name : {"Text1", "Label1", "Command1"})
    EXPECT_EQ(wintest::FontOf(form->Control(name)).lfHeight, -18) << name;
  RECT rect{};
  GetWindowRect(form->hwnd(), &rect);
  EXPECT_EQ(rect.left, 30);
  EXPECT_EQ(rect.top, 20);
}

TEST(Form2Win32, FocusStartsInText1AndTabRunsInDesignOrder) {
  World w;
  auto form = w.Open();
  ASSERT_EQ(GetActiveWindow(), form->hwnd());
  EXPECT_EQ(GetFocus(), form->Control("Text1"));
  // The sixth Tab wraps from Command1 back to Text1, so the extra Tab after the loop leaves the
  // focus in Text2. That is not the starting box, which lets the test tell a restored focus from a
  // reset one.
  for (const char* next : {"Text2", "Text3", "Text4", "Text5", "Command1", "Text1"}) {
    wintest::PressKey(VK_TAB);
    EXPECT_EQ(GetFocus(), form->Control(next)) << next;
  }
  // The focus comes back where it was when the window is active again.
  wintest::PressKey(VK_TAB);
  // A plain top-level window of the same thread takes the activation away. It belongs to no form,
  // so the test destroys it itself.
  HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100, nullptr,
                               nullptr, nullptr, nullptr);
  SetForegroundWindow(other);
  wintest::Pump();
  SetForegroundWindow(form->hwnd());
  wintest::Pump();
  EXPECT_EQ(GetFocus(), form->Control("Text2"));
  DestroyWindow(other);
}

TEST(Form2Win32, WithoutFileTheBoxesShowTheirDesignedTexts) {
  World w;
  // One-letter marks in every field show whether opening without a file touches the settings: the
  // boxes get their designed texts, the fields must keep the marks.
  w.settings = {"s", "u", "p", "f", "n", "l"};
  auto form = w.Open();
  const std::string lzh = DefaultLzhPath(w.env);
  // The last nine characters are the backslash and the eight of the file name, so the folder
  // before them may differ from user to user.
  EXPECT_EQ(lzh.substr(lzh.size() - 9), "\\alll.lzh");
  const std::vector<std::string> expected = {"", "", "", "/htdocs", lzh};
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(BoxText(*form, n), expected[std::size_t(n - 1)]) << "Text" << n;
  EXPECT_EQ(w.settings, (FtpSettings{"s", "u", "p", "f", "n", "l"}));
}

TEST(Form2Win32, LoadingShowsTheLinesTheFileHas) {
  World w;
  std::string password;
  // The third line of ftp.txt holds the password in protected form, made here at run time by the
  // same store that the form uses to read it.
  ASSERT_TRUE(w.secrets.Protect("秘密", &password).ok());
  wintest::WriteFile(w.ftpTxt(), "srv\r\nme\r\n" + password + "\r\n/www");  // four lines, the last open
  w.settings = {"s", "u", "p", "f", "n", "l"};
  auto form = w.Open();
  EXPECT_EQ(BoxText(*form, 1), "srv");
  EXPECT_EQ(BoxText(*form, 2), "me");
  EXPECT_EQ(BoxText(*form, 3), "秘密");
  EXPECT_EQ(BoxText(*form, 4), "/www");
  EXPECT_EQ(BoxText(*form, 5), DefaultLzhPath(w.env));
  // The file ends after its fourth line, so the last two fields keep their marks "n" and "l",
  // while Text5 shows the default path and not "l".
  EXPECT_EQ(w.settings, (FtpSettings{"srv", "me", "秘密", "/www", "n", "l"}));
}

TEST(Form2Win32, SaveAnsweredYesStoresWritesAndCloses) {
  // One slash is taken off the end of the folder, and only one: "/htdocs//" keeps "/htdocs/", and
  // "/" becomes empty. The stored file name is what follows the last backslash of the path: all of
  // "b.lzh" when there is none, nothing for "C:\backup\".
  struct Row {
    const char* folder;
    const char* storedFolder;
    const char* path;
    const char* storedFile;
  } rows[] = {
      {"/htdocs/", "/htdocs", "C:\\backup\\b.lzh", "b.lzh"},
      {"/htdocs//", "/htdocs/", "C:\\b.lzh", "b.lzh"},
      {"/", "", "b.lzh", "b.lzh"},
      {"/htdocs", "/htdocs", "C:\\backup\\", ""},
  };
  for (const Row& row : rows) {
    World w;
    auto form = w.Open();
    // The handle is kept from before the save, so that IsWindow can be asked about it once the
    // window is gone.
    HWND window = form->hwnd();
    SetBox(*form, 1, "ftp.test");
    wintest::Type(form->Control("Text2"), "user");
    wintest::Type(form->Control("Text3"), "p@ss wörd");
    SetBox(*form, 4, row.folder);
    SetBox(*form, 5, row.path);
    w.ui.AnswerNext(MsgAnswer::Yes);
    ClickSave(*form);

    ASSERT_EQ(w.ui.messages().size(), 1u) << row.folder;
    EXPECT_EQ(w.ui.messages()[0].text, "設定を保存しますか？");
    EXPECT_EQ(w.ui.messages()[0].buttons, MsgButtons::YesNo);
    EXPECT_EQ(w.ui.messages()[0].icon, MsgIcon::Question);
    EXPECT_EQ(w.closed, 1) << row.folder;
    EXPECT_FALSE(IsWindow(window)) << row.folder << ": unloaded";
    const FtpSettings expected{"ftp.test", "user", "p@ss wörd", row.storedFolder, row.storedFile, row.path};
    EXPECT_EQ(w.settings, expected) << row.folder;
    const std::vector<std::string> lines = Lines(w.ftpTxt());
    // The size is asserted before the pieces are read by index: 0 the server, 2 the password, 3
    // the folder, 4 the file name and 5 the full path.
    ASSERT_EQ(lines.size(), 7u) << row.folder;
    EXPECT_EQ(lines[0], "ftp.test");
    EXPECT_EQ(lines[3], row.storedFolder) << row.folder;
    EXPECT_EQ(lines[4], row.storedFile) << row.path;
    EXPECT_EQ(lines[5], row.path);
    EXPECT_TRUE(platform::SecretStore::IsProtected(lines[2]));
    // The password line is checked by unprotecting it, not against a fixed text, which proves that
    // the next load can read it back.
    EXPECT_EQ(w.secrets.Unprotect(lines[2]), "p@ss wörd");
  }
}

TEST(Form2Win32, SaveAnsweredNoChangesNothing) {
  World w;
  wintest::WriteFile(w.ftpTxt(), "srv\r\n");
  auto form = w.Open();
  const FtpSettings loaded = w.settings;
  SetBox(*form, 1, "changed");
  SetBox(*form, 4, "/htdocs/");
  w.ui.AnswerNext(MsgAnswer::No);
  ClickSave(*form);
  EXPECT_EQ(w.ui.messages().size(), 1u);
  EXPECT_EQ(wintest::ReadFile(w.ftpTxt()), "srv\r\n");
  EXPECT_EQ(w.settings, loaded);
  // The slash is still in the box, so the trimming that a Yes applies to the stored folder does
  // not reach the text on screen.
  EXPECT_EQ(BoxText(*form, 4), "/htdocs/");
  EXPECT_EQ(BoxText(*form, 1), "changed");
  EXPECT_EQ(w.closed, 0);
  EXPECT_TRUE(IsWindowVisible(form->hwnd()));
}

TEST(Form2Win32, TheCloseBoxStoresNothingAndAReopenedWindowShowsTheFile) {
  World w;
  wintest::WriteFile(w.ftpTxt(), "srv\r\nme\r\n");
  auto form = w.Open();
  HWND window = form->hwnd();
  SetBox(*form, 1, "typed");
  // This is the command the close box itself sends, so the window's whole closing path runs.
  SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  wintest::Pump();
  EXPECT_EQ(w.closed, 1);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_TRUE(w.ui.messages().empty());
  EXPECT_EQ(wintest::ReadFile(w.ftpTxt()), "srv\r\nme\r\n");
  // Loading had put "srv" into the settings; the "typed" text lived only in the box and goes with
  // the window.
  EXPECT_EQ(w.settings.ftpServer, "srv");

  // A second form over the same World reads ftp.txt again, so its text comes from the file.
  auto again = w.Open();
  EXPECT_EQ(BoxText(*again, 1), "srv");
}

TEST(Form2Win32, ASaveThatCannotWriteKeepsTheWindowOpenWithWhatWasTyped) {
  World w;
  // A folder of that name makes opening the file for writing fail whatever rights the user has.
  wintest::MakeFolder(w.ftpTxt());  // a folder where ftp.txt should go
  auto form = w.Open();
  SetBox(*form, 1, "srv");
  wintest::Type(form->Control("Text3"), "hunter2");
  const FtpSettings before = w.settings;
  ClickSave(*form);  // the script answers Yes
  // The first message is the question, the second reports the failure.
  ASSERT_EQ(w.ui.messages().size(), 2u);
  const wintest::ShownMessage& failure = w.ui.messages()[1];
  EXPECT_EQ(failure.buttons, MsgButtons::Ok);
  EXPECT_NE(failure.text.find("ftp.txt"), std::string::npos) << failure.text;
  EXPECT_EQ(failure.text.find("hunter2"), std::string::npos) << "the password is never shown";
  EXPECT_EQ(w.closed, 0);
  EXPECT_TRUE(IsWindowVisible(form->hwnd()));
  EXPECT_EQ(BoxText(*form, 1), "srv");
  EXPECT_EQ(BoxText(*form, 3), "hunter2");
  EXPECT_EQ(w.settings, before);

  // Once the path is free the same window saves what was typed.
  RemoveDirectoryW(wintest::W(w.ftpTxt()).c_str());
  // No box was touched since the failure, so this save shows that the failed one left the window
  // fully usable. Its question is again answered Yes by the script.
  ClickSave(*form);
  EXPECT_EQ(w.closed, 1);
  EXPECT_EQ(w.settings.ftpServer, "srv");
  EXPECT_EQ(w.settings.ftpPassword, "hunter2");
}

TEST(Form2Win32, ThePasswordIsShownOnlyMasked) {
  World w;
  auto form = w.Open();
  HWND text3 = form->Control("Text3");
  wintest::Type(text3, "hunter2");
  EXPECT_TRUE(wintest::HasStyle(text3, ES_PASSWORD));
  // U+25CF is the black circle. A password box without this setting could show another character,
  // so the style alone is not enough.
  EXPECT_EQ(SendMessageW(text3, EM_GETPASSWORDCHAR, 0, 0), 0x25CF);
  // Masking changes only what is drawn; reading the control's text still gives the real password,
  // which saving depends on.
  EXPECT_EQ(BoxText(*form, 3), "hunter2");
  for (int n : {1, 2, 4, 5}) {
    HWND box = form->Control("Text" + std::to_string(n));
    EXPECT_FALSE(wintest::HasStyle(box, ES_PASSWORD)) << n;
    EXPECT_EQ(SendMessageW(box, EM_GETPASSWORDCHAR, 0, 0), 0) << n;
  }
}

TEST(Form2Win32, EnterInABoxDoesNotSaveAndOnTheButtonItSaves) {
  World w;
  auto form = w.Open();
  wintest::PressKey(VK_RETURN);  // in Text1
  EXPECT_TRUE(w.ui.messages().empty());
  SetFocus(form->Control("Command1"));
  // No keeps the window open; the one message is proof enough that Enter pressed the button.
  w.ui.AnswerNext(MsgAnswer::No);
  wintest::PressKey(VK_RETURN);
  ASSERT_EQ(w.ui.messages().size(), 1u);
  EXPECT_EQ(w.ui.messages()[0].text, "設定を保存しますか？");
}

}  // namespace
}  // namespace tessaly::settings
