#pragma once
// Helpers for the bridge's tests: a private temporary folder, an archiver wrapper that records
// what the archiver receives, independent LHA tools run from the shell, and a writer of small
// hand-made archives whose member names and checksums the test chooses.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lzh/lzh_bridge.h"
#include "platform/env.h"

namespace tessaly::lzh::testing {

// The platform's own Env, which the tests work through unless they fail calls on purpose.
inline platform::Env& RealEnv() { return *platform::Env::Default(); }

// Points TMPDIR (the system's temporary folder for this process) at `folder` while it lives.
class ScopedTempFolder {
 public:
  explicit ScopedTempFolder(const std::string& folder);
  ~ScopedTempFolder();
  ScopedTempFolder(const ScopedTempFolder&) = delete;
  ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

// What one archiver call received, and what the temporary folder held at that moment.
struct ArchiverCall {
  std::uintptr_t window = 0;
  std::string commandLine;
  unsigned long outputSize = 0;
  bool outputAllNul = false;
  std::map<std::string, std::string> tempFiles;  // name -> bytes
};

// Records every call, runs `during` (if set), then answers `answer` after writing `output`
// into the buffer, or, when made by Forwarding(), hands the call to the real archiver.
class RecordingArchiver {
 public:
  explicit RecordingArchiver(int answer, std::string output = "")
      : answer_(answer), output_(std::move(output)) {}
  static RecordingArchiver Forwarding();

  ArchiverFn Fn();
  const std::vector<ArchiverCall>& calls() const { return calls_; }
  std::function<void()> during;

 private:
  bool forward_ = false;
  int answer_ = 0;
  std::string output_;
  std::vector<ArchiverCall> calls_;
};

// The names (not paths) of the entries directly in `folder`, sorted.
std::vector<std::string> EntriesIn(const std::string& folder);
// The paths, relative to `folder`, of every regular file below it, sorted.
std::vector<std::string> FilesBelow(const std::string& folder);

// Text-like data that compresses well, different for each seed.
std::string SampleText(std::size_t size, unsigned seed);

// `text` in single quotes for the shell.
std::string ShellQuote(const std::string& text);
// Runs `command` through the shell; returns its exit status and puts stdout and stderr in
// `output`.
int RunShell(const std::string& command, std::string* output);

// A level-0 archive of stored (-lh0-) members. `name` is written as it stands, so a test can
// give a member "../x" or "/x"; with badCrc the member's recorded CRC is wrong.
struct StoredMember {
  std::string name;
  std::string data;
  bool badCrc = false;
};
std::string StoredArchive(const std::vector<StoredMember>& members);

}  // namespace tessaly::lzh::testing
