#pragma once
// The real Ui: QMessageBox and QCoreApplication::processEvents.
#include "platform/ui.h"

class QWidget;

namespace tessaly::platform {

class QtUi : public Ui {
 public:
  MsgAnswer Message(const std::string& text, MsgButtons buttons, MsgIcon icon) override;
  void DoEvents() override;
};

}  // namespace tessaly::platform
