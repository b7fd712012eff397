// Extraction, testing and listing.
//
// Extraction reaches every folder and file below the target through folders opened one component
// at a time (platform::Folder), which never follow a symbolic link that stands on the disk, so no
// member, and no link planted in the target before, can lead it outside. Link members are not
// made at all: the program's own archives never hold any.
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/cpu.h"
#include "archiver/archive.h"
#include "archiver/archive_reader.h"
#include "archiver/names.h"
#include "platform/path.h"

namespace tessaly::archiver {
namespace {

using platform::EntryKind;
using platform::FileInfo;
using platform::Folder;

constexpr std::uint16_t kTypeMask = 0170000;
constexpr std::uint16_t kTypeLink = 0120000;

struct Job {
  const MemberEntry* entry;
  std::vector<std::string> parts;
};

// Collects the problems of one run; several threads report into it.
class Problems {
 public:
  void Add(const std::string& reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!text_.empty()) text_ += "\n";
    text_ += reason;
  }
  Status Result() const { return text_.empty() ? Status::Ok() : Status::Error(text_); }

 private:
  std::mutex mutex_;
  std::string text_;
};

// The folders one extraction made, by identity; shared by its threads.
class MadeFolders {
 public:
  void Add(const platform::FileId& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    made_.insert(id);
  }
  bool Contains(const platform::FileId& id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return made_.count(id) != 0;
  }

 private:
  mutable std::mutex mutex_;
  std::set<platform::FileId> made_;
};

// What the threads of one extraction share.
struct Extraction {
  platform::Env* env = nullptr;
  std::string archivePath;
  std::unique_ptr<Folder> root;  // the target folder
  std::uint64_t rootVolume = 0;  // the file system it lies on
  std::uint32_t umask = 022;
  MadeFolders made;  // the folders this run made; only these get the stored mode and time
  CallContext* context = nullptr;  // the caller's cancel flag and progress counters; may be null

  bool Cancelled() const { return context != nullptr && context->cancelled(); }
  // Counts `size` more bytes of the members written.
  void Written(std::uint64_t size) {
    if (context != nullptr) context->bytesRead.fetch_add(size, std::memory_order_relaxed);
  }
};

unsigned ThreadCount(unsigned wanted, std::size_t jobs) {
  unsigned n = wanted != 0 ? wanted : std::max(1u, platform::UsableCores());
  return static_cast<unsigned>(std::min<std::size_t>(n, std::max<std::size_t>(jobs, 1)));
}

// The stored permission bits less the umask, as an ordinary user's tar applies them; never
// set-id or sticky bits from an archive.
std::uint32_t ModeFor(const MemberHeader& h, bool folder, std::uint32_t umask) {
  std::uint32_t mode;
  if (h.unixMode) {
    mode = *h.unixMode & 0777;
  } else {
    mode = folder ? 0777 : 0666;
    if (h.dosAttributes & 0x01) mode &= ~0222u;
  }
  mode &= ~umask;
  if (folder) mode |= 0700;  // we must still be able to write into it
  return mode;
}

bool IsLink(const MemberHeader& h) { return h.unixMode && (*h.unixMode & kTypeMask) == kTypeLink; }

// Why the component `part` of `folder` (shown as `shown`, the member's path so far) could not be
// opened as a folder, from what stands there.
Status ComponentFailure(Folder& folder, const std::string& part, const std::string& shown, const Status& failed) {
  const std::string path = folder.path() + platform::kSep + part;
  FileInfo info;
  if (Status s = folder.Examine(part, &info); !s.ok())
    return Status::Error(shown + ": cannot examine: " + SystemWords(s.reason(), path));
  if (info.kind == EntryKind::kLink) return Status::Error(shown + ": path leads through a symbolic link");
  if (info.kind == EntryKind::kFile || info.kind == EntryKind::kOther) return Status::Error(shown + ": not a folder");
  return Status::Error(shown + ": cannot open folder: " + SystemWords(failed.reason(), path));
}

// Makes the missing folder `part` in `parent` and records it as this run's. Another thread of
// the run may make it at the same moment: it is this run's either way.
Status MakeFolder(Extraction& ex, Folder& parent, const std::string& part, std::unique_ptr<Folder>* made) {
  if (Status s = parent.MakeSubfolder(part, made); !s.ok()) return s;
  FileInfo info;
  if (Status s = (*made)->Examine(".", &info); !s.ok()) return s;
  ex.made.Add(info.id);
  return Status::Ok();
}

// Opens the folder `components` below the target, one component at a time, never following a
// symbolic link: a component that is a link or anything but a folder fails, naming it. With
// `make`, missing folders are made (0777 less the umask) and recorded as this run's. Sets *folder
// to the folder to work in: the target itself for no components, else *held, which owns it.
Status OpenFolderBelow(Extraction& ex, const std::vector<std::string>& components, bool make,
                       std::unique_ptr<Folder>* held, Folder** folder) {
  Folder* current = ex.root.get();
  std::unique_ptr<Folder> owned;
  std::string shown;
  for (const std::string& part : components) {
    shown += (shown.empty() ? "" : "/") + part;
    std::unique_ptr<Folder> next;
    if (Status opened = current->OpenSubfolder(part, &next); !opened.ok()) {
      FileInfo info;
      const bool examined = current->Examine(part, &info).ok();
      if (examined && info.kind == EntryKind::kFolder) {
        opened = current->OpenSubfolder(part, &next);  // another thread of this run made it meanwhile
      } else if (examined && info.kind == EntryKind::kMissing && make) {
        opened = MakeFolder(ex, *current, part, &next);
      }
      if (!opened.ok()) return ComponentFailure(*current, part, shown, opened);
    }
    owned = std::move(next);
    current = owned.get();
  }
  *held = std::move(owned);
  *folder = current;
  return Status::Ok();
}

// Why the member `shown` could not take the name `name` in `folder`: a folder standing there is
// named as such; anything else in the system's words.
Status PlacingFailure(Folder& folder, const std::string& name, const std::string& shown, const Status& failed) {
  FileInfo info;
  if (folder.Examine(name, &info).ok() && info.kind == EntryKind::kFolder)
    return Status::Error(shown + ": a folder stands there");
  return Status::Error(shown + ": " + failed.reason());
}

// Decodes the member into the pending file. `in` is the archive, opened once for all the
// members one thread extracts. The bytes written count towards the progress, at most the
// member's original size (damaged data may run on before its check fails).
Status WriteMember(Extraction& ex, InputFile& in, const MemberHeader& h, std::uint64_t dataOffset,
                   platform::PendingFile& file) {
  if (!in.isOpen()) {
    if (Status s = in.Open(*ex.env, ex.archivePath); !s.ok()) return s;
  }
  if (Status s = in.Seek(dataOffset); !s.ok()) return s;
  Status writeStatus;
  std::uint64_t counted = 0;
  Status s = DecodeMember(in, h, [&](const std::uint8_t* data, std::size_t size) {
    if (ex.Cancelled()) {
      writeStatus = Status::Error("cancelled");
      return false;
    }
    writeStatus = file.Append(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::uint64_t add = std::min<std::uint64_t>(size, h.originalSize - counted);
    counted += add;
    ex.Written(add);
    return writeStatus.ok();
  });
  if (!writeStatus.ok()) s = writeStatus;
  return s;
}

// The folder the last file member of one thread went to, held open for the next: members come
// in path order, so most share it, and it need not be reached again component by component.
struct FolderCache {
  std::vector<std::string> parents;
  std::unique_ptr<Folder> held;
  Folder* folder = nullptr;
  Folder* staging = nullptr;  // where a part file waits where the system must name it
  bool valid = false;
};

// Sets cache.folder to the folder of `parents` below the target (made when missing), and
// cache.staging to the folder its part files wait in: the target folder itself, so that a
// later run finds what a killed one left in one place; the folder itself when it lies on
// another file system.
Status FolderFor(Extraction& ex, const std::vector<std::string>& parents, FolderCache& cache) {
  if (cache.valid && cache.parents == parents) return Status::Ok();
  cache.valid = false;
  cache.held.reset();
  if (Status s = OpenFolderBelow(ex, parents, true, &cache.held, &cache.folder); !s.ok()) return s;
  cache.staging = ex.root.get();
  if (cache.folder != ex.root.get()) {
    FileInfo here;
    if (Status s = cache.folder->Examine(".", &here); !s.ok()) return s;
    if (here.id.volume != ex.rootVolume) cache.staging = cache.folder;
  }
  cache.parents = parents;
  cache.valid = true;
  return Status::Ok();
}

// Writes one file member, and puts it in place under its name with the member's time and mode
// only when the data checked out (platform::PendingFile); otherwise nothing of it stays.
Status ExtractFile(Extraction& ex, InputFile& archive, const Job& job, FolderCache& cache) {
  const MemberHeader& h = job.entry->header;
  const std::string shown = DisplayName(h.rawName);
  const std::vector<std::string> parents(job.parts.begin(), job.parts.end() - 1);
  if (Status s = FolderFor(ex, parents, cache); !s.ok()) return Status::Error(shown + ": " + s.reason());
  Folder& folder = *cache.folder;
  const std::string& name = job.parts.back();
  std::unique_ptr<platform::PendingFile> file;
  if (Status s = folder.StartFile(name, *cache.staging, &file); !s.ok()) return Status::Error(shown + ": " + s.reason());
  Status s = WriteMember(ex, archive, h, job.entry->dataOffset, *file);
  if (s.ok()) {
    s = file->Finish(ModeFor(h, false, ex.umask), h.mtime);
    return s.ok() ? s : PlacingFailure(folder, name, shown, s);
  }
  std::string reason = shown + ": " + s.reason();
  if (Status removed = file->Discard(); !removed.ok()) reason += "; " + removed.reason();
  return Status::Error(reason);
}

// Consecutive file members of one folder that one thread extracts in a row, files[begin, end).
struct Batch {
  std::size_t begin, end;
};

// Splits the file members (in path order) into batches: a new one at each change of folder,
// and after kBatchFiles members or kBatchBytes of data. Each entry into a folder's list takes
// the folder's lock, so threads that work in different folders do not wait for each other,
// while large members still spread over the threads.
std::vector<Batch> Batches(const std::vector<Job>& files) {
  constexpr std::size_t kBatchFiles = 64;
  constexpr std::uint64_t kBatchBytes = 1 << 20;
  std::vector<Batch> batches;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& parts = files[i].parts;
    const bool sameFolder = i > 0 && batches.back().end - batches.back().begin < kBatchFiles && bytes < kBatchBytes &&
                            std::equal(parts.begin(), parts.end() - 1, files[i - 1].parts.begin(),
                                       files[i - 1].parts.end() - 1);
    if (!sameFolder) {
      batches.push_back({i, i});
      bytes = 0;
    }
    ++batches.back().end;
    bytes += files[i].entry->header.originalSize;
  }
  return batches;
}

// A link's stored name is "name|target"; only the name is needed to report it.
std::string LinkName(const std::string& rawName) { return rawName.substr(0, rawName.find('|')); }

// Gives the folders this run made their stored mode and time, deepest first, so that writing
// their files did not change the times. Folders that stood there before are left as they were;
// each folder is checked and changed as the one folder it holds open, whatever took its name.
// `opened` tells which folders the first pass could open; the others were reported then.
void FinishFolders(Extraction& ex, const std::vector<Job>& folders, const std::vector<bool>& opened,
                   Problems& problems) {
  for (std::size_t i = folders.size(); i-- > 0;) {
    if (!opened[i]) continue;
    const Job& job = folders[i];
    const std::string shown = DisplayName(job.entry->header.rawName);
    std::unique_ptr<Folder> held;
    Folder* folder = nullptr;
    FileInfo info;
    Status s = OpenFolderBelow(ex, job.parts, false, &held, &folder);
    if (s.ok()) s = folder->Examine(".", &info);
    if (s.ok() && !ex.made.Contains(info.id)) continue;
    if (s.ok()) s = folder->SetModifiedTime(".", job.entry->header.mtime);
    if (s.ok()) s = folder->SetMode(".", ModeFor(job.entry->header, true, ex.umask));
    if (!s.ok()) problems.Add(shown + ": " + s.reason());
  }
}

// True iff `name` has the shape of an extraction's part file: "." + a name + ".tessaly-" + six
// letters or digits + ".part" (Folder::CreateTempFile's names, for any member).
bool IsPartFileName(const std::string& name) {
  const std::string infix = platform::kLeftoverInfix, suffix = platform::kLeftoverSuffix;
  const std::size_t tail = infix.size() + 6 + suffix.size();
  if (name.size() < 2 + tail || name[0] != '.') return false;
  if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  const std::size_t infixAt = name.size() - tail;
  if (name.compare(infixAt, infix.size(), infix) != 0) return false;
  return std::all_of(name.begin() + infixAt + infix.size(), name.end() - suffix.size(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

}  // namespace

Status ExtractArchive(platform::Env& env, const std::string& archivePath, const std::string& targetFolder,
                      const ExtractOptions& options, CallContext* context) {
  std::vector<MemberEntry> members;
  Problems problems;
  if (Status s = ScanArchive(env, archivePath, &members); !s.ok()) problems.Add(s.reason());
  Extraction ex;
  ex.env = &env;
  ex.archivePath = archivePath;
  ex.umask = env.Umask();
  ex.context = context;
  const std::string root = targetFolder.empty() ? std::string(".") : targetFolder;
  if (Status s = env.OpenFolder(root, &ex.root); !s.ok())
    return Status::Error(targetFolder + ": target folder does not exist (" + s.reason() + ")");
  FileInfo rootInfo;
  if (Status s = ex.root->Examine(".", &rootInfo); !s.ok()) return Status::Error(targetFolder + ": " + s.reason());
  ex.rootVolume = rootInfo.id.volume;

  // The last member of a name wins, as if they were extracted one after the other.
  std::map<std::vector<std::string>, Job> byPath;
  for (MemberEntry& m : members) {
    if (IsLink(m.header)) {
      problems.Add(DisplayName(LinkName(m.header.rawName)) + ": symbolic link refused (links are not extracted)");
      continue;
    }
    Job job{&m, {}};
    if (Status s = SafeComponents(m.header.rawName, &job.parts); !s.ok()) {
      problems.Add(s.reason());
      continue;
    }
    byPath[job.parts] = job;
  }
  std::vector<Job> files, folders;
  for (auto& [path, job] : byPath) (job.entry->header.isDirectory() ? folders : files).push_back(job);
  if (context != nullptr) {
    std::uint64_t total = 0;
    for (const Job& job : files) total += job.entry->header.originalSize;
    context->bytesRead = 0;
    context->bytesTotal = total;
    context->totalKnown = true;
  }

  std::vector<bool> opened(folders.size(), false);
  for (std::size_t i = 0; i < folders.size(); ++i) {
    std::unique_ptr<Folder> held;
    Folder* folder = nullptr;
    Status s = OpenFolderBelow(ex, folders[i].parts, true, &held, &folder);
    opened[i] = s.ok();
    if (!s.ok()) problems.Add(s.reason());
  }
  const std::vector<Batch> batches = Batches(files);
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    InputFile archive;  // opened at the first member this thread takes
    FolderCache cache;
    for (std::size_t b; !ex.Cancelled() && (b = next.fetch_add(1)) < batches.size();) {
      for (std::size_t i = batches[b].begin; i < batches[b].end && !ex.Cancelled(); ++i) {
        if (Status s = ExtractFile(ex, archive, files[i], cache); !s.ok()) problems.Add(s.reason());
      }
    }
  };
  std::vector<std::thread> threads;
  const unsigned count = ThreadCount(options.threads, batches.size());
  for (unsigned t = 1; t < count; ++t) threads.emplace_back(worker);
  worker();
  for (std::thread& t : threads) t.join();
  FinishFolders(ex, folders, opened, problems);
  if (ex.Cancelled()) return Status::Error("cancelled");
  return problems.Result();
}

Status TestArchive(platform::Env& env, const std::string& archivePath, std::string* report) {
  std::vector<MemberEntry> members;
  ArchiveEnd end;
  const Status scan = ScanArchive(env, archivePath, &members, &end);
  std::string firstProblem;
  auto failed = [&](const std::string& problem) {
    *report += "FAILED " + problem + "\n";
    if (firstProblem.empty()) firstProblem = problem;
  };
  InputFile in;
  if (!members.empty()) {
    if (Status s = in.Open(env, archivePath); !s.ok()) return s;
  }
  // The members are decoded on several threads, each with the archive open on its own, a run of
  // them at a time; the report keeps their order.
  constexpr std::size_t kRun = 16;
  std::vector<Status> outcomes(members.size());
  std::atomic<std::size_t> next{0};
  auto worker = [&](InputFile& file) {
    for (std::size_t begin; (begin = next.fetch_add(kRun)) < members.size();) {
      for (std::size_t i = begin; i < std::min(begin + kRun, members.size()); ++i) {
        Status s = file.isOpen() ? Status::Ok() : file.Open(env, archivePath);
        if (s.ok()) s = file.Seek(members[i].dataOffset);
        if (s.ok()) s = DecodeMember(file, members[i].header, [](const std::uint8_t*, std::size_t) { return true; });
        outcomes[i] = s;
      }
    }
  };
  std::vector<std::thread> threads;
  const unsigned count = ThreadCount(0, (members.size() + kRun - 1) / kRun);
  for (unsigned t = 1; t < count; ++t) {
    threads.emplace_back([&] {
      InputFile own;  // opened at the first member this thread takes
      worker(own);
    });
  }
  worker(in);
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < members.size(); ++i) {
    const std::string shown = DisplayName(members[i].header.rawName);
    if (outcomes[i].ok()) *report += "OK " + shown + "\n";
    else failed(shown + ": " + outcomes[i].reason());
  }
  // A whole archive ends in its end mark and nothing follows it: a cut at a member boundary, an
  // empty file or other bytes that happen to start with 0 are no archive.
  if (!scan.ok()) failed(scan.reason());
  else if (end.fileSize == 0) failed(archivePath + ": empty file");
  else if (!end.endMark) failed(archivePath + ": truncated (the end mark is missing)");
  else if (end.trailingBytes != 0) failed(archivePath + ": " + std::to_string(end.trailingBytes) + " bytes follow the end mark");
  return firstProblem.empty() ? Status::Ok() : Status::Error("damaged archive: " + firstProblem);
}

Status ListArchive(platform::Env& env, const std::string& archivePath, std::vector<MemberInfo>* members) {
  std::vector<MemberEntry> entries;
  const Status s = ScanArchive(env, archivePath, &entries);
  members->clear();
  for (const MemberEntry& e : entries) {
    const MemberHeader& h = e.header;
    members->push_back({DisplayName(h.rawName), h.method, h.originalSize, h.packedSize, h.mtime, h.level, h.crc});
  }
  return s;
}

int RemoveExtractionLeftovers(platform::Env& env, const std::string& targetFolder, std::int64_t olderThan) {
  std::unique_ptr<Folder> root;
  std::vector<platform::FolderEntry> entries;
  if (!env.OpenFolder(targetFolder, &root).ok() || !env.ListEntries(root->path(), &entries).ok()) return 0;
  int removed = 0;
  // The names come from the folder's path; the removal acts on the opened folder itself.
  for (const platform::FolderEntry& e : entries) {
    if (e.kind != EntryKind::kFile || !IsPartFileName(e.name)) continue;
    FileInfo info;
    if (!root->Examine(e.name, &info).ok() || info.kind != EntryKind::kFile || info.modifiedTime >= olderThan)
      continue;
    if (root->Remove(e.name).ok()) ++removed;
  }
  return removed;
}

}  // namespace tessaly::archiver
