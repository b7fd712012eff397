#pragma once
// The real Ui: QMessageBox, QCoreApplication::processEvents, and the freedesktop notification
// service on the session bus.
#include "platform/ui.h"

class QWidget;

namespace tessaly::platform {

class QtUi : public Ui {
 public:
  MsgAnswer Message(const std::string& text, MsgButtons buttons, MsgIcon icon) override;
  void DoEvents() override;
  void Notify(const std::string& summary, const std::string& body) override;
};

}  // namespace tessaly::platform
