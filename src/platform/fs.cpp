// The free functions of fs.h that forward to Env::Default(), the same on every platform.
#include "platform/fs.h"

namespace tessaly::platform {

std::optional<std::string> FindNormalFile(const std::string& path) { return Env::Default()->FindNormalFile(path); }

bool NormalFileExists(const std::string& path) { return Env::Default()->NormalFileExists(path); }

bool AnythingExists(const std::string& path) { return Env::Default()->AnythingExists(path); }

std::string ApplicationFolder() { return Env::Default()->ApplicationFolder(); }

// The Status is reduced to a bool here, so a caller that needs the reason for a failure must call
// the Env itself.
bool MakeSureDirectoryPathExists(const std::string& path) {
  return Env::Default()->MakeSureDirectoryPathExists(path).ok();
}

std::string TempFolder() { return Env::Default()->TempFolder(); }

// The nullptr declines the open file: the caller gets the name in *path and no WritableFile.
Status MakeTempFile(const std::string& folder, const std::string& prefix, std::string* path) {
  return Env::Default()->NewTempFile(folder, prefix, path, nullptr);
}

std::optional<std::int64_t> ModifiedTime(const std::string& path) {
  std::int64_t seconds = 0;
  // A failure becomes nullopt rather than 0, because 0 is a valid time (the start of 1970).
  if (!Env::Default()->GetModifiedTime(path, &seconds).ok()) return std::nullopt;
  return seconds;
}

Status DeleteFile(const std::string& path) { return Env::Default()->DeleteFile(path); }

Status ReadWholeFile(const std::string& path, std::string* bytes) { return Env::Default()->ReadWholeFile(path, bytes); }

// Only the append branch writes to the file at `path` itself, so a failure halfway can leave part
// of `bytes` at its end; the other branch goes through a Replacement.
Status WriteWholeFile(const std::string& path, const std::string& bytes, bool append) {
  if (!append) return ReplaceFileAtomically(path, bytes);
  std::unique_ptr<WritableFile> file;
  Status s = Env::Default()->NewAppendableFile(path, &file);
  if (s.ok()) s = file->Append(bytes);
  // Close runs even after a failed Append, and its result counts only if nothing failed before: if
  // both fail, the Append error is returned. When the open failed, `file` is null and there is
  // nothing to close.
  if (Status closed = file ? file->Close() : Status::Ok(); s.ok()) s = closed;
  return s;
}

Status ReplaceFileAtomically(const std::string& path, const std::string& bytes) {
  std::unique_ptr<Replacement> replacement;
  Status s = Env::Default()->NewReplacement(path, &replacement);
  if (s.ok()) s = replacement->Append(bytes);
  // Commit is what puts the new content at `path`, so it must come last and only after a complete
  // Append; on an earlier failure the Replacement is destroyed uncommitted.
  if (s.ok()) s = replacement->Commit();
  return s;
}

std::string ShortPathName(const std::string& path) { return Env::Default()->ShortPathName(path); }

std::string HomeFolder() { return Env::Default()->HomeFolder(); }

int RemoveLeftoversBeside(const std::string& path, std::int64_t olderThan) {
  return Env::Default()->RemoveLeftoversBeside(path, olderThan);
}

void SleepMilliseconds(int ms) { Env::Default()->SleepForMilliseconds(ms); }

}  // namespace tessaly::platform
