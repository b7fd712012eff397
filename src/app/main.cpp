// Tessaly: keeps one compressed backup of the target folders on an FTP server.
#include <QApplication>

#include "app/app_icon.h"
#include "app/form1.h"
#include "ftp/inet.h"
#include "platform/env.h"
#include "platform/qt_ui.h"
#include "platform/secret_store.h"

int main(int argc, char** argv) {
  tessaly::ftp::GlobalInit();  // before any thread starts
  QApplication app(argc, argv);
  app.setApplicationName("Tessaly");
  app.setWindowIcon(tessaly::app::AppIcon());  // every window carries it
  tessaly::platform::QtUi ui;
  tessaly::platform::SecretStore secrets = tessaly::platform::SecretStore::ForCurrentUser(*tessaly::platform::Env::Default());
  tessaly::app::Module1 module1;
  tessaly::app::Form1 form1(*tessaly::platform::Env::Default(), ui, secrets, module1);
  form1.ShowAsStartupWindow();
  return app.exec();
}
