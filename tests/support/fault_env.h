#pragma once
// FaultEnv: an Env over a real one that counts every call that touches a path — and every
// write, flush, sync, close, commit and folder step on the files, replacements and folders it
// hands out — and makes the chosen one fail with the system's reason for an errno, either once
// or, like a disk that has filled up, from that call on. A failed call does nothing: the real
// call is not made. RunFaultSweep fails each call of a scenario in turn.
//
// Not counted (they cannot fail): TempFolder, ApplicationFolder, HomeFolder, CurrentFolder,
// ShortPathName, Umask, NowSeconds, SleepForMilliseconds, and path()/Size()/Position()/Info() on
// open files. Reads on open files count only after CountReads(true). Calls made on several threads are counted in
// the order they arrive; sweep scenarios that should repeat exactly run on one thread.
#include <cerrno>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "env_wrapper.h"

namespace tessaly::testing {

// One counted call: its number (from 1), its name ("Env::ReadWholeFile",
// "Replacement::Commit", "Folder::Rename", ...) and the path it touched.
struct EnvCall {
  int number = 0;
  std::string name;
  std::string path;
};

// "failing call 17: Replacement::Commit /x/ftp.txt", for a test's trace.
std::string Describe(const EnvCall& call);

enum class FaultMode {
  kOnce,    // only the chosen call fails
  kSticky,  // the chosen call and every later one fail
};

class FaultEnv : public EnvWrapper {
 public:
  // `target` must outlive this Env, and this Env every object it hands out.
  explicit FaultEnv(platform::Env* target = platform::Env::Default()) : EnvWrapper(target) {}

  // Counted call number `n` (counting since the last Reset, from 1) fails with the reason
  // "<path>: <strerror(error)>"; with kSticky every later counted call fails the same way.
  // n = 0 fails nothing.
  void FailCall(int n, int error = ENOSPC, FaultMode mode = FaultMode::kOnce);
  // Forgets the counted calls and the planned failure.
  void Reset();
  // Whether ReadableFile::Read/Seek and ScratchFile::ReadAt are counted (off at first).
  void CountReads(bool on);

  int callCount() const;
  std::vector<EnvCall> calls() const;
  // The calls that were made to fail, in order.
  std::vector<EnvCall> failedCalls() const;

  // Counts the call `name` on `path`; returns the failure it must give instead of being made,
  // or ok. Reads pass `isRead` and are neither counted nor failed unless CountReads(true).
  // For the objects this Env hands out.
  Status Enter(const char* name, const std::string& path, bool isRead = false);

  std::optional<std::string> FindNormalFile(const std::string& path) override;
  bool AnythingExists(const std::string& path) override;
  Status Examine(const std::string& path, bool followLinks, platform::FileInfo* info) override;
  bool SameFile(const std::string& a, const std::string& b) override;
  Status ReadWholeFile(const std::string& path, std::string* bytes) override;
  Status DeleteFile(const std::string& path) override;
  Status MakeSureDirectoryPathExists(const std::string& path) override;
  Status ListSubfolders(const std::string& folder, std::vector<std::string>* names) override;
  Status ListFiles(const std::string& folder, std::vector<platform::FileEntry>* files,
                   std::vector<platform::UnexaminedEntry>* unexamined) override;
  Status ListEntries(const std::string& folder, std::vector<platform::FolderEntry>* entries) override;
  Status OpenFolder(const std::string& path, std::unique_ptr<platform::Folder>* out) override;
  Status NewReadableFile(const std::string& path, std::unique_ptr<platform::ReadableFile>* out) override;
  Status NewAppendableFile(const std::string& path, std::unique_ptr<platform::WritableFile>* out) override;
  Status NewScratchFile(std::unique_ptr<platform::ScratchFile>* out) override;
  Status NewReplacement(const std::string& path, std::unique_ptr<platform::Replacement>* out) override;
  int RemoveLeftoversBeside(const std::string& path, std::int64_t olderThan) override;
  int RemoveTempFiles(const std::string& folder, const std::string& prefix, std::int64_t olderThan) override;
  Status LockFile(const std::string& path, std::unique_ptr<platform::FileLock>* out) override;
  Status NewTempFile(const std::string& folder, const std::string& prefix, std::string* path,
                     std::unique_ptr<platform::WritableFile>* file) override;
  Status SetModifiedTime(const std::string& path, std::int64_t seconds) override;

 private:
  mutable std::mutex mutex_;
  std::vector<EnvCall> calls_;
  std::vector<EnvCall> failed_;
  int failAt_ = 0;
  int error_ = ENOSPC;
  FaultMode mode_ = FaultMode::kOnce;
  bool countReads_ = false;
};

// A scenario to run with each of its calls failing in turn.
struct FaultSweep {
  std::function<void()> setup;           // before every run: a fresh state (not counted); optional
  std::function<void(FaultEnv& env)> run;  // the scenario, making its calls through `env`
  // After each run in which call `failed` (as the clean run numbered and named it) was made to
  // fail; `env` tells what failed in this run.
  std::function<void(const EnvCall& failed, FaultEnv& env)> check;
  int error = ENOSPC;
  FaultMode mode = FaultMode::kOnce;
  // The calls of the clean run to fail, each in its own run; all when empty.
  std::function<bool(const std::vector<EnvCall>& clean, const EnvCall& call)> select = {};
};

// Runs setup and run once with nothing failing to count the calls, then for N = 1..count runs
// setup and run with call N failing (those `select` accepts), calling check after each. Returns
// the count of the clean run's calls (0 means the scenario made no counted call, which a test
// should treat as its own mistake).
int RunFaultSweep(const FaultSweep& sweep, platform::Env* target = platform::Env::Default());

}  // namespace tessaly::testing
