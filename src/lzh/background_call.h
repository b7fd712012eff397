#pragma once
// Running an archiver call on a worker thread while the caller's thread keeps its windows alive
// and hands the archiver's progress counters to a callback. Shared by the packing and the
// unpacking; not part of the bridge's interface.
#include <cstdint>
#include <functional>
#include <limits>

#include "archiver/call_context.h"
#include "platform/ui.h"

namespace tessaly::lzh::internal {

using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Hands the counters of `context` to `progress` (may be empty) whenever they changed: done never
// decreases and never passes total. With `waitForTotal` nothing is reported until the archiver
// has set context.totalKnown (so a total of 0 means nothing to write, not "not known yet").
class ProgressReporter {
 public:
  ProgressReporter(const archiver::CallContext& context, const ProgressFn& progress, bool waitForTotal)
      : context_(context), progress_(progress), waitForTotal_(waitForTotal) {}
  void Report();

 private:
  static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
  const archiver::CallContext& context_;
  const ProgressFn& progress_;
  const bool waitForTotal_;
  std::uint64_t lastDone_ = kNone, lastTotal_ = kNone;
};

// Runs `work` on a worker thread; meanwhile the caller's thread calls ui.DoEvents(),
// progress.Report() and `tick` (when given) every 50 ms, and progress.Report() once more when
// `work` has returned. Returns what `work` returned.
bool RunWhileProcessingEvents(platform::Ui& ui, const std::function<bool()>& work, ProgressReporter& progress,
                              const std::function<void()>& tick = nullptr);

}  // namespace tessaly::lzh::internal
