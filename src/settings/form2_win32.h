#pragma once
// The settings window on Win32: five boxes for the FTP settings and the archive path, and a save
// button, placed in twips as designed and converted with the window's DPI. The decisions (what
// loading shows, what the save asks, stores and writes) are SettingsForm's; this window builds
// the controls, hands it the load and the click, and shows what it is told.
#include <array>
#include <functional>
#include <string>

#include "platform/env.h"
#include "platform/secret_store.h"
#include "platform/ui.h"
#include "platform/ui_win32_window.h"
#include "settings/ftp_settings.h"
#include "settings/settings_form.h"

namespace tessaly::settings {

class Form2Win32 : public platform::Win32Window, private SettingsView {
 public:
  // Creates the window hidden and centred on the screen, then loads it: ftp.txt is read into
  // `settings` and into the boxes (the settings reader's rule). `onClosed` runs at every close,
  // by the close box or by the save, while the window is still there; the window is destroyed
  // right after it (the object stays, and must not be deleted from within `onClosed`).
  // `ui`, `secrets` and `settings` must outlive the object.
  Form2Win32(platform::Env& env, platform::Ui& ui, const platform::SecretStore& secrets, const std::string& appDir,
             FtpSettings& settings, std::function<void()> onClosed = {});
  ~Form2Win32() override;

  // Show() (the base's) puts the focus in Text1 the first time, else where it was.

 private:
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void DpiChanged(const RECT& suggested) override;
  void BuildControls();
  // The window's font, and a narrower one for each caption too wide for its box.
  void MakeFonts();
  void DeleteFonts();
  // The outer size of the designed client area at the window's DPI.
  SIZE DesignedOuterSize() const;
  HWND Box(SettingsBox box) const { return boxes_[std::size_t(box)]; }
  // SettingsView
  void SetBoxText(SettingsBox box, const std::string& text) override;
  std::string BoxText(SettingsBox box) const override;
  void Close() override { Win32Window::Close(); }

  std::array<HWND, kSettingsBoxCount> boxes_{};
  std::array<HWND, kSettingsBoxCount> labels_{};
  HWND command1_ = nullptr;
  HFONT font_ = nullptr;
  std::array<HFONT, kSettingsBoxCount> labelFonts_{};
  SettingsForm form_;
};

}  // namespace tessaly::settings
