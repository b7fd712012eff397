/*
 * Numbers the file system calls that code makes through an Env and makes chosen ones fail before
 * they reach the target. The overrides of FaultEnv pass through Enter, which records the call and
 * decides whether it fails; the files, folders and replacements opened here come back wrapped in
 * the Fault classes, whose calls join the same numbering. The wrappers hold a plain pointer to the
 * FaultEnv, so they must not outlive it. One mutex guards the record and the failure settings.
 * RunFaultSweep runs the code once to learn its calls, then again for each selected call with a
 * failure set there.
 */
#include "fault_env.h"

#include <cstring>
#include <utility>

#include "platform/path.h"

namespace tessaly::testing {
namespace {

using platform::FileInfo;
using platform::Folder;
using platform::ReadableFile;
using platform::Replacement;
using platform::ScratchFile;
using platform::WritableFile;

// An empty folder gives the bare name, so a relative path stays relative, and a separator is not
// doubled: with / as kSep, "/" and "a" give "/a", while "/x" and "a" give "/x/a".
std::string Joined(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == platform::kSep ? folder + name : folder + platform::kSep + name;
}

// Counts the call `name` on `path`; unless it is to fail, opens the real object with `open` and
// hands it over wrapped in `Fault`.
template <typename Fault, typename Real, typename Open>
Status OpenWrapped(FaultEnv* env, const char* name, const std::string& path, std::unique_ptr<Real>* out, Open open) {
  // A failure set for this call returns before open runs, so nothing is opened or created and *out
  // stays as it was. A call that the real Env then refuses has been counted all the same.
  if (Status s = env->Enter(name, path); !s.ok()) return s;
  std::unique_ptr<Real> real;
  if (Status s = open(&real); !s.ok()) return s;
  *out = std::make_unique<Fault>(env, std::move(real));
  return Status::Ok();
}

// Read and Seek are marked as reads, so they are counted only while CountReads is on. A failure is
// not kept: the next Read reaches the real file again unless it is set to fail too.
class FaultReadableFile final : public ReadableFile {
 public:
  FaultReadableFile(FaultEnv* env, std::unique_ptr<ReadableFile> inner) : env_(env), inner_(std::move(inner)) {}
  Status Read(void* buf, std::size_t capacity, std::size_t* got) override {
    if (Status s = env_->Enter("ReadableFile::Read", path(), true); !s.ok()) return s;
    return inner_->Read(buf, capacity, got);
  }
  Status Seek(std::uint64_t offset) override {
    if (Status s = env_->Enter("ReadableFile::Seek", path(), true); !s.ok()) return s;
    return inner_->Seek(offset);
  }
  std::uint64_t Position() const override { return inner_->Position(); }
  std::uint64_t Size() const override { return inner_->Size(); }
  const FileInfo& Info() const override { return inner_->Info(); }
  const std::string& path() const override { return inner_->path(); }

 private:
  FaultEnv* env_;
  std::unique_ptr<ReadableFile> inner_;
};

// A failure sticks, as it does on the real file: nothing written after it may count.
class FaultWritableFile final : public WritableFile {
 public:
  FaultWritableFile(FaultEnv* env, std::unique_ptr<WritableFile> inner) : env_(env), inner_(std::move(inner)) {}
  Status Append(std::string_view data) override {
    return Step("WritableFile::Append", [&] { return inner_->Append(data); });
  }
  Status Flush() override { return Step("WritableFile::Flush", [&] { return inner_->Flush(); }); }
  Status Sync() override { return Step("WritableFile::Sync", [&] { return inner_->Sync(); }); }
  Status Close() override {
    // After an earlier failure the real file is still closed, but the kept error is returned and
    // this Close takes no number.
    if (!error_.ok()) {
      inner_->Close();
      return error_;
    }
    if (Status s = env_->Enter("WritableFile::Close", path()); !s.ok()) {
      inner_->Close();  // a close that fails still closes
      return error_ = s;
    }
    return inner_->Close();
  }
  const std::string& path() const override { return inner_->path(); }

 private:
  template <typename Call>
  Status Step(const char* name, Call call) {
    // Once an error is kept, later calls return it without taking a number: if Append is call 4
    // and fails, the Flush after it is not call 5. Only failures from Enter are kept here; an
    // error of the real call is just passed on.
    if (!error_.ok()) return error_;
    if (Status s = env_->Enter(name, path()); !s.ok()) return error_ = s;
    return call();
  }

  FaultEnv* env_;
  std::unique_ptr<WritableFile> inner_;
  Status error_;
};

// Append keeps its failure, but ReadAt does not look at error_, so what was written before the
// failure can still be read back.
class FaultScratchFile final : public ScratchFile {
 public:
  FaultScratchFile(FaultEnv* env, std::unique_ptr<ScratchFile> inner, std::string folder)
      : env_(env), inner_(std::move(inner)), folder_(std::move(folder)) {}
  Status Append(std::string_view data) override {
    if (!error_.ok()) return error_;
    if (Status s = env_->Enter("ScratchFile::Append", folder_); !s.ok()) return error_ = s;
    return inner_->Append(data);
  }
  Status ReadAt(std::uint64_t offset, void* buf, std::size_t capacity, std::size_t* got) override {
    if (Status s = env_->Enter("ScratchFile::ReadAt", folder_, true); !s.ok()) return s;
    return inner_->ReadAt(offset, buf, capacity, got);
  }
  std::uint64_t Size() const override { return inner_->Size(); }

 private:
  FaultEnv* env_;
  std::unique_ptr<ScratchFile> inner_;
  std::string folder_;  // where the nameless file lives, for the record
  Status error_;
};

// A failure sticks and a failed Commit commits nothing; the real replacement is dropped at once,
// which removes its temporary file as a real failed Commit does.
class FaultReplacement final : public Replacement {
 public:
  // path_ and temp_ are copies because both must still answer after Commit has dropped inner_.
  // They are read from the member, as the parameter is empty after the move; this needs inner_ to
  // be declared before them.
  FaultReplacement(FaultEnv* env, std::unique_ptr<Replacement> inner)
      : env_(env), inner_(std::move(inner)), path_(inner_->path()), temp_(inner_->temporaryPath()) {}
  Status Append(std::string_view data) override {
    return Step("Replacement::Append", [&] { return inner_->Append(data); });
  }
  Status Flush() override { return Step("Replacement::Flush", [&] { return inner_->Flush(); }); }
  Status Commit() override {
    Status s = Step("Replacement::Commit", [&] { return inner_->Commit(); });
    if (!s.ok() && inner_) inner_.reset();
    return s;
  }
  const std::string& path() const override { return path_; }
  const std::string& temporaryPath() const override { return temp_; }

 private:
  template <typename Call>
  Status Step(const char* name, Call call) {
    if (!error_.ok()) return error_;
    // Reached after the real Commit has failed: error_ holds only failures from Enter, so it is
    // still ok, while inner_ is gone and call() would go through a null pointer.
    if (!inner_) return Status::Error("cannot write " + path_ + ": the replacement failed");
    if (Status s = env_->Enter(name, path_); !s.ok()) return error_ = s;
    return call();
  }

  FaultEnv* env_;
  std::unique_ptr<Replacement> inner_;
  std::string path_, temp_;
  Status error_;
};

// Records a call under the folder's path joined with the entry's name. Subfolders come back
// wrapped too, so work further down the tree stays in the numbering.
class FaultFolder final : public Folder {
 public:
  FaultFolder(FaultEnv* env, std::unique_ptr<Folder> inner) : env_(env), inner_(std::move(inner)) {}
  const std::string& path() const override { return inner_->path(); }

  Status MakeSubfolder(const std::string& name, std::unique_ptr<Folder>* out) override {
    return OpenWrapped<FaultFolder>(env_, "Folder::MakeSubfolder", At(name), out,
                                    [&](std::unique_ptr<Folder>* real) { return inner_->MakeSubfolder(name, real); });
  }
  Status OpenSubfolder(const std::string& name, std::unique_ptr<Folder>* out) override {
    return OpenWrapped<FaultFolder>(env_, "Folder::OpenSubfolder", At(name), out,
                                    [&](std::unique_ptr<Folder>* real) { return inner_->OpenSubfolder(name, real); });
  }
  Status Examine(const std::string& name, FileInfo* info) override {
    if (Status s = Enter("Folder::Examine", name); !s.ok()) return s;
    return inner_->Examine(name, info);
  }
  Status CreateFile(const std::string& name, std::unique_ptr<WritableFile>* out) override {
    return OpenWrapped<FaultWritableFile>(
        env_, "Folder::CreateFile", At(name), out,
        [&](std::unique_ptr<WritableFile>* real) { return inner_->CreateFile(name, real); });
  }
  Status CreateTempFile(const std::string& name, std::string* created, std::unique_ptr<WritableFile>* out) override {
    return OpenWrapped<FaultWritableFile>(env_, "Folder::CreateTempFile", At(name), out,
                                          [&](std::unique_ptr<WritableFile>* real) {
                                            return inner_->CreateTempFile(name, created, real);
                                          });
  }
  Status Rename(const std::string& from, const std::string& to) override {
    if (Status s = Enter("Folder::Rename", from); !s.ok()) return s;
    return inner_->Rename(from, to);
  }
  // Only the source path goes into the record. The wrapper is taken off the destination so that
  // the real folder is given another real one; a folder of a different kind is passed on as it is.
  Status RenameInto(const std::string& from, Folder& destination, const std::string& to) override {
    if (Status s = Enter("Folder::RenameInto", from); !s.ok()) return s;
    // The real folder behind a folder this Env handed out.
    auto* wrapped = dynamic_cast<FaultFolder*>(&destination);
    return inner_->RenameInto(from, wrapped != nullptr ? *wrapped->inner_ : destination, to);
  }
  Status Remove(const std::string& name) override {
    if (Status s = Enter("Folder::Remove", name); !s.ok()) return s;
    return inner_->Remove(name);
  }
  Status MakeLink(const std::string& name, const std::string& target) override {
    if (Status s = Enter("Folder::MakeLink", name); !s.ok()) return s;
    return inner_->MakeLink(name, target);
  }
  Status SetMode(const std::string& name, std::uint32_t mode) override {
    if (Status s = Enter("Folder::SetMode", name); !s.ok()) return s;
    return inner_->SetMode(name, mode);
  }
  Status SetModifiedTime(const std::string& name, std::int64_t seconds) override {
    if (Status s = Enter("Folder::SetModifiedTime", name); !s.ok()) return s;
    return inner_->SetModifiedTime(name, seconds);
  }

 private:
  std::string At(const std::string& name) const { return Joined(path(), name); }
  Status Enter(const char* call, const std::string& name) { return env_->Enter(call, At(name)); }

  FaultEnv* env_;
  std::unique_ptr<Folder> inner_;
};

}  // namespace

std::string Describe(const EnvCall& call) {
  return "failing call " + std::to_string(call.number) + ": " + call.name + " " + call.path;
}

// n counts from 1 over the calls recorded since the last Reset, and 0 turns failures off. Calls
// already made still count: after two calls, n = 3 hits the next one. error is an errno value that
// supplies the words of the message.
void FaultEnv::FailCall(int n, int error, FaultMode mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  failAt_ = n;
  error_ = error;
  mode_ = mode;
}

// Restarts the numbering at 1 and turns the failure off, but leaves the CountReads setting, so a
// later run numbers its calls by the same rule.
void FaultEnv::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
  failed_.clear();
  failAt_ = 0;
}

// Switching this shifts the numbers of calls that come after reads, so a number learned under one
// setting can mean a different call under the other.
void FaultEnv::CountReads(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  countReads_ = on;
}

int FaultEnv::callCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return int(calls_.size());
}

std::vector<EnvCall> FaultEnv::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<EnvCall> FaultEnv::failedCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

// The lock is let go on return, before the real operation runs, so threads do not wait here for
// each other's file work. With several threads the numbers follow the order in which they arrive,
// which can differ from run to run.
Status FaultEnv::Enter(const char* name, const std::string& path, bool isRead) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An uncounted read leaves before a number is given, so it cannot fail, not even in sticky mode
  // after the failing call.
  if (isRead && !countReads_) return Status::Ok();
  const int number = int(calls_.size()) + 1;
  calls_.push_back({number, name, path});
  // With failAt_ at 3, kSticky fails calls 3, 4, 5 and on, and any other mode fails call 3 alone.
  const bool fails = failAt_ > 0 && (number == failAt_ || (mode_ == FaultMode::kSticky && number > failAt_));
  if (!fails) return Status::Ok();
  failed_.push_back(calls_.back());
  return Status::Error(path + ": " + std::strerror(error_));
}

std::optional<std::string> FaultEnv::FindNormalFile(const std::string& path) {
  // There is no Status to carry the failure, so it looks like a file that was not found.
  if (!Enter("Env::FindNormalFile", path).ok()) return std::nullopt;
  return EnvWrapper::FindNormalFile(path);
}

bool FaultEnv::AnythingExists(const std::string& path) {
  return Enter("Env::AnythingExists", path).ok() && EnvWrapper::AnythingExists(path);
}

Status FaultEnv::Examine(const std::string& path, bool followLinks, FileInfo* info) {
  if (Status s = Enter("Env::Examine", path); !s.ok()) return s;
  return EnvWrapper::Examine(path, followLinks, info);
}

// Only a goes into the record, and a failure reads as two different files.
bool FaultEnv::SameFile(const std::string& a, const std::string& b) {
  return Enter("Env::SameFile", a).ok() && EnvWrapper::SameFile(a, b);
}

Status FaultEnv::ReadWholeFile(const std::string& path, std::string* bytes) {
  // Not marked as a read, so it takes a number even while CountReads is off.
  if (Status s = Enter("Env::ReadWholeFile", path); !s.ok()) return s;
  return EnvWrapper::ReadWholeFile(path, bytes);
}

Status FaultEnv::DeleteFile(const std::string& path) {
  if (Status s = Enter("Env::DeleteFile", path); !s.ok()) return s;
  return EnvWrapper::DeleteFile(path);
}

Status FaultEnv::MakeSureDirectoryPathExists(const std::string& path) {
  if (Status s = Enter("Env::MakeSureDirectoryPathExists", path); !s.ok()) return s;
  return EnvWrapper::MakeSureDirectoryPathExists(path);
}

Status FaultEnv::ListSubfolders(const std::string& folder, std::vector<std::string>* names) {
  if (Status s = Enter("Env::ListSubfolders", folder); !s.ok()) {
    // The caller's list may hold names from an earlier listing, which must not pass for results of
    // this one.
    names->clear();
    return s;
  }
  return EnvWrapper::ListSubfolders(folder, names);
}

Status FaultEnv::ListFiles(const std::string& folder, std::vector<platform::FileEntry>* files,
                           std::vector<platform::UnexaminedEntry>* unexamined) {
  if (Status s = Enter("Env::ListFiles", folder); !s.ok()) {
    files->clear();
    unexamined->clear();
    return s;
  }
  return EnvWrapper::ListFiles(folder, files, unexamined);
}

Status FaultEnv::ListEntries(const std::string& folder, std::vector<platform::FolderEntry>* entries) {
  if (Status s = Enter("Env::ListEntries", folder); !s.ok()) {
    entries->clear();
    return s;
  }
  return EnvWrapper::ListEntries(folder, entries);
}

Status FaultEnv::OpenFolder(const std::string& path, std::unique_ptr<Folder>* out) {
  return OpenWrapped<FaultFolder>(this, "Env::OpenFolder", path, out,
                                  [&](std::unique_ptr<Folder>* real) { return EnvWrapper::OpenFolder(path, real); });
}

Status FaultEnv::NewReadableFile(const std::string& path, std::unique_ptr<ReadableFile>* out) {
  return OpenWrapped<FaultReadableFile>(
      this, "Env::NewReadableFile", path, out,
      [&](std::unique_ptr<ReadableFile>* real) { return EnvWrapper::NewReadableFile(path, real); });
}

Status FaultEnv::NewAppendableFile(const std::string& path, std::unique_ptr<WritableFile>* out) {
  return OpenWrapped<FaultWritableFile>(
      this, "Env::NewAppendableFile", path, out,
      [&](std::unique_ptr<WritableFile>* real) { return EnvWrapper::NewAppendableFile(path, real); });
}

// Does not go through OpenWrapped, because the wrapper also needs the folder to record its calls
// under.
Status FaultEnv::NewScratchFile(std::unique_ptr<ScratchFile>* out) {
  const std::string folder = TempFolder();
  if (Status s = Enter("Env::NewScratchFile", folder); !s.ok()) return s;
  std::unique_ptr<ScratchFile> real;
  if (Status s = EnvWrapper::NewScratchFile(&real); !s.ok()) return s;
  *out = std::make_unique<FaultScratchFile>(this, std::move(real), folder);
  return Status::Ok();
}

Status FaultEnv::NewReplacement(const std::string& path, std::unique_ptr<Replacement>* out) {
  return OpenWrapped<FaultReplacement>(this, "Env::NewReplacement", path, out, [&](std::unique_ptr<Replacement>* real) {
    return EnvWrapper::NewReplacement(path, real);
  });
}

int FaultEnv::RemoveLeftoversBeside(const std::string& path, std::int64_t olderThan) {
  // The count cannot tell a failure from having found nothing to remove: both give 0.
  if (!Enter("Env::RemoveLeftoversBeside", path).ok()) return 0;
  return EnvWrapper::RemoveLeftoversBeside(path, olderThan);
}

int FaultEnv::RemoveTempFiles(const std::string& folder, const std::string& prefix, std::int64_t olderThan) {
  if (!Enter("Env::RemoveTempFiles", folder).ok()) return 0;
  return EnvWrapper::RemoveTempFiles(folder, prefix, olderThan);
}

// The lock is handed over unwrapped, so releasing it is not counted.
Status FaultEnv::LockFile(const std::string& path, std::unique_ptr<platform::FileLock>* out) {
  if (Status s = Enter("Env::LockFile", path); !s.ok()) return s;
  return EnvWrapper::LockFile(path, out);
}

Status FaultEnv::NewTempFile(const std::string& folder, const std::string& prefix, std::string* path,
                             std::unique_ptr<WritableFile>* file) {
  if (Status s = Enter("Env::NewTempFile", folder); !s.ok()) return s;
  std::unique_ptr<WritableFile> real;
  // A null file means that the caller wants only the path; the null is passed on to the target and
  // nothing is wrapped.
  if (Status s = EnvWrapper::NewTempFile(folder, prefix, path, file ? &real : nullptr); !s.ok()) return s;
  if (file) *file = std::make_unique<FaultWritableFile>(this, std::move(real));
  return Status::Ok();
}

Status FaultEnv::SetModifiedTime(const std::string& path, std::int64_t seconds) {
  if (Status s = Enter("Env::SetModifiedTime", path); !s.ok()) return s;
  return EnvWrapper::SetModifiedTime(path, seconds);
}

// If the first run makes 12 calls and select takes 3 of them, run is called 4 times and 12 is
// returned. Up to the failure, run must make the same calls in the same order each time, or the
// number would hit another call than the one given to check. setup, when set, goes before each
// run, so it is the place to restore the starting state.
int RunFaultSweep(const FaultSweep& sweep, platform::Env* target) {
  FaultEnv env(target);
  if (sweep.setup) sweep.setup();
  sweep.run(env);
  // A copy, as Reset below empties the list inside env.
  const std::vector<EnvCall> clean = env.calls();
  for (const EnvCall& call : clean) {
    if (sweep.select && !sweep.select(clean, call)) continue;
    if (sweep.setup) sweep.setup();
    // Reset must come before FailCall: it puts failAt_ back to 0, so the other way round no call
    // would fail.
    env.Reset();
    env.FailCall(call.number, sweep.error, sweep.mode);
    sweep.run(env);
    // env still holds the calls and failures of this run, so check can compare them with the call
    // that was meant to fail.
    sweep.check(call, env);
  }
  return int(clean.size());
}

}  // namespace tessaly::testing
