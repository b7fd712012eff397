// Extraction, testing and listing.
//
// Extraction reaches every folder and file below the target through descriptors of open folders,
// one component at a time, and never follows a symbolic link that stands on the disk, so no
// member, and no link planted in the target before, can lead it outside. Link members are not
// made at all: the program's own archives never hold any.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "lha/archive.h"
#include "lha/archive_reader.h"
#include "lha/local_files.h"
#include "lha/names.h"

namespace tessaly::lha {
namespace {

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

// What the threads of one extraction share.
struct Extraction {
  std::string archivePath;
  UniqueFd root;          // the target folder
  struct stat rootInfo {};
  mode_t umask = 022;
  MadeFolders made;       // the folders this run made; only these get the stored mode and time
};

unsigned ThreadCount(unsigned wanted, std::size_t jobs) {
  unsigned n = wanted != 0 ? wanted : std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min<std::size_t>(n, std::max<std::size_t>(jobs, 1)));
}

// The stored permission bits less the umask, as an ordinary user's tar applies them; never
// set-id or sticky bits from an archive.
mode_t ModeFor(const MemberHeader& h, bool folder, mode_t umask) {
  mode_t mode;
  if (h.unixMode) {
    mode = *h.unixMode & 0777;
  } else {
    mode = folder ? 0777 : 0666;
    if (h.dosAttributes & 0x01) mode &= ~0222;
  }
  mode &= ~umask;
  if (folder) mode |= 0700;  // we must still be able to write into it
  return mode;
}

Status SetTimeAndMode(int fd, std::int64_t mtime, mode_t mode) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(mtime), 0}};
  if (::futimens(fd, times) != 0) return Status::Error(std::string("cannot set time: ") + SystemReason());
  if (::fchmod(fd, mode) != 0) return Status::Error(std::string("cannot set permissions: ") + SystemReason());
  return Status::Ok();
}

bool IsLink(const MemberHeader& h) { return h.unixMode && (*h.unixMode & kTypeMask) == kTypeLink; }

// Decodes the member into the open part file and gives it the member's time and mode.
Status WritePart(const Extraction& ex, const MemberHeader& h, std::uint64_t dataOffset, UniqueFd partFd) {
  FileStream in;
  if (Status s = in.OpenRead(ex.archivePath); !s.ok()) return s;
  if (Status s = in.Seek(dataOffset); !s.ok()) return s;
  FileStream out;
  std::FILE* file = ::fdopen(partFd.get(), "wb");
  if (file == nullptr) return Status::Error(std::string("cannot write: ") + SystemReason());
  partFd.release();
  out.Adopt(file, "part file");
  Status writeStatus;
  Status s = DecodeMember(in, h, [&](const std::uint8_t* data, std::size_t size) {
    writeStatus = out.Write(data, size);
    return writeStatus.ok();
  });
  if (!writeStatus.ok()) s = writeStatus;
  if (s.ok()) s = out.Flush();
  if (s.ok()) s = SetTimeAndMode(out.fd(), h.mtime, ModeFor(h, false, ex.umask));
  if (Status c = out.Close(); s.ok() && !c.ok()) s = c;
  return s;
}

// Writes one file member to a part file and renames it onto its name only when the data checked
// out. The part file waits in the target folder itself, so that a later run finds what a killed
// one left in one place; beside its final place only when that folder is on another file system.
Status ExtractFile(Extraction& ex, const Job& job) {
  const MemberHeader& h = job.entry->header;
  const std::string shown = DisplayName(h.rawName);
  UniqueFd folder;
  const std::vector<std::string> parents(job.parts.begin(), job.parts.end() - 1);
  if (Status s = OpenFolderBelow(ex.root.get(), parents, &ex.made, &folder); !s.ok())
    return Status::Error(shown + ": " + s.reason());
  const std::string& name = job.parts.back();
  struct stat info {};
  if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode))
    return Status::Error(shown + ": a folder stands there");
  struct stat folderInfo {};
  ::fstat(folder.get(), &folderInfo);
  const int partFolder = folderInfo.st_dev == ex.rootInfo.st_dev ? ex.root.get() : folder.get();
  UniqueFd partFd;
  std::string partName;
  if (Status s = CreatePartFile(partFolder, name, &partFd, &partName); !s.ok()) return Status::Error(shown + ": " + s.reason());
  Status s = WritePart(ex, h, job.entry->dataOffset, std::move(partFd));
  // A rename replaces a link standing at the name instead of writing through it.
  if (s.ok() && ::renameat(partFolder, partName.c_str(), folder.get(), name.c_str()) != 0)
    s = Status::Error(SystemReason());
  if (!s.ok()) {
    ::unlinkat(partFolder, partName.c_str(), 0);
    return Status::Error(shown + ": " + s.reason());
  }
  return Status::Ok();
}

// A link's stored name is "name|target"; only the name is needed to report it.
std::string LinkName(const std::string& rawName) { return rawName.substr(0, rawName.find('|')); }

// Gives the folders this run made their stored mode and time, deepest first, so that writing
// their files did not change the times. Folders that stood there before are left as they were.
void FinishFolders(const Extraction& ex, const std::vector<Job>& folders) {
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    UniqueFd fd;
    if (!OpenFolderBelow(ex.root.get(), it->parts, nullptr, &fd).ok()) continue;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !ex.made.Contains(info.st_dev, info.st_ino)) continue;
    SetTimeAndMode(fd.get(), it->entry->header.mtime, ModeFor(it->entry->header, true, ex.umask));
  }
}

}  // namespace

Status ExtractArchive(const std::string& archivePath, const std::string& targetFolder, const ExtractOptions& options) {
  std::vector<MemberEntry> members;
  Problems problems;
  if (Status s = ScanArchive(archivePath, &members); !s.ok()) problems.Add(s.reason());
  Extraction ex;
  ex.archivePath = archivePath;
  ex.umask = ProcessUmask();
  const std::string root = targetFolder.empty() ? std::string(".") : targetFolder;
  ex.root = UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (ex.root.get() < 0 || ::fstat(ex.root.get(), &ex.rootInfo) != 0)
    return Status::Error(targetFolder + ": target folder does not exist");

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

  for (const Job& job : folders) {
    UniqueFd folder;
    if (Status s = OpenFolderBelow(ex.root.get(), job.parts, &ex.made, &folder); !s.ok()) problems.Add(s.reason());
  }
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
      if (Status s = ExtractFile(ex, files[i]); !s.ok()) problems.Add(s.reason());
    }
  };
  std::vector<std::thread> threads;
  const unsigned count = ThreadCount(options.threads, files.size());
  for (unsigned t = 1; t < count; ++t) threads.emplace_back(worker);
  worker();
  for (std::thread& t : threads) t.join();
  FinishFolders(ex, folders);
  return problems.Result();
}

Status TestArchive(const std::string& archivePath, std::string* report) {
  std::vector<MemberEntry> members;
  ArchiveEnd end;
  const Status scan = ScanArchive(archivePath, &members, &end);
  std::string firstProblem;
  auto failed = [&](const std::string& problem) {
    *report += "FAILED " + problem + "\n";
    if (firstProblem.empty()) firstProblem = problem;
  };
  FileStream in;
  if (!members.empty()) {
    if (Status s = in.OpenRead(archivePath); !s.ok()) return s;
  }
  for (const MemberEntry& m : members) {
    const std::string shown = DisplayName(m.header.rawName);
    Status s = in.Seek(m.dataOffset);
    if (s.ok()) s = DecodeMember(in, m.header, [](const std::uint8_t*, std::size_t) { return true; });
    if (s.ok()) *report += "OK " + shown + "\n";
    else failed(shown + ": " + s.reason());
  }
  // A whole archive ends in its end mark and nothing follows it: a cut at a member boundary, an
  // empty file or other bytes that happen to start with 0 are no archive.
  if (!scan.ok()) failed(scan.reason());
  else if (end.fileSize == 0) failed(archivePath + ": empty file");
  else if (!end.endMark) failed(archivePath + ": truncated (the end mark is missing)");
  else if (end.trailingBytes != 0) failed(archivePath + ": " + std::to_string(end.trailingBytes) + " bytes follow the end mark");
  return firstProblem.empty() ? Status::Ok() : Status::Error("damaged archive: " + firstProblem);
}

Status ListArchive(const std::string& archivePath, std::vector<MemberInfo>* members) {
  std::vector<MemberEntry> entries;
  const Status s = ScanArchive(archivePath, &entries);
  members->clear();
  for (const MemberEntry& e : entries) {
    const MemberHeader& h = e.header;
    members->push_back({DisplayName(h.rawName), h.method, h.originalSize, h.packedSize, h.mtime, h.level, h.crc});
  }
  return s;
}

int RemoveExtractionLeftovers(const std::string& targetFolder, std::int64_t olderThan) {
  const int fd = ::open(targetFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return 0;
  }
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (!IsPartFileName(entry->d_name)) continue;
    struct stat info {};
    if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode) || info.st_mtim.tv_sec >= olderThan) continue;
    if (::unlinkat(fd, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

}  // namespace tessaly::lha
