// The platform-independent parts of the Env: the names of our temporary files and the helpers.
#include <algorithm>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cstring>

#include "platform/env.h"
#include "platform/env_internal.h"
#include "platform/path.h"

namespace tessaly::platform {
namespace {

// A file written to a part file in a staging folder and renamed into place when whole.
class StagedFile final : public PendingFile {
 public:
  // Members are initialised in declaration order, so shown_ can read the path only because file_
  // is declared before it. It is a copy because Discard destroys file_, and Finished() needs the
  // path afterwards.
  StagedFile(Folder& staging, std::string partName, std::unique_ptr<WritableFile> file, Folder& destination,
             std::string name)
      : staging_(staging), partName_(std::move(partName)), file_(std::move(file)), destination_(destination),
        name_(std::move(name)), shown_(file_->path()) {}
  ~StagedFile() override {
    if (!done_) Discard();
  }

  Status Append(std::string_view data) override {
    if (done_) return Finished();
    return file_->Append(data);
  }

  Status Finish(std::uint32_t mode, std::int64_t seconds) override {
    if (done_) return Finished();
    // Closing comes first because it writes out buffered data, which would otherwise move the
    // modified time set next. Time and mode are set while the file still has its part name, so it
    // never appears under the final name without them. After a failure the remaining steps are
    // skipped.
    Status s = file_->Close();
    if (s.ok()) s = staging_.SetModifiedTime(partName_, seconds);
    if (s.ok()) s = staging_.SetMode(partName_, mode);
    // A rename replaces a link standing at the name instead of writing through it.
    if (s.ok()) s = staging_.RenameInto(partName_, destination_, name_);
    if (s.ok()) {
      done_ = true;
      return s;
    }
    // A part file that cannot be removed either is named; a later run's leftover removal takes it.
    if (Status removed = Discard(); !removed.ok()) return Status::Error(s.reason() + "; " + removed.reason());
    return s;
  }

  Status Discard() override {
    if (done_) return Status::Ok();
    // Set before the removal is tried, so a failed removal is reported once: a second call returns
    // Ok and the destructor does not try again.
    done_ = true;
    file_.reset();  // closed before it goes
    return staging_.Remove(partName_);
  }

 private:
  Status Finished() const { return Status::Error("cannot write " + shown_ + ": the file is finished"); }

  Folder& staging_;
  std::string partName_;
  std::unique_ptr<WritableFile> file_;
  Folder& destination_;
  std::string name_;
  std::string shown_;  // the part file's path, for messages
  bool done_ = false;
};

}  // namespace

// The part file is made in `staging`, but Finish renames it into this folder. Both folders are
// held by reference, and `*out` is set only on success.
Status Folder::StartFile(const std::string& name, Folder& staging, std::unique_ptr<PendingFile>* out) {
  std::string partName;
  std::unique_ptr<WritableFile> file;
  if (Status s = staging.CreateTempFile(name, &partName, &file); !s.ok()) return s;
  *out = std::make_unique<StagedFile>(staging, partName, std::move(file), *this, name);
  return Status::Ok();
}

namespace internal {

// The folder keeps its separator, so a name can be appended directly. "a/b/" gives "a/" and "b", a
// bare "b" gives "./" and "b", and "/" gives "/" with an empty name.
void SplitPath(const std::string& path, std::string* folder, std::string* name) {
  std::string p = path;
  while (p.size() > 1 && p.back() == kSep) p.pop_back();
  const auto pos = p.rfind(kSep);
  *name = pos == std::string::npos ? p : p.substr(pos + 1);
  *folder = pos == std::string::npos ? std::string(".") + kSep : p.substr(0, pos + 1);
}

// A `limit` of npos turns shortening off. The tail takes 20 bytes and the leading dot one, so with
// a limit of 255 a name longer than 234 bytes is cut to at most 234.
std::string TempNamePatternFor(const std::string& name, std::size_t limit) {
  const std::string tail = std::string(kLeftoverInfix) + "XXXXXX" + kLeftoverSuffix;
  std::string start = name;
  if (limit != std::string::npos && 1 + start.size() + tail.size() > limit) {
    // The name is longer than `cut` here, so start[cut], the first byte dropped, can be read.
    // While that is a UTF-8 continuation byte, the cut moves back to the start of its character.
    std::size_t cut = limit > 1 + tail.size() ? limit - 1 - tail.size() : 0;
    while (cut > 0 && (static_cast<unsigned char>(start[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    start.resize(cut);
  }
  return "." + start + tail;
}

// An embedded NUL is refused because a system call taking a C string would stop there and act on a
// shorter name.
bool IsSingleName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find(kSep) == std::string::npos &&
         name.find('\0') == std::string::npos;
}

Status ReadToEnd(ReadableFile& file, std::string* bytes) {
  // The position may lie beyond the end, and the min keeps the unsigned subtraction from wrapping:
  // size 10 at position 15 gives 0, not a huge length.
  std::string out(std::size_t(file.Size() - std::min(file.Size(), file.Position())), '\0');
  std::size_t got = 0;
  if (Status s = file.Read(out.data(), out.size(), &got); !s.ok()) return s;
  // Fewer bytes than expected arrive if the file has shrunk since it was opened.
  out.resize(got);
  // The file may have grown since it was opened.
  for (char chunk[65536];;) {
    if (Status s = file.Read(chunk, sizeof chunk, &got); !s.ok()) return s;
    if (got == 0) break;
    out.append(chunk, got);
  }
  *bytes = std::move(out);
  return Status::Ok();
}

// Builds a file listing from one ListFolder pass by ignoring the subfolders. The Env must have its
// own ListFolder: the default one calls ListFiles, so a ListFiles built on this helper would
// recurse without end.
Status ListFilesByListFolder(Env& env, const std::string& folder, std::vector<FileEntry>* files,
                             std::vector<UnexaminedEntry>* unexamined) {
  struct FilesOnly final : FolderVisitor {
    FilesOnly(std::vector<FileEntry>* files, std::vector<UnexaminedEntry>* unexamined)
        : files(*files), unexamined(*unexamined) {}
    void Subfolder(std::string_view) override {}
    void File(std::string_view name, std::int64_t time) override { files.push_back({std::string(name), time}); }
    void Unexamined(std::string_view name, std::string_view reason) override {
      unexamined.push_back({std::string(name), std::string(reason)});
    }
    void FilesFailed(std::string_view) override {}  // a platform's one pass fails as a whole
    std::vector<FileEntry>& files;
    std::vector<UnexaminedEntry>& unexamined;
  };
  files->clear();
  unexamined->clear();
  FilesOnly only(files, unexamined);
  Status listed = env.ListFolder(folder, &only);
  if (!listed.ok()) {
    // Entries delivered before the failure are void, so they are dropped rather than returned as a
    // partial listing.
    files->clear();
    unexamined->clear();
  }
  return listed;
}

}  // namespace internal

std::string TempNameBeside(const std::string& path) {
  std::string folder, name;
  internal::SplitPath(path, &folder, &name);
  return folder + internal::TempNamePatternFor(name);
}

bool IsLeftoverOf(const std::string& name, const std::string& target) {
  const std::string head = "." + target + kLeftoverInfix;
  const std::string tail = kLeftoverSuffix;
  // The exact length is checked first, which keeps the later subtraction from wrapping and leaves
  // just six characters between head and tail; those may be anything. For target "a.zip" a match
  // has 15 + 6 + 5 = 26 characters.
  return name.size() == head.size() + 6 + tail.size() && name.compare(0, head.size(), head) == 0 &&
         name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
}

Status Env::ListFolder(const std::string& folder, FolderVisitor* visitor) {
  std::vector<std::string> names;
  // A failure here returns before the visitor has received anything.
  if (Status s = ListSubfolders(folder, &names); !s.ok()) return s;
  for (const std::string& name : names) visitor->Subfolder(name);
  std::vector<FileEntry> files;
  std::vector<UnexaminedEntry> unexamined;
  if (Status s = ListFiles(folder, &files, &unexamined); !s.ok()) {
    // The subfolders have already been delivered and stay valid, so this failure goes to the
    // visitor and the call itself still returns Ok.
    visitor->FilesFailed(s.reason());
    return Status::Ok();
  }
  for (const FileEntry& file : files) visitor->File(file.name, file.modifiedTime);
  for (const UnexaminedEntry& entry : unexamined) visitor->Unexamined(entry.name, entry.reason);
  return Status::Ok();
}

Status Env::GetModifiedTime(const std::string& path, std::int64_t* seconds) {
  FileInfo info;
  if (Status s = Examine(path, true, &info); !s.ok()) return s;
  // Examine reports a missing entry, or a broken link, as a success of kind kMissing; here it
  // becomes an error with the system's ENOENT text.
  if (info.kind == EntryKind::kMissing) return Status::Error("cannot examine " + path + ": " + std::strerror(ENOENT));
  *seconds = info.modifiedTime;
  return Status::Ok();
}

Status Env::GetFileSize(const std::string& path, std::uint64_t* size) {
  FileInfo info;
  if (Status s = Examine(path, true, &info); !s.ok()) return s;
  if (info.kind == EntryKind::kMissing) return Status::Error("cannot examine " + path + ": " + std::strerror(ENOENT));
  // FileInfo's size has a meaning only for files, so a folder or device is refused instead of
  // yielding a number.
  if (info.kind != EntryKind::kFile) return Status::Error("cannot examine " + path + ": not a regular file");
  *size = info.size;
  return Status::Ok();
}

// The clock and the sleep are the standard library's on every platform.
std::int64_t Env::NowSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

void Env::SleepForMilliseconds(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace tessaly::platform
