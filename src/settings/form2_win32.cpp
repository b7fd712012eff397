/*
 * Builds the settings form from plain window controls and carries texts between the boxes and
 * form_ in UTF-8, while the controls hold UTF-16. Places, sizes and fonts all derive from dpi(),
 * so the window has to exist before any of them is computed, and a change of DPI makes the fonts
 * and the outer size anew. The button's click arrives as WM_COMMAND and goes to form_.Save(). The
 * fonts belong to this object and are deleted by it.
 */
#include "settings/form2_win32.h"

#include <commctrl.h>

#include <utility>

#include "platform/ui_win32.h"

namespace tessaly::settings {
namespace {

using platform::TwipBox;
using platform::WideText;

constexpr wchar_t kClassName[] = L"TessalyForm2";
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;  // fixed single
constexpr DWORD kExStyle = 0;
constexpr int kClientWidth = 4680;
constexpr int kClientHeight = 2745;
constexpr platform::ControlFont kFont = {L"MS UI Gothic", 9, false};
// The mask of Text3: the black circle Windows itself shows in password boxes.
constexpr wchar_t kMaskCharacter = L'\x25CF';

// The boxes take 101 to 105 and the labels 111 to 115 by adding their index, with the button at
// 106 between them. A sixth box would collide with the button's number.
enum ControlId : int { kText1Id = 101, kCommand1Id = 106, kLabel1Id = 111 };

struct LabelLayout {
  const char* name;
  const char* text;
  TwipBox box;
};
constexpr LabelLayout kLabels[kSettingsBoxCount] = {
    {"Label1", "FTPサーバ名", {120, 180, 1035, 180}},  {"Label2", "ログインＩＤ", {120, 600, 1035, 180}},
    {"Label3", "パスワード", {120, 1020, 1035, 180}},  {"Label4", "FTPフォルダ名", {60, 1440, 1140, 180}},
    {"Label5", "フルパス", {120, 1860, 1035, 180}},
};
constexpr TwipBox kBoxes[kSettingsBoxCount] = {
    {1320, 60, 3255, 315}, {1320, 480, 3255, 315}, {1320, 900, 3255, 315},
    {1320, 1320, 3255, 315}, {1320, 1740, 3255, 315},
};
constexpr TwipBox kCommand1Box = {3360, 2160, 1215, 495};

}  // namespace

Form2Win32::Form2Win32(platform::Env& env, platform::Ui& ui, const platform::SecretStore& secrets,
                       const std::string& appDir, FtpSettings& settings, std::function<void()> onClosed)
    : form_(env, ui, *this, secrets, appDir, settings) {
  // Every close, by the close box or by the save, brings the main window back.
  CloseWith(std::move(onClosed));
  // The window is first created at the corner of the primary work area, since its final size needs
  // the window's own dpi(). Only then is the outer size known and the window centred.
  const RECT area = platform::PrimaryWorkArea();
  if (!Create(kClassName, WideText("設定"), kStyle, kExStyle, nullptr, POINT{area.left, area.top})) return;
  BuildControls();
  const SIZE outer = DesignedOuterSize();
  const POINT at = platform::CentredIn(outer, area);
  SetWindowPos(hwnd(), nullptr, at.x, at.y, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  form_.LoadSettingsForm();
}

// The window goes first: WM_SETFONT hands over no ownership, and the controls use these fonts as
// long as they exist.
Form2Win32::~Form2Win32() {
  Destroy();
  DeleteFonts();
}

void Form2Win32::BuildControls() {
  // Created in focus order: the labels take no focus, so Tab runs Text1..Text5, Command1.
  for (int i = 0; i < kSettingsBoxCount; ++i) {
    const LabelLayout& label = kLabels[i];
    labels_[std::size_t(i)] = AddControl(label.name, WC_STATICW, WideText(label.text),
                                         WS_VISIBLE | SS_RIGHT | SS_NOPREFIX, 0, kLabel1Id + i, label.box);
    const DWORD masked = SettingsBox(i) == SettingsBox::Text3 ? ES_PASSWORD : 0;
    HWND box = AddControl("Text" + std::to_string(i + 1), WC_EDITW, L"",
                          WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL | masked, WS_EX_CLIENTEDGE, kText1Id + i, kBoxes[i]);
    SendMessageW(box, EM_SETLIMITTEXT, 0, 0);  // as long as a path or a name can be
    boxes_[std::size_t(i)] = box;
  }
  SendMessageW(Box(SettingsBox::Text3), EM_SETPASSWORDCHAR, WPARAM(kMaskCharacter), 0);
  command1_ = AddControl("Command1", WC_BUTTONW, WideText("保　存"), WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0,
                         kCommand1Id, kCommand1Box);
  // Comes last because it sends a font to every box, label and the button.
  MakeFonts();
}

void Form2Win32::MakeFonts() {
  DeleteFonts();
  font_ = platform::CreateJapaneseFont(kFont, dpi());
  for (HWND box : boxes_) SendMessageW(box, WM_SETFONT, WPARAM(font_), TRUE);
  SendMessageW(command1_, WM_SETFONT, WPARAM(font_), TRUE);
  for (int i = 0; i < kSettingsBoxCount; ++i) {
    // A null result means that the caption uses the common font. The width is that of the label in
    // pixels, for example 69 for 1035 twips at 96 dpi.
    HFONT narrowed = platform::NarrowedFontFor(WideText(kLabels[i].text), Px(kLabels[i].box.width), font_, kFont, dpi());
    labelFonts_[std::size_t(i)] = narrowed;
    SendMessageW(labels_[std::size_t(i)], WM_SETFONT, WPARAM(narrowed ? narrowed : font_), TRUE);
  }
}

// Clearing each handle after its deletion lets this run repeatedly, before new fonts are made and
// again in the destructor, without deleting one twice.
void Form2Win32::DeleteFonts() {
  for (HFONT& font : labelFonts_) {
    if (font) DeleteObject(font);
    font = nullptr;
  }
  if (font_) DeleteObject(font_);
  font_ = nullptr;
}

// The client area of 4680 by 2745 twips is 312 by 183 pixels at 96 dpi, to which the frame is
// added. The styles must be those given to Create, or the frame would be reckoned wrongly.
SIZE Form2Win32::DesignedOuterSize() const {
  return platform::OuterSize({Px(kClientWidth), Px(kClientHeight)}, kStyle, kExStyle, false, dpi());
}

// Takes only the position from the suggested rectangle. The size is worked out from the twips
// again, so rounding does not add up over several changes. dpi() must already give the new value
// here.
void Form2Win32::DpiChanged(const RECT& suggested) {
  MakeFonts();
  const SIZE outer = DesignedOuterSize();
  SetWindowPos(hwnd(), nullptr, suggested.left, suggested.top, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT Form2Win32::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      // The low word names the control and the high word the event. The edit boxes send their own
      // notifications by the same message, and those go on to DefaultMessage.
      if (LOWORD(wParam) == kCommand1Id && HIWORD(wParam) == BN_CLICKED) {
        form_.Save();
        return 0;
      }
      break;
    default:
      break;
  }
  return DefaultMessage(message, wParam, lParam);
}

void Form2Win32::SetBoxText(SettingsBox box, const std::string& text) {
  SetWindowTextW(Box(box), WideText(text).c_str());
}

std::string Form2Win32::BoxText(SettingsBox box) const {
  HWND edit = Box(box);
  // One place more than the length leaves room for the terminating NUL, which the returned count
  // leaves out. Three characters need a buffer of four and end as a string of three; an empty box
  // gives an empty string.
  std::wstring text(std::size_t(GetWindowTextLengthW(edit)) + 1, L'\0');
  text.resize(std::size_t(GetWindowTextW(edit, text.data(), int(text.size()))));
  return platform::Utf8Text(text);
}

}  // namespace tessaly::settings
