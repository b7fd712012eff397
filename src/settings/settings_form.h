#pragma once
// The settings window's decisions, free of any window toolkit: what the five boxes show when the
// window loads, and what its save button does. The window (Qt's Form2, or a Win32 one) builds
// the controls, forwards its load and the button's click here, and implements SettingsView;
// tests drive a SettingsForm with a scripted view, without a display.
#include <array>
#include <string>

#include "platform/secret_store.h"
#include "platform/ui.h"
#include "settings/ftp_settings.h"

namespace tessaly::settings {

inline constexpr const char* kSaveQuestion = "設定を保存しますか？";
// The first line of the message after a save that could not write ftp.txt; the reason follows.
inline constexpr const char* kSaveFailed = "設定を保存できませんでした。";

// The window's five boxes, in focus order. ftpFile has no box of its own.
enum class SettingsBox { Text1, Text2, Text3, Text4, Text5 };
inline constexpr int kSettingsBoxCount = 5;

// What the settings logic needs of its window.
class SettingsView {
 public:
  virtual ~SettingsView() = default;
  // Shows `text` (the file system's bytes, UTF-8 in practice) in `box`. The box may show it
  // changed (invalid bytes replaced, a length limit); BoxText then tells what it holds.
  virtual void SetBoxText(SettingsBox box, const std::string& text) = 0;
  // What `box` holds now, as UTF-8.
  virtual std::string BoxText(SettingsBox box) const = 0;
  // Unloads the window; its close handler shows the main window again.
  virtual void Close() = 0;
};

class SettingsForm {
 public:
  // `appDir` ends in the separator; ftp.txt lies there. `settings` is the program's FtpSettings,
  // which loading refreshes and a save replaces. All references must outlive the form.
  SettingsForm(platform::Env& env, platform::Ui& ui, SettingsView& view,
               const platform::SecretStore& secrets, std::string appDir, FtpSettings& settings);

  // The load handler: gives the boxes their designed texts, then reads ftp.txt by the settings
  // reader's rule into `settings` and into the boxes of the lines the file has. Reports nothing.
  void LoadSettingsForm();

  // The save button: asks kSaveQuestion (Yes/No). On No nothing changes. On Yes removes one
  // trailing "/" from Text4 (in the box too), takes the boxes as typed, works out ftpFile from
  // Text5 and writes ftp.txt; only once it is written do the values replace `settings`, and the
  // view is closed. A failed write shows kSaveFailed and the reason (never the password) with
  // an OK button, and keeps the window open with what was typed.
  void Save();

 private:
  // A box and the bytes it was last given, so that a box the user left alone saves exactly what
  // the file held, even where the box cannot show those bytes as they are.
  struct Box {
    std::string bytes;
    std::string shown;
  };

  void SetBox(SettingsBox box, const std::string& bytes);
  std::string BoxValue(SettingsBox box) const;

  platform::Env& env_;
  platform::Ui& ui_;
  SettingsView& view_;
  const platform::SecretStore& secrets_;
  std::string appDir_;
  FtpSettings& settings_;
  std::array<Box, kSettingsBoxCount> boxes_;
};

}  // namespace tessaly::settings
