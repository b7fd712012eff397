#pragma once
// What a caller gives one archiver call besides its command line. Unlha's shape has no room for
// more than a short text, so a caller registers a CallContext under the window handle it passes
// (as an archiver library ties per-caller state to the caller's window) for as long as the call
// runs: the Env the call works through, a cancel flag, progress counters, the entries the call
// had to leave out (any number, with their reasons), and whether "u" makes a new archive instead
// of adding to the old one.
//
// The Env of an Unlha call: the one in the CallContext registered for its window; failing that,
// the one a ScopedUnlhaEnv registered (a caller that passes no context, a test); failing that
// the call fails ("no Env registered"). The archiver never reaches for the platform's own Env
// itself: only a program's main() hands it over.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace tessaly::platform {
class Env;
}

namespace tessaly::archiver {

// An entry of the list that the archive does not hold, and the system's reason.
struct SkippedEntry {
  std::string path;
  std::string reason;
};

struct CallContext {
  // The Env every file of the call is reached through; null: the one ScopedUnlhaEnv registered.
  // Must outlive the call.
  platform::Env* env = nullptr;
  // Set by the caller, from any thread, to stop a build or an extraction: the archiver checks it
  // between members and inside each member, removes what it wrote of the member at hand and
  // fails with "cancelled" (an extraction keeps the members it finished). Null: never.
  const std::atomic<bool>* cancel = nullptr;
  // True: "u" builds a new archive that replaces whatever stands at the archive path only when
  // complete; the old archive is neither read nor kept. False: its members are kept (update).
  bool replaceArchive = false;
  // Kept by the archiver while "u" or "x" runs, readable from any thread. "u": the total size of
  // the files to pack (known once the list has been examined) and the bytes of them read so far.
  // "x": the sum of the original sizes of the members to write (known once the headers have been
  // read, before the first byte is written; totalKnown is set then) and the bytes written so far.
  // bytesRead never decreases and never passes bytesTotal; it equals bytesTotal when the call
  // succeeds.
  std::atomic<std::uint64_t> bytesRead{0};
  std::atomic<std::uint64_t> bytesTotal{0};
  std::atomic<bool> totalKnown{false};  // "x" only: bytesTotal is final, even when it is 0
  // Filled by "u" before the call returns, whether it succeeded or not: the entries left out
  // because they could not be examined, opened or read (or vanished); read it only after the
  // call has returned.
  std::vector<SkippedEntry> skipped;

  bool cancelled() const { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }
};

// Ties `context` to `window` for every call made with that handle while this object lives.
// One registration per handle at a time; a second one for the same handle replaces the first
// until it goes.
class ScopedCallContext {
 public:
  ScopedCallContext(std::uintptr_t window, CallContext* context);
  ~ScopedCallContext();
  ScopedCallContext(const ScopedCallContext&) = delete;
  ScopedCallContext& operator=(const ScopedCallContext&) = delete;

 private:
  std::uintptr_t window_;
  CallContext* previous_;
};

// The context registered for `window`, or null.
CallContext* ContextFor(std::uintptr_t window);

// Makes `env` the Env of the Unlha calls that bring none in a CallContext, for as long as this
// object lives. Registrations nest: the newest one that is still alive counts.
class ScopedUnlhaEnv {
 public:
  explicit ScopedUnlhaEnv(platform::Env& env);
  ~ScopedUnlhaEnv();
  ScopedUnlhaEnv(const ScopedUnlhaEnv&) = delete;
  ScopedUnlhaEnv& operator=(const ScopedUnlhaEnv&) = delete;

 private:
  platform::Env* env_;
};

// The Env of a call under `context` (may be null): its own, else the newest ScopedUnlhaEnv's,
// else null.
platform::Env* EnvFor(const CallContext* context);

}  // namespace tessaly::archiver
