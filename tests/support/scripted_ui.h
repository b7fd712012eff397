#pragma once
// A Ui for tests: records every message box and answers it from a queue of answers given in
// advance (Yes when the queue is empty, as the default button would). DoEvents runs Qt's
// event loop once when a QCoreApplication exists, so windows under test stay alive.
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui.h"

namespace tessaly::testing {

struct ShownMessage {
  std::string text;
  platform::MsgButtons buttons;
  platform::MsgIcon icon;
};

class ScriptedUi : public platform::Ui {
 public:
  platform::MsgAnswer Message(const std::string& text, platform::MsgButtons buttons,
                              platform::MsgIcon icon) override;
  void DoEvents() override;
  void Notify(const std::string& summary, const std::string& body) override {
    notifications_.push_back({summary, body});
  }

  void AnswerNext(platform::MsgAnswer answer) { answers_.push_back(answer); }
  const std::vector<ShownMessage>& messages() const { return messages_; }
  int doEventsCalls() const { return doEventsCalls_; }
  struct Notification {
    std::string summary, body;
  };
  const std::vector<Notification>& notifications() const { return notifications_; }
  void Clear() { messages_.clear(); answers_.clear(); }
  // Runs on every DoEvents call (after Qt's event loop), e.g. to act in the middle of a run.
  std::function<void()> onDoEvents;

 private:
  std::deque<platform::MsgAnswer> answers_;
  std::vector<ShownMessage> messages_;
  std::vector<Notification> notifications_;
  int doEventsCalls_ = 0;
};

}  // namespace tessaly::testing
