/*
 * Records every message box and picks its answer, and on request lets Qt deliver the events that
 * are pending.
 */
#include "scripted_ui.h"

#include <QCoreApplication>

namespace tessaly::testing {

platform::MsgAnswer ScriptedUi::Message(const std::string& text, platform::MsgButtons buttons,
                                        platform::MsgIcon icon) {
  messages_.push_back({text, buttons, icon});
  // Returns before the queue is touched, so a queued answer waits for the next Yes/No question.
  if (buttons == platform::MsgButtons::Ok) return platform::MsgAnswer::Ok;
  if (answers_.empty()) return platform::MsgAnswer::Yes;
  auto answer = answers_.front();
  answers_.pop_front();
  return answer;
}

void ScriptedUi::DoEvents() {
  ++doEventsCalls_;
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
  if (onDoEvents) onDoEvents();
}

}  // namespace tessaly::testing
