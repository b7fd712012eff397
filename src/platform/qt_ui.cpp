#include "platform/qt_ui.h"

#include <QApplication>
#include <QMessageBox>

namespace tessaly::platform {

MsgAnswer QtUi::Message(const std::string& text, MsgButtons buttons, MsgIcon icon) {
  QMessageBox box(icon == MsgIcon::Question ? QMessageBox::Question : QMessageBox::NoIcon,
                  QString::fromUtf8(kAppTitle), QString::fromUtf8(text.data(), qsizetype(text.size())),
                  QMessageBox::NoButton, QApplication::activeWindow());
  if (buttons == MsgButtons::YesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes ? MsgAnswer::Yes : MsgAnswer::No;
  }
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
  return MsgAnswer::Ok;
}

void QtUi::DoEvents() { QCoreApplication::processEvents(); }

}  // namespace tessaly::platform
