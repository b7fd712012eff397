#include "platform/qt_ui.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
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

void QtUi::Notify(const std::string& summary, const std::string& body) {
  // org.freedesktop.Notifications.Notify(app_name, replaces_id, app_icon, summary, body,
  // actions, hints, expire_timeout). The call waits for the bus briefly so that it is sent
  // before the program ends; no bus or no service is an error reply, and is ignored.
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(
      "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify");
  call << QString::fromUtf8(kAppTitle) << uint(0) << QString("document-save")
       << QString::fromUtf8(summary.data(), qsizetype(summary.size()))
       << QString::fromUtf8(body.data(), qsizetype(body.size())) << QStringList() << QVariantMap() << int(-1);
  constexpr int kWaitMs = 1000;
  bus.call(call, QDBus::Block, kWaitMs);
}

}  // namespace tessaly::platform
