#pragma once
// The settings window: five boxes for the FTP settings and the archive path, and a save
// button. The decisions (what loading shows, what the save asks, stores and writes) are
// SettingsForm's; this window builds the controls and shows what it is told.
// Every close (close box or save) unloads the window and emits closed().
#include <QWidget>
#include <array>
#include <string>

#include "platform/secret_store.h"
#include "platform/ui.h"
#include "settings/ftp_settings.h"
#include "settings/settings_form.h"

class QLineEdit;
class QPushButton;

namespace tessaly::settings {

class Form2 : public QWidget, private SettingsView {
  Q_OBJECT
 public:
  // A top-level window with WA_DeleteOnClose. Loading reads ftp.txt into `settings` (the
  // settings reader's rule) and into the boxes. `ui`, `secrets` and `settings` must outlive it.
  Form2(platform::Env& env, platform::Ui& ui, const platform::SecretStore& secrets, const std::string& appDir,
        FtpSettings& settings, QWidget* parent = nullptr);

 signals:
  void closed();  // every close, by the close box or by the save

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  QLineEdit* Edit(SettingsBox box) const { return boxes_[size_t(box)]; }
  // SettingsView
  void SetBoxText(SettingsBox box, const std::string& text) override;
  std::string BoxText(SettingsBox box) const override;
  void Close() override;

  std::array<QLineEdit*, kSettingsBoxCount> boxes_{};
  QPushButton* command1_ = nullptr;
  SettingsForm form_;
};

}  // namespace tessaly::settings
