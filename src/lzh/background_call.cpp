/*
 * Runs a blocking job on another thread while the caller's thread handles window events and passes
 * on progress between waits of up to 50 milliseconds.
 */
#include "lzh/background_call.h"

#include <algorithm>
#include <chrono>
#include <future>

namespace tessaly::lzh::internal {
namespace {

// How long the caller's thread waits for the archiver before it processes window events again.
constexpr std::chrono::milliseconds kPumpInterval{50};

}  // namespace

void ProgressReporter::Report() {
  if (!progress_) return;
  if (waitForTotal_ && !context_.totalKnown.load()) return;
  const std::uint64_t total = context_.bytesTotal.load();
  // Never falls below the last report: after 40 of 100, a count of 30 stays 40 and is not sent
  // again.
  const std::uint64_t done = std::max(lastDone_ == kNone ? 0 : lastDone_, std::min(context_.bytesRead.load(), total));
  if (done == lastDone_ && total == lastTotal_) return;
  lastDone_ = done;
  lastTotal_ = total;
  progress_(done, total);
}

bool RunWhileProcessingEvents(platform::Ui& ui, const std::function<bool()>& work, ProgressReporter& progress,
                              const std::function<void()>& tick) {
  // launch::async is required: a deferred task would never become ready and the loop would not
  // end.
  std::future<bool> result = std::async(std::launch::async, work);
  while (result.wait_for(kPumpInterval) != std::future_status::ready) {
    ui.DoEvents();
    progress.Report();
    if (tick) tick();
  }
  const bool answer = result.get();
  // Sends what was counted since the last round.
  progress.Report();
  return answer;
}

}  // namespace tessaly::lzh::internal
