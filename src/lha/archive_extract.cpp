// Extraction, testing and listing.
#include <algorithm>
#include <atomic>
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

namespace fs = std::filesystem;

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

unsigned ThreadCount(unsigned wanted, std::size_t jobs) {
  unsigned n = wanted != 0 ? wanted : std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min<std::size_t>(n, std::max<std::size_t>(jobs, 1)));
}

fs::perms PermissionsFor(const MemberHeader& h, bool folder) {
  fs::perms p;
  if (h.unixMode) {
    p = static_cast<fs::perms>(*h.unixMode & 0777);  // never set-id or sticky bits from an archive
  } else {
    p = static_cast<fs::perms>(folder ? 0755 : 0644);
    if (h.dosAttributes & 0x01) p &= ~(fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write);
  }
  if (folder) p |= fs::perms::owner_all;  // we must still be able to write into it
  return p;
}

bool IsLink(const MemberHeader& h) { return h.unixMode && (*h.unixMode & kTypeMask) == kTypeLink; }

// Writes one file member through a temporary file beside its final place; renamed into place
// only when the data checked out.
Status ExtractFile(const std::string& archivePath, const fs::path& root, const Job& job) {
  const MemberHeader& h = job.entry->header;
  const std::string shown = DisplayName(h.rawName);
  fs::path folder;
  std::vector<std::string> parents(job.parts.begin(), job.parts.end() - 1);
  if (Status s = MakeFoldersBelow(root, parents, &folder); !s.ok()) return Status::Error(shown + ": " + s.reason());
  const fs::path finalPath = folder / job.parts.back();
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(finalPath, ec))) return Status::Error(shown + ": a folder stands there");
  FileStream in;
  if (Status s = in.OpenRead(archivePath); !s.ok()) return s;
  if (Status s = in.Seek(job.entry->dataOffset); !s.ok()) return s;
  FileStream out;
  fs::path tempPath;
  if (Status s = CreateUniqueFile(folder, ".tessaly-", &out, &tempPath); !s.ok()) return Status::Error(shown + ": " + s.reason());
  Status writeStatus;
  Status s = DecodeMember(in, h, [&](const std::uint8_t* data, std::size_t size) {
    writeStatus = out.Write(data, size);
    return writeStatus.ok();
  });
  if (!writeStatus.ok()) s = writeStatus;
  if (Status c = out.Close(); s.ok() && !c.ok()) s = c;
  if (s.ok()) s = SetModifiedSeconds(tempPath, h.mtime);
  if (s.ok()) {
    fs::permissions(tempPath, PermissionsFor(h, false), ec);
    fs::rename(tempPath, finalPath, ec);
    if (ec) s = Status::Error(ec.message());
  }
  if (!s.ok()) {
    fs::remove(tempPath, ec);
    return Status::Error(shown + ": " + s.reason());
  }
  return Status::Ok();
}

// A link is made only when its target, read as a path from the link's folder, stays inside the
// target folder.
Status ExtractLink(const fs::path& root, const Job& job, const std::string& linkTarget) {
  const std::string shown = DisplayName(job.entry->header.rawName);
  if (linkTarget.empty() || linkTarget.front() == '/' || linkTarget.front() == '\\')
    return Status::Error(shown + ": symbolic link out of the target folder refused");
  long depth = static_cast<long>(job.parts.size()) - 1;
  bool absolute = false;
  for (const std::string& part : SplitStoredName(linkTarget, &absolute)) {
    depth += part == ".." ? -1 : 1;
    if (depth < 0) return Status::Error(shown + ": symbolic link out of the target folder refused");
  }
  fs::path folder;
  std::vector<std::string> parents(job.parts.begin(), job.parts.end() - 1);
  if (Status s = MakeFoldersBelow(root, parents, &folder); !s.ok()) return Status::Error(shown + ": " + s.reason());
  const fs::path finalPath = folder / job.parts.back();
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(finalPath, ec))) fs::remove(finalPath, ec);
  fs::create_symlink(linkTarget, finalPath, ec);
  if (ec) return Status::Error(shown + ": " + ec.message());
  return Status::Ok();
}

// A link's stored name is "name|target".
void SplitLinkName(MemberHeader* h, std::string* target) {
  const std::size_t bar = h->rawName.find('|');
  if (bar == std::string::npos) return;
  *target = h->rawName.substr(bar + 1);
  h->rawName.resize(bar);
}

}  // namespace

Status ExtractArchive(const std::string& archivePath, const std::string& targetFolder, const ExtractOptions& options) {
  std::vector<MemberEntry> members;
  Problems problems;
  if (Status s = ScanArchive(archivePath, &members); !s.ok()) problems.Add(s.reason());
  const fs::path root(targetFolder.empty() ? std::string(".") : targetFolder);
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return Status::Error(targetFolder + ": target folder does not exist");

  // The last member of a name wins, as if they were extracted one after the other.
  std::map<std::vector<std::string>, Job> byPath;
  std::vector<std::pair<Job, std::string>> links;
  for (MemberEntry& m : members) {
    std::string linkTarget;
    if (IsLink(m.header)) SplitLinkName(&m.header, &linkTarget);
    Job job{&m, {}};
    if (Status s = SafeComponents(m.header.rawName, &job.parts); !s.ok()) {
      problems.Add(s.reason());
      continue;
    }
    if (IsLink(m.header)) links.emplace_back(job, linkTarget);
    else byPath[job.parts] = job;
  }
  std::vector<Job> files, folders;
  for (auto& [path, job] : byPath) (job.entry->header.isDirectory() ? folders : files).push_back(job);

  for (const Job& job : folders) {
    fs::path folder;
    if (Status s = MakeFoldersBelow(root, job.parts, &folder); !s.ok()) problems.Add(s.reason());
  }
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
      if (Status s = ExtractFile(archivePath, root, files[i]); !s.ok()) problems.Add(s.reason());
    }
  };
  std::vector<std::thread> threads;
  const unsigned count = ThreadCount(options.threads, files.size());
  for (unsigned t = 1; t < count; ++t) threads.emplace_back(worker);
  worker();
  for (std::thread& t : threads) t.join();

  for (const auto& [job, target] : links) {
    if (Status s = ExtractLink(root, job, target); !s.ok()) problems.Add(s.reason());
  }
  // Folders last, deepest first, so that writing their files did not change their times.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    fs::path p = root;
    for (const std::string& part : it->parts) p /= part;
    if (fs::is_symlink(fs::symlink_status(p, ec)) || !fs::is_directory(p, ec)) continue;
    fs::permissions(p, PermissionsFor(it->entry->header, true), ec);
    SetModifiedSeconds(p, it->entry->header.mtime);
  }
  return problems.Result();
}

Status TestArchive(const std::string& archivePath, std::string* report) {
  std::vector<MemberEntry> members;
  const Status scan = ScanArchive(archivePath, &members);
  bool failed = !scan.ok();
  FileStream in;
  if (Status s = in.OpenRead(archivePath); !s.ok()) return s;
  for (const MemberEntry& m : members) {
    const std::string shown = DisplayName(m.header.rawName);
    Status s = in.Seek(m.dataOffset);
    if (s.ok()) s = DecodeMember(in, m.header, [](const std::uint8_t*, std::size_t) { return true; });
    *report += s.ok() ? "OK " + shown + "\n" : "FAILED " + shown + ": " + s.reason() + "\n";
    failed = failed || !s.ok();
  }
  if (!scan.ok()) *report += "FAILED " + scan.reason() + "\n";
  return failed ? Status::Error("archive has errors") : Status::Ok();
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

}  // namespace tessaly::lha
