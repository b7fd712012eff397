#include "targets/form3_win32.h"

#include <commctrl.h>
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/ui_win32.h"
#include "platform/ui_win32_drag.h"

namespace tessaly::targets {
namespace {

using platform::WideText;

constexpr wchar_t kClassName[] = L"TessalyForm3";
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;  // sizable, minimize and maximize
constexpr DWORD kExStyle = 0;
// The client area under the menu bar, and List1 in it, in twips.
constexpr int kClientWidth = 4680;
constexpr int kClientHeight = 3060;
constexpr platform::TwipBox kList1Box = {60, 60, 4515, 2940};
constexpr platform::ControlFont kFont = {L"MS UI Gothic", 9, false};

enum ControlId : int { kList1Id = 101, kSaveMenuId = 301 };
constexpr UINT_PTR kListSubclassId = 1;

}  // namespace

Form3Win32::Form3Win32(platform::Env& env, platform::Ui& ui, const std::string& appDir,
                       std::function<void()> onClosed)
    : form_(env, ui, *this, appDir) {
  // Every close, by the close box or by the save, brings the main window back.
  CloseWith(std::move(onClosed));
  // "menu" (index 0): a menu-bar entry without sub-items, acting on a click.
  HMENU menuBar = CreateMenu();
  AppendMenuW(menuBar, MF_STRING, kSaveMenuId, WideText("保存").c_str());
  const RECT area = platform::PrimaryWorkArea();
  if (!Create(kClassName, WideText("ターゲットリスト"), kStyle, kExStyle, menuBar, POINT{area.left, area.top})) {
    DestroyMenu(menuBar);
    return;
  }
  // No sorting of its own: the controller keeps the order. The list keeps its exact height
  // rather than one of whole lines, so that it fits the window as designed.
  list1_ = AddControl("List1", WC_LISTBOXW, L"",
                      WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, WS_EX_CLIENTEDGE,
                      kList1Id, kList1Box);
  font_ = platform::CreateJapaneseFont(kFont, dpi());
  SendMessageW(list1_, WM_SETFONT, WPARAM(font_), TRUE);
  // Only List1 takes drops, and folders dropped there arrive at its own procedure.
  SetWindowSubclass(list1_, &Form3Win32::ListProcedure, kListSubclassId, reinterpret_cast<DWORD_PTR>(this));
  DragAcceptFiles(list1_, TRUE);

  const SIZE outer = platform::OuterSize({Px(kClientWidth), Px(kClientHeight)}, kStyle, kExStyle, true, dpi());
  const POINT at = platform::CentredIn(outer, area);
  SetWindowPos(hwnd(), nullptr, at.x, at.y, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  RECT client{};
  GetClientRect(hwnd(), &client);
  FitList(true, client.right, client.bottom);
  form_.LoadTargetList();
}

Form3Win32::~Form3Win32() {
  Destroy();
  if (font_) DeleteObject(font_);
}

void Form3Win32::DpiChanged(const RECT& suggested) {
  HFONT old = font_;
  font_ = platform::CreateJapaneseFont(kFont, dpi());
  SendMessageW(list1_, WM_SETFONT, WPARAM(font_), TRUE);
  if (old) DeleteObject(old);
  // The window keeps its size in twips; the resize that follows fits the list to it.
  SetWindowPos(hwnd(), nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT Form3Win32::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wParam) == kSaveMenuId && HIWORD(wParam) == 0) {
        form_.SaveTargetList();
        return 0;
      }
      if (LOWORD(wParam) == kList1Id && HIWORD(wParam) == LBN_DBLCLK) {
        form_.RemoveSelected();
        return 0;
      }
      break;
    case WM_SIZE:
      // Minimized and maximized windows leave the list as it is.
      FitList(wParam == SIZE_RESTORED, LOWORD(lParam), HIWORD(lParam));
      return 0;
    default:
      break;
  }
  return DefaultMessage(message, wParam, lParam);
}

LRESULT CALLBACK Form3Win32::ListProcedure(HWND list, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                           DWORD_PTR self) {
  auto* form = reinterpret_cast<Form3Win32*>(self);
  const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  switch (message) {
    case WM_DROPFILES:
      form->TakeDrop(reinterpret_cast<HDROP>(wParam));
      return 0;
    case WM_LBUTTONDOWN:
      form->Pressed(at);
      break;
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
      form->pressed_ = false;
      break;
    case WM_MOUSEMOVE:
      if (form->Moved(wParam, at)) return 0;
      break;
    case WM_NCDESTROY:
      RemoveWindowSubclass(list, &Form3Win32::ListProcedure, id);
      break;
    default:
      break;
  }
  return DefSubclassProc(list, message, wParam, lParam);
}

void Form3Win32::TakeDrop(HDROP drop) {
  std::vector<std::string> paths;
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    std::wstring name(std::size_t(length) + 1, L'\0');
    name.resize(DragQueryFileW(drop, i, name.data(), length + 1));
    // A name UTF-8 cannot carry exactly would name another folder: it is passed over.
    std::string path;
    if (!name.empty() && platform::Utf8Path(name, &path)) paths.push_back(std::move(path));
  }
  DragFinish(drop);
  form_.AddDropped(paths);
}

void Form3Win32::Pressed(POINT at) {
  pressed_ = true;
  pressedAt_ = at;
}

bool Form3Win32::Moved(WPARAM keys, POINT at) {
  if (!pressed_ || !(keys & MK_LBUTTON)) return false;
  if (std::abs(at.x - pressedAt_.x) <= GetSystemMetrics(SM_CXDRAG) / 2 &&
      std::abs(at.y - pressedAt_.y) <= GetSystemMetrics(SM_CYDRAG) / 2)
    return false;
  pressed_ = false;
  const LRESULT hit = SendMessageW(list1_, LB_ITEMFROMPOINT, 0, MAKELPARAM(pressedAt_.x, pressedAt_.y));
  const LRESULT count = SendMessageW(list1_, LB_GETCOUNT, 0, 0);
  if (HIWORD(hit) != 0 || LOWORD(hit) >= count) return false;  // the press was on no entry
  std::wstring text(std::size_t(SendMessageW(list1_, LB_GETTEXTLEN, LOWORD(hit), 0)) + 1, L'\0');
  text.resize(std::size_t(SendMessageW(list1_, LB_GETTEXT, LOWORD(hit), reinterpret_cast<LPARAM>(text.data()))));
  // The list gives up the mouse, which the drag takes over; the entry stays in the list.
  ReleaseCapture();
  platform::DragTextOut(text);
  return true;
}

void Form3Win32::FitList(bool normalState, int clientWidth, int clientHeight) {
  if (!list1_) return;  // the window's first size comes before its controls
  form_.FitList(normalState, Twips(clientWidth), Twips(clientHeight));
}

void Form3Win32::ShowEntries(const SortedList& entries) {
  // Filled afresh with no entry selected, and scrolled to where it was.
  const LRESULT top = SendMessageW(list1_, LB_GETTOPINDEX, 0, 0);
  SendMessageW(list1_, WM_SETREDRAW, FALSE, 0);
  SendMessageW(list1_, LB_RESETCONTENT, 0, 0);
  std::vector<std::wstring> texts;
  texts.reserve(entries.size());
  std::size_t characters = 0;
  for (const std::string& entry : entries) {
    texts.push_back(WideText(entry));
    characters += texts.back().size() + 1;
  }
  SendMessageW(list1_, LB_INITSTORAGE, WPARAM(texts.size()), LPARAM(characters * sizeof(wchar_t)));
  for (const std::wstring& text : texts) SendMessageW(list1_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  if (top > 0 && !texts.empty()) {
    SendMessageW(list1_, LB_SETTOPINDEX, WPARAM(std::min<std::size_t>(std::size_t(top), texts.size() - 1)), 0);
  }
  SendMessageW(list1_, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list1_, nullptr, TRUE);
}

std::optional<std::size_t> Form3Win32::SelectedIndex() const {
  const LRESULT row = SendMessageW(list1_, LB_GETCURSEL, 0, 0);
  if (row == LB_ERR || row < 0) return std::nullopt;
  return std::size_t(row);
}

void Form3Win32::PlaceList(const TwipRect& rect) {
  PlaceControl(list1_, {rect.left, rect.top, rect.width, rect.height});
}

}  // namespace tessaly::targets
