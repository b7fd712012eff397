#pragma once
// The settings window: five boxes for the FTP settings and the archive path, and a save
// button that asks, stores the values in `settings` and ftp.txt, and closes the window.
// Every close (close box or save) unloads the window and emits closed().
#include <QWidget>
#include <array>
#include <string>

#include "platform/secret_store.h"
#include "platform/ui.h"
#include "settings/ftp_settings.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace tessaly::settings {

inline constexpr const char* kSaveQuestion = "設定を保存しますか？";

class Form2 : public QWidget {
  Q_OBJECT
 public:
  // A top-level window with WA_DeleteOnClose. Loading reads ftp.txt into `settings` (the
  // settings reader's rule) and into the boxes. `ui`, `secrets` and `settings` must outlive it.
  Form2(platform::Ui& ui, const platform::SecretStore& secrets, const std::string& appDir,
        FtpSettings& settings, QWidget* parent = nullptr);

 signals:
  void closed();  // every close, by the close box or by the save

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // A box and the bytes it was last given, so that a box the user left alone saves exactly
  // what the file held, even where the bytes are not valid UTF-8.
  struct Box {
    QLineEdit* edit = nullptr;
    std::string bytes;
    QString shown;
  };
  enum BoxIndex { kServer, kUser, kPassword, kFolder, kPath, kBoxCount };

  void BuildControls();
  void LoadSettingsForm();
  void Save();
  void SetBox(BoxIndex index, const std::string& bytes);
  std::string BoxValue(BoxIndex index) const;

  platform::Ui& ui_;
  const platform::SecretStore& secrets_;
  std::string appDir_;
  FtpSettings& settings_;
  std::array<Box, kBoxCount> boxes_;
  QPushButton* command1_ = nullptr;
};

}  // namespace tessaly::settings
