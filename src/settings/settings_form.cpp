/*
 * Carries the FTP settings between ftp.txt, the program's shared FtpSettings and the view's boxes.
 * Each text put in a box is remembered as given and as the view reports it back, and saving
 * compares the two to tell an edit from a box left alone. Loading sets up those pairs, and a
 * confirmed save reads them.
 */
#include "settings/settings_form.h"

#include <optional>
#include <utility>

namespace tessaly::settings {
namespace {

using platform::MsgAnswer;
using platform::MsgButtons;
using platform::MsgIcon;

// The field of each line of ftp.txt and the box that shows it; line 5 (ftpFile) has none.
struct LineBox {
  std::string FtpSettings::*field;
  std::optional<SettingsBox> box;
};
// The index is the zero-based line in ftp.txt, so the order must match the file's. With 5 lines
// read, Text1 to Text4 are filled and Text5 keeps its default.
const LineBox kLineBoxes[] = {
    {&FtpSettings::ftpServer, SettingsBox::Text1}, {&FtpSettings::ftpUser, SettingsBox::Text2},
    {&FtpSettings::ftpPassword, SettingsBox::Text3}, {&FtpSettings::ftpFolder, SettingsBox::Text4},
    {&FtpSettings::ftpFile, std::nullopt},          {&FtpSettings::lzhPath, SettingsBox::Text5},
};

}  // namespace

SettingsForm::SettingsForm(platform::Env& env, platform::Ui& ui, SettingsView& view,
                           const platform::SecretStore& secrets, std::string appDir, FtpSettings& settings)
    : env_(env), ui_(ui), view_(view), secrets_(secrets), appDir_(std::move(appDir)), settings_(settings) {}

void SettingsForm::SetBox(SettingsBox box, const std::string& bytes) {
  Box& b = boxes_[size_t(box)];
  b.bytes = bytes;
  view_.SetBoxText(box, bytes);
  b.shown = view_.BoxText(box);  // as the box keeps it
}

// A text equal to the one shown yields the original bytes, even if it was edited and then typed
// back; any other text is taken as the box holds it.
std::string SettingsForm::BoxValue(SettingsBox box) const {
  const Box& b = boxes_[size_t(box)];
  std::string text = view_.BoxText(box);
  return text == b.shown ? b.bytes : text;
}

void SettingsForm::LoadSettingsForm() {
  // The defaults go in first because the loop below touches only the boxes of lines that were
  // read.
  SetBox(SettingsBox::Text1, "");
  SetBox(SettingsBox::Text2, "");
  SetBox(SettingsBox::Text3, "");
  SetBox(SettingsBox::Text4, kDefaultFtpFolder);
  SetBox(SettingsBox::Text5, DefaultLzhPath(env_));
  int lines = ReadFtpSettings(env_, appDir_, secrets_, settings_);
  for (int line = 0; line < lines; ++line) {
    const LineBox& lb = kLineBoxes[line];
    if (lb.box) SetBox(*lb.box, settings_.*lb.field);
  }
}

void SettingsForm::Save() {
  if (ui_.Message(kSaveQuestion, MsgButtons::YesNo, MsgIcon::Question) != MsgAnswer::Yes) return;
  std::string folder = BoxValue(SettingsBox::Text4);
  // Only one slash goes: "/pub//" becomes "/pub/". The empty check must precede back().
  if (!folder.empty() && folder.back() == '/') {
    folder.pop_back();
    SetBox(SettingsBox::Text4, folder);
  }
  FtpSettings values;
  values.ftpServer = BoxValue(SettingsBox::Text1);
  values.ftpUser = BoxValue(SettingsBox::Text2);
  values.ftpPassword = BoxValue(SettingsBox::Text3);
  values.ftpFolder = folder;
  values.lzhPath = BoxValue(SettingsBox::Text5);
  values.ftpFile = FtpFileOf(values.lzhPath);
  // The values take effect only once they are stored, so memory and file never disagree.
  if (Status s = WriteFtpSettings(env_, appDir_, secrets_, values); !s.ok()) {
    ui_.Message(std::string(kSaveFailed) + "\r\n" + s.reason(), MsgButtons::Ok, MsgIcon::None);
    return;
  }
  settings_ = std::move(values);
  view_.Close();
}

}  // namespace tessaly::settings
