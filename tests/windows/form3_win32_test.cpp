// The target list window on Win32, a real window driven by window messages: layout and menu bar
// at 96 dpi, load, drops built as Explorer builds them, removal by double-click, save (Yes, No,
// an empty list, a failed write), the close box, and the list following the window's size.
#include <gtest/gtest.h>

#include "platform/win32_api.h"

#include <ole2.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/ui_win32.h"
#include "targets/form3_win32.h"
#include "win_fixture.h"
#include "window_fixture.h"

namespace tessaly::targets {
namespace {

using platform::MsgAnswer;
using platform::MsgButtons;
using platform::MsgIcon;
using wintest::Text;
using Entries = std::vector<std::string>;

// These tests run the real target list window over a temporary folder and compare three things:
// the rows in List1, the contents of backuplist.txt and the messages shown. Open reads the file,
// so a test writes it beforehand; drops and double-clicks then change only the list, and a
// confirmed save through the menu bar brings the file up to date. Answers come from the scripted
// ui, Yes unless a test queues another before the action that asks. The close callback counts in
// closed through a pointer to this World, so the World has to outlive its form.
struct World {
  wintest::TempFolder dir;
  platform::Env& env = *platform::Env::Default();
  wintest::ScriptedWinUi ui;
  int closed = 0;
  std::string appDir() const { return dir.path() + "\\"; }
  std::string listFile() const { return dir / "backuplist.txt"; }
  std::unique_ptr<Form3Win32> Open() {
    auto form = std::make_unique<Form3Win32>(env, ui, appDir(), [this] { ++closed; });
    form->Show();
    wintest::Pump();
    return form;
  }
};

HWND List1(const Form3Win32& form) { return form.Control("List1"); }
Entries Shown(const Form3Win32& form) { return wintest::ListEntries(List1(form)); }

// ASSERT_TRUE returns from this helper only, not from the calling test, and it needs a void
// function. Without a menu bar nothing is sent, and the caller's own checks then fail.
void ClickSave(const Form3Win32& form) {
  HMENU bar = GetMenu(form.hwnd());
  ASSERT_TRUE(bar);
  // The command id is read from the first menu item, so the test does not depend on its value. A
  // zero high word and a zero lParam mark the message as coming from a menu.
  SendMessageW(form.hwnd(), WM_COMMAND, MAKEWPARAM(GetMenuItemID(bar, 0), 0), 0);
  wintest::Pump();
}

void Drop(const Form3Win32& form, const Entries& paths) {
  wintest::DropFiles(List1(form), paths);
  wintest::Pump();
}

TEST(Form3Win32, LayoutCaptionAndMenuBarAt96Dpi) {
  World w;
  auto form = w.Open();
  HWND window = form->hwnd();
  ASSERT_TRUE(window);
  // At 96 dpi a pixel is 15 twips, so 3060 twips give 204 pixels. The list starts at 60 / 15 = 4
  // and is 4515 / 15 = 301 wide and 2940 / 15 = 196 high, hence the edges 305 and 200.
  ASSERT_EQ(form->dpi(), 96u);
  EXPECT_EQ(Text(window), wintest::W("ターゲットリスト"));
  EXPECT_TRUE(wintest::HasStyle(window, WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) << "sizable";
  const SIZE client = wintest::ClientSizeOf(window);
  EXPECT_EQ(client.cx, 312);  // 4680 x 3060 twips under the menu bar
  EXPECT_EQ(client.cy, 204);
  const RECT list = wintest::PlaceIn(List1(*form));
  const RECT designed{4, 4, 305, 200};  // 60, 60, 4515 x 2940
  EXPECT_TRUE(EqualRect(&list, &designed)) << list.left << "," << list.top << "," << list.right << "," << list.bottom;
  std::string where;
  EXPECT_TRUE(wintest::CentredOnTheScreen(window, &where)) << where;

  HMENU bar = GetMenu(window);
  ASSERT_TRUE(bar) << "the menu bar is always shown";
  ASSERT_EQ(GetMenuItemCount(bar), 1);
  EXPECT_EQ(wintest::MenuItems(bar), Entries{"保存"});
  // An item that opens a submenu has no command id of its own, so ClickSave works only while this
  // stays null.
  EXPECT_EQ(GetSubMenu(bar, 0), nullptr) << "an item without sub-items";

  HWND list1 = List1(*form);
  // Without LBS_NOTIFY a list box does not tell its parent about double-clicks, and removal would
  // stop working.
  EXPECT_TRUE(wintest::HasStyle(list1, LBS_NOTIFY));
  EXPECT_FALSE(wintest::HasStyle(list1, LBS_SORT)) << "the controller keeps the order";
  EXPECT_FALSE(wintest::HasStyle(list1, LBS_MULTIPLESEL));
  EXPECT_FALSE(wintest::HasStyle(list1, LBS_EXTENDEDSEL));
  EXPECT_TRUE(wintest::HasExStyle(list1, WS_EX_ACCEPTFILES)) << "List1 takes drops";
  EXPECT_FALSE(wintest::HasExStyle(window, WS_EX_ACCEPTFILES)) << "only List1 does";
  EXPECT_EQ(GetFocus(), list1);
  const LOGFONTW font = wintest::FontOf(list1);
  EXPECT_STREQ(font.lfFaceName, L"MS UI Gothic");
  EXPECT_EQ(font.lfHeight, -12);
  EXPECT_EQ(font.lfCharSet, SHIFTJIS_CHARSET);
}

TEST(Form3Win32, OnAMonitorOfAnotherDpiTheListFitsAnew) {
  World w;
  auto form = w.Open();
  RECT suggested{30, 20, 30 + 480, 20 + 330};
  SendMessageW(form->hwnd(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  wintest::Pump();
  ASSERT_EQ(form->dpi(), 144u);
  EXPECT_EQ(wintest::OuterSizeOf(form->hwnd()).cx, 480) << "the system's rectangle for the new dpi";
  const SIZE client = wintest::ClientSizeOf(form->hwnd());
  const RECT list = wintest::PlaceIn(List1(*form));
  EXPECT_EQ(list.left, 6) << "60 twips at 144 dpi";
  EXPECT_EQ(list.top, 6);
  // At 144 dpi a pixel is 10 twips, so 105 twips are 10.5 pixels; the tolerance of one accepts
  // either rounding.
  EXPECT_NEAR(client.cx - list.right, 11, 1) << "105 twips";
  EXPECT_NEAR(client.cy - list.bottom, 6, 1) << "60 twips";
  EXPECT_EQ(wintest::FontOf(List1(*form)).lfHeight, -18);
}

TEST(Form3Win32, LoadShowsTheTargetsWithoutTheirSeparator) {
  // Loading takes the last character off each line whatever it is, so "C:\data" without a
  // separator shows as "C:\dat". Blank lines are skipped and an exact repeat appears once. The
  // order ignores case: "C:\alpha" comes before "C:\Data", although a capital D has the lower
  // character code.
  struct Row {
    const char* file;
    Entries shown;
  } rows[] = {
      {"C:\\data\\\r\nD:\\work\\\r\n", {"C:\\data", "D:\\work"}},
      {"C:\\data\\\r\n\r\nD:\\work\\\r\n", {"C:\\data", "D:\\work"}},
      {"C:\\data", {"C:\\dat"}},
      {"D:\\work\\\r\nC:\\Data\\\r\nC:\\alpha\\\r\nD:\\work\\\r\n", {"C:\\alpha", "C:\\Data", "D:\\work"}},
      {"", {}},
  };
  for (const Row& row : rows) {
    World w;
    wintest::WriteFile(w.listFile(), row.file);
    auto form = w.Open();
    EXPECT_EQ(Shown(*form), row.shown) << row.file;
  }
  World missing;
  // The form is a temporary that lives until the end of this statement, long enough for its list
  // to be read. No file gives the same empty list as an empty file.
  EXPECT_EQ(Shown(*missing.Open()), Entries{});
}

TEST(Form3Win32, ADropAddsTheFoldersOnlyEachAtItsSortedPlace) {
  World w;
  const std::string m = w.dir / "m";
  for (const char* folder : {"m", "m\\data", "m\\b", "m\\表"}) wintest::MakeFolder(w.dir / folder);
  wintest::WriteFile(m + "\\file.txt", "not a folder");
  // The folder c is never made on disk: entries from the file are shown without asking whether
  // they exist, and c serves here as a fixed row to sort around.
  wintest::WriteFile(w.listFile(), m + "\\c\\\r\n");
  auto form = w.Open();
  // The folders arrive out of order with a file between them. The file is left out without a
  // message, b goes above c and data below it.
  Drop(*form, {m + "\\data", m + "\\file.txt", m + "\\b"});
  EXPECT_EQ(Shown(*form), (Entries{m + "\\b", m + "\\c", m + "\\data"}));
  Drop(*form, {m + "\\data", m + "\\表\\"});  // a twin, and one named with its separator
  EXPECT_EQ(Shown(*form), (Entries{m + "\\b", m + "\\c", m + "\\data", m + "\\表"}));
  EXPECT_TRUE(w.ui.messages().empty());
  EXPECT_EQ(wintest::ReadFile(w.listFile()), m + "\\c\\\r\n") << "nothing is written before a save";
}

// Twins are found by exact comparison although sorting ignores case, so "C:\data" joins "C:\Data"
// instead of being dropped as a repeat.
TEST(Form3Win32, ACaseVariantOfAnEntryIsKept) {
  World w;
  wintest::MakeFolder(w.dir / "data");
  wintest::WriteFile(w.listFile(), "C:\\Data\\\r\n");
  auto form = w.Open();
  Drop(*form, {w.dir / "data", "C:\\data"});  // C:\data need not exist: no normal file is there
  Entries shown = Shown(*form);
  EXPECT_EQ(shown.size(), 3u);
  // The entries are looked up by value because the test does not fix which of two case variants
  // comes first.
  EXPECT_NE(std::find(shown.begin(), shown.end(), "C:\\data"), shown.end());
  EXPECT_NE(std::find(shown.begin(), shown.end(), "C:\\Data"), shown.end());
}

TEST(Form3Win32, RemovalByDoubleClickAnsweredNoAndYes) {
  World w;
  wintest::WriteFile(w.listFile(), "C:\\a\\\r\nC:\\b\\\r\nC:\\c\\\r\n");
  auto form = w.Open();
  // The No comes first on purpose: it leaves the list whole, so row 1, counted from zero, is still
  // "C:\b" for the second double-click.
  w.ui.AnswerNext(MsgAnswer::No);
  wintest::DoubleClickRow(List1(*form), 1);
  wintest::Pump();
  ASSERT_EQ(w.ui.messages().size(), 1u);
  EXPECT_EQ(w.ui.messages()[0].text, "C:\\b\r\nを消去しますか");
  EXPECT_EQ(w.ui.messages()[0].buttons, MsgButtons::YesNo);
  EXPECT_EQ(w.ui.messages()[0].icon, MsgIcon::Question);
  EXPECT_EQ(Shown(*form), (Entries{"C:\\a", "C:\\b", "C:\\c"}));

  w.ui.AnswerNext(MsgAnswer::Yes);
  wintest::DoubleClickRow(List1(*form), 1);
  wintest::Pump();
  EXPECT_EQ(w.ui.messages().size(), 2u);
  EXPECT_EQ(Shown(*form), (Entries{"C:\\a", "C:\\c"}));
  EXPECT_EQ(SendMessageW(List1(*form), LB_GETCURSEL, 0, 0), LB_ERR) << "no entry stays selected";
  EXPECT_EQ(wintest::ReadFile(w.listFile()), "C:\\a\\\r\nC:\\b\\\r\nC:\\c\\\r\n") << "until saved";
}

TEST(Form3Win32, ADoubleClickWithNothingSelectedDoesNothing) {
  for (const char* file : {"", "C:\\a\\\r\n"}) {
    World w;
    wintest::WriteFile(w.listFile(), file);
    auto form = w.Open();
    // An index of -1 clears the selection. A real double-click on a row would select it first, so
    // the notification is sent by hand to reach the case with no selection.
    SendMessageW(List1(*form), LB_SETCURSEL, WPARAM(-1), 0);
    // The low word names the list by its control id, the high word carries the notification, and
    // lParam holds the list's handle, as a list box sends it.
    SendMessageW(form->hwnd(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(List1(*form)), LBN_DBLCLK),
                 reinterpret_cast<LPARAM>(List1(*form)));
    wintest::Pump();
    EXPECT_TRUE(w.ui.messages().empty()) << file;
    EXPECT_EQ(Shown(*form).size(), std::string(file).empty() ? 0u : 1u);
  }
}

TEST(Form3Win32, SaveAnsweredYesWritesTheListAndCloses) {
  World w;
  // The second byte of this character, 0x5C, is also the code of the backslash. Code that looked
  // for separators byte by byte would cut the character in half, so this entry checks both the
  // reading and the writing.
  wintest::WriteFile(w.listFile(), "D:\\work\\\r\nZ:\\\x95\x5C\\\r\n");  // Z:\表\ in code page 932
  wintest::MakeFolder(w.dir / "data");
  auto form = w.Open();
  HWND window = form->hwnd();
  // The expected file has this folder first, which holds while the temporary folder's path sorts
  // before "D:\work", as any path on C: does.
  Drop(*form, {w.dir / "data"});
  ClickSave(*form);
  ASSERT_EQ(w.ui.messages().size(), 1u);
  EXPECT_EQ(w.ui.messages()[0].text, "設定を保存しますか？");
  EXPECT_EQ(w.ui.messages()[0].buttons, MsgButtons::YesNo);
  EXPECT_EQ(w.ui.messages()[0].icon, MsgIcon::Question);
  EXPECT_EQ(w.closed, 1);
  EXPECT_FALSE(IsWindow(window));
  // In list order, one line each with its separator; the file in the ANSI code page (932).
  EXPECT_EQ(wintest::ReadFile(w.listFile()), (w.dir / "data\\") + "\r\nD:\\work\\\r\nZ:\\\x95\x5C\\\r\n");
}

TEST(Form3Win32, SaveAnsweredNoLeavesTheWindowTheListAndTheFile) {
  World w;
  wintest::WriteFile(w.listFile(), "C:\\a\\\r\n");
  wintest::MakeFolder(w.dir / "b");
  auto form = w.Open();
  Drop(*form, {w.dir / "b"});
  w.ui.AnswerNext(MsgAnswer::No);
  ClickSave(*form);
  EXPECT_EQ(w.ui.messages().size(), 1u);
  EXPECT_EQ(wintest::ReadFile(w.listFile()), "C:\\a\\\r\n");
  EXPECT_EQ(w.closed, 0);
  EXPECT_TRUE(IsWindowVisible(form->hwnd()));
  // The dropped folder is still listed but not in the file, so the user can go on editing and save
  // later.
  EXPECT_EQ(Shown(*form).size(), 2u);
}

TEST(Form3Win32, SavingAnEmptyListDeletesTheFile) {
  World w;
  wintest::WriteFile(w.listFile(), "C:\\a\\\r\n");
  auto form = w.Open();
  // This answer is for the removal. The save further down asks its own question and gets the
  // script's Yes.
  w.ui.AnswerNext(MsgAnswer::Yes);  // remove C:\a
  wintest::DoubleClickRow(List1(*form), 0);
  wintest::Pump();
  ASSERT_EQ(Shown(*form), Entries{});
  ClickSave(*form);
  EXPECT_EQ(w.closed, 1);
  // An empty list leaves no file at all, not an empty one; the next load treats a missing file as
  // an empty list.
  EXPECT_EQ(GetFileAttributesW(wintest::W(w.listFile()).c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(Form3Win32, ASaveThatCannotWriteKeepsTheWindowAndTheList) {
  World w;
  wintest::MakeFolder(w.listFile());  // a folder where the file should go
  wintest::MakeFolder(w.dir / "data");
  // Opening over a folder of that name gives an empty list and no message: the two messages
  // counted below both belong to the save.
  auto form = w.Open();
  Drop(*form, {w.dir / "data"});
  ClickSave(*form);
  ASSERT_EQ(w.ui.messages().size(), 2u);
  EXPECT_EQ(w.ui.messages()[1].buttons, MsgButtons::Ok);
  EXPECT_NE(w.ui.messages()[1].text.find("backuplist.txt"), std::string::npos) << w.ui.messages()[1].text;
  EXPECT_EQ(w.closed, 0);
  EXPECT_TRUE(IsWindowVisible(form->hwnd()));
  EXPECT_EQ(Shown(*form), Entries{w.dir / "data"});
}

TEST(Form3Win32, TheCloseBoxWritesNothing) {
  World w;
  wintest::WriteFile(w.listFile(), "C:\\a\\\r\n");
  wintest::MakeFolder(w.dir / "b");
  auto form = w.Open();
  HWND window = form->hwnd();
  Drop(*form, {w.dir / "b"});
  SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  wintest::Pump();
  EXPECT_EQ(w.closed, 1);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_TRUE(w.ui.messages().empty());
  EXPECT_EQ(wintest::ReadFile(w.listFile()), "C:\\a\\\r\n");
}

TEST(Form3Win32, TheListFollowsTheWindowInTheNormalStateOnly) {
  World w;
  auto form = w.Open();
  HWND window = form->hwnd();
  HWND list = List1(*form);
  // The list fills the client area less 60 twips left and top, 105 right and 60 below.
  auto fitted = [&] {
    const SIZE client = wintest::ClientSizeOf(window);
    // The 11 is 4 pixels on the left plus 105 / 15 = 7 on the right, the 8 is 4 above plus 4
    // below. A client area of 312 x 204 gives 301 x 196, the designed size. Where the margins
    // exceed the client area the size stops at zero.
    return RECT{4, 4, 4 + std::max(0L, client.cx - 11), 4 + std::max(0L, client.cy - 8)};
  };
  auto placed = [&] { return wintest::PlaceIn(list); };
  auto resize = [&](int width, int height) {
    // Width and height are those of the outer window. The system may hold a framed window larger
    // than asked, so fitted() reads the client area afterwards instead of working from these
    // numbers.
    SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
    wintest::Pump();
  };
  auto same = [](RECT a, RECT b) { return EqualRect(&a, &b) != FALSE; };

  resize(400, 300);
  EXPECT_TRUE(same(placed(), fitted()));
  // 301 is the designed width; without this check a list that never moved could pass if the window
  // had not grown.
  EXPECT_GT(placed().right - placed().left, 301);

  resize(5, 5);  // smaller than the margins: the list keeps a size of zero or more
  EXPECT_EQ(placed().left, 4);
  EXPECT_GE(placed().right, placed().left);
  EXPECT_GE(placed().bottom, placed().top);
  EXPECT_TRUE(same(placed(), fitted()));

  resize(350, 250);
  const RECT normal = placed();
  EXPECT_TRUE(same(normal, fitted()));
  ShowWindow(window, SW_MAXIMIZE);
  wintest::Pump();
  ASSERT_TRUE(IsZoomed(window));
  // This proves that the client area really grew, so a list unchanged below was left alone and not
  // merely fitted to the same size.
  EXPECT_GT(wintest::ClientSizeOf(window).cx, 350);
  EXPECT_TRUE(same(placed(), normal)) << "a maximized window shows the list at its last normal size";
  ShowWindow(window, SW_RESTORE);
  wintest::Pump();
  // Back in the normal state the list must follow again. The new size differs from the last one,
  // so a list still frozen from the maximized state would fail.
  resize(380, 260);
  const RECT restored = placed();
  EXPECT_TRUE(same(restored, fitted()));
  ShowWindow(window, SW_MINIMIZE);
  wintest::Pump();
  ASSERT_TRUE(IsIconic(window));
  EXPECT_TRUE(same(placed(), restored)) << "nor does a minimized one change it";
}

// A window of another kind that takes text dropped on it, as an editor would.
class TextDropTarget final : public IDropTarget {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_IDropTarget) {
      *object = static_cast<IDropTarget*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The object lives on the test's stack, so the counts are fixed values and Release never deletes
  // it. Its registration must therefore be revoked before the test returns.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject*, DWORD, POINTL, DWORD* effect) override {
    *effect = DROPEFFECT_COPY;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override {
    *effect = DROPEFFECT_COPY;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
    // The drag has to offer Unicode text in global memory; any other form leaves dropped empty and
    // fails the test.
    FORMATETC format{CF_UNICODETEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    if (data->GetData(&format, &medium) == S_OK) {
      // The text is copied while the memory is locked, because ReleaseStgMedium may free it right
      // after.
      dropped = static_cast<const wchar_t*>(GlobalLock(medium.hGlobal));
      GlobalUnlock(medium.hGlobal);
      ReleaseStgMedium(&medium);
    }
    *effect = DROPEFFECT_COPY;
    return S_OK;
  }
  std::wstring dropped;
};

TEST(Form3Win32, AnEntryDragsOutAsTextAndStaysInTheList) {
  World w;
  wintest::WriteFile(w.listFile(), "C:\\data\\\r\nZ:\\\x95\x5C\\\r\n");
  auto form = w.Open();
  HWND list = List1(*form);
  // Where the drag ends (the button is up at once here): a window that takes text.
  HWND editor = CreateWindowExW(WS_EX_TOPMOST, L"EDIT", L"", WS_POPUP | WS_VISIBLE, 700, 500, 100, 100, nullptr,
                                nullptr, nullptr, nullptr);
  // OLE delivers the drop to the window under the cursor. If another window covered the middle of
  // this one, the drop would go there, so the test stops early.
  ASSERT_EQ(WindowFromPoint(POINT{750, 550}), editor);
  TextDropTarget target;
  // Registration fails on a thread where OLE has not been initialized, and the assertion reports
  // that before any drag starts.
  ASSERT_EQ(RegisterDragDrop(editor, &target), S_OK);
  // The real cursor is moved because OLE takes the drop point from it and not from the coordinates
  // in the messages below.
  SetCursorPos(750, 550);
  RECT row{};
  SendMessageW(list, LB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&row));
  // The press falls in row 1, which is the entry that must travel, wherever the pointer goes
  // afterwards.
  SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(row.left + 5, row.top + 2));
  SendMessageW(list, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(row.left + 6, row.top + 3));  // within the drag distance
  EXPECT_TRUE(target.dropped.empty());
  // The pointer is now 35 pixels right of the press and 28 below it, well past the usual drag
  // distance of a few pixels, so this move starts the drag.
  SendMessageW(list, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(row.left + 40, row.top + 30));
  wintest::Pump();
  EXPECT_EQ(target.dropped, wintest::W("Z:\\表")) << "the entry under the press, as shown";
  // The target accepted a copy, and the entry dragged out is still in its place.
  EXPECT_EQ(Shown(*form), (Entries{"C:\\data", "Z:\\表"}));
  EXPECT_TRUE(w.ui.messages().empty());
  // Revoking comes first, while the window still exists and before target goes out of scope, since
  // OLE keeps a pointer to it until then.
  RevokeDragDrop(editor);
  DestroyWindow(editor);
}

}  // namespace
}  // namespace tessaly::targets
