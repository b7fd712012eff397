/*
 * Passes each overridden Env call to one stored pointer, with the arguments, the out-parameters
 * and the result untouched, and keeps no state beyond that pointer. A subclass replaces single
 * calls and reaches the wrapped behaviour through target(). The replacement works only for calls
 * made on the wrapper: when the target calls one of its own methods, dispatch starts at the target
 * and does not come back here. An Env method without an override here runs as Env defines it, on
 * the wrapper.
 */
#pragma once
// An Env that forwards every call to a target Env, so that a caller (or a test) overrides only
// the calls that must behave differently (leveldb's EnvWrapper). The objects it hands out are the
// target's own.
#include "platform/env.h"

namespace tessaly::platform {

// For example, a subclass whose NowSeconds returns 1000 gives that time to callers holding the
// wrapper, while a target asking itself for the time still gets its own answer.
class EnvWrapper : public Env {
 public:
  // `target` must outlive the wrapper.
  explicit EnvWrapper(Env* target) : target_(target) {}
  // An override that wants the wrapped behaviour as well must call through this pointer; calling
  // its own method by name would dispatch back to the override and recurse without end.
  Env* target() const { return target_; }

  std::optional<std::string> FindNormalFile(const std::string& path) override { return target_->FindNormalFile(path); }
  bool AnythingExists(const std::string& path) override { return target_->AnythingExists(path); }
  Status Examine(const std::string& path, bool followLinks, FileInfo* info) override {
    return target_->Examine(path, followLinks, info);
  }
  bool SameFile(const std::string& a, const std::string& b) override { return target_->SameFile(a, b); }
  Status ReadWholeFile(const std::string& path, std::string* bytes) override {
    return target_->ReadWholeFile(path, bytes);
  }
  Status DeleteFile(const std::string& path) override { return target_->DeleteFile(path); }
  Status MakeSureDirectoryPathExists(const std::string& path) override {
    return target_->MakeSureDirectoryPathExists(path);
  }
  Status ListSubfolders(const std::string& folder, std::vector<std::string>* names) override {
    return target_->ListSubfolders(folder, names);
  }
  Status ListFiles(const std::string& folder, std::vector<FileEntry>* files,
                   std::vector<UnexaminedEntry>* unexamined) override {
    return target_->ListFiles(folder, files, unexamined);
  }
  Status ListEntries(const std::string& folder, std::vector<FolderEntry>* entries) override {
    return target_->ListEntries(folder, entries);
  }
  // Work done through the returned Folder goes to the target's object, so a subclass's override of
  // DeleteFile, say, is not consulted for it.
  Status OpenFolder(const std::string& path, std::unique_ptr<Folder>* out) override {
    return target_->OpenFolder(path, out);
  }
  Status NewReadableFile(const std::string& path, std::unique_ptr<ReadableFile>* out) override {
    return target_->NewReadableFile(path, out);
  }
  Status NewAppendableFile(const std::string& path, std::unique_ptr<WritableFile>* out) override {
    return target_->NewAppendableFile(path, out);
  }
  Status NewScratchFile(std::unique_ptr<ScratchFile>* out) override { return target_->NewScratchFile(out); }
  Status NewReplacement(const std::string& path, std::unique_ptr<Replacement>* out) override {
    return target_->NewReplacement(path, out);
  }
  int RemoveLeftoversBeside(const std::string& path, std::int64_t olderThan) override {
    return target_->RemoveLeftoversBeside(path, olderThan);
  }
  int RemoveTempFiles(const std::string& folder, const std::string& prefix, std::int64_t olderThan) override {
    return target_->RemoveTempFiles(folder, prefix, olderThan);
  }
  Status LockFile(const std::string& path, std::unique_ptr<FileLock>* out) override {
    return target_->LockFile(path, out);
  }
  std::string TempFolder() override { return target_->TempFolder(); }
  // `file` may be null: MakeTempFile in fs.cpp passes nullptr when it wants only the path, so an
  // override must check before storing a file there.
  Status NewTempFile(const std::string& folder, const std::string& prefix, std::string* path,
                     std::unique_ptr<WritableFile>* file) override {
    return target_->NewTempFile(folder, prefix, path, file);
  }
  std::string ApplicationFolder() override { return target_->ApplicationFolder(); }
  std::string HomeFolder() override { return target_->HomeFolder(); }
  std::string CurrentFolder() override { return target_->CurrentFolder(); }
  std::string ShortPathName(const std::string& path) override { return target_->ShortPathName(path); }
  Status SetModifiedTime(const std::string& path, std::int64_t seconds) override {
    return target_->SetModifiedTime(path, seconds);
  }
  std::uint32_t Umask() override { return target_->Umask(); }
  std::int64_t NowSeconds() override { return target_->NowSeconds(); }
  void SleepForMilliseconds(int ms) override { target_->SleepForMilliseconds(ms); }

 private:
  // Borrowed, not owned, and set only by the constructor. The forwarders dereference it without a
  // check, so it must not be null.
  Env* target_;
};

}  // namespace tessaly::platform
