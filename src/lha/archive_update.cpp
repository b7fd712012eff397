// Building and updating archives: members compressed on several threads, written in list order
// to a temporary file beside the archive that replaces it only when complete.
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "lha/archive.h"
#include "lha/archive_reader.h"
#include "lha/crc16.h"
#include "lha/local_files.h"
#include "lha/member_writer.h"
#include "lha/names.h"
#include "platform/fs.h"

namespace tessaly::lha {
namespace {

namespace fs = std::filesystem;

// One member of the new archive: a file or folder to pack, or a member of the old archive kept.
struct Item {
  fs::path source;           // empty for a kept member
  std::string rawName;       // stored name (components separated by 0xFF)
  bool isFolder = false;
  std::uint64_t size = 0;    // of a file, as examined; for the progress only
  const MemberEntry* kept = nullptr;
};

// What examining the list gives: the items, and the entries left out with their reasons.
struct Collected {
  std::vector<Item> items;
  std::vector<SkippedEntry> skipped;
};

std::string KeyOf(const std::string& rawName) { return DisplayName(rawName); }

// `reason` without a leading "<path>: ", which the skipped entry names on its own.
std::string WithoutPath(const std::string& reason, const std::string& path) {
  return reason.rfind(path + ": ", 0) == 0 ? reason.substr(path.size() + 2) : reason;
}

// The stored name of `path` (lexically normal, absolute) below `base`.
Status StoredNameFor(const fs::path& path, const fs::path& base, bool withPaths, std::string* rawName) {
  const fs::path rel = path.lexically_relative(base);
  if (rel.empty() || *rel.begin() == "..") return Status::Error(path.string() + ": not inside the base folder " + base.string());
  std::vector<std::string> parts;
  for (const fs::path& part : rel) {
    if (part == "." || part.empty()) continue;
    parts.push_back(part.string());
  }
  if (parts.empty()) return Status::Error(path.string() + ": no name below the base folder");
  if (!withPaths) parts.erase(parts.begin(), parts.end() - 1);
  rawName->clear();
  for (std::size_t i = 0; i < parts.size(); ++i) *rawName += (i ? std::string(1, kStoredSeparator) : "") + parts[i];
  return Status::Ok();
}

Status AddEntry(const fs::path& path, const fs::path& base, const BuildOptions& o, Collected* out);

// Adds what lies below the folder `path` in name order. A folder that cannot be listed to its
// end is reported; what it did yield is still added.
Status AddChildren(const fs::path& path, const fs::path& base, const BuildOptions& o, Collected* out) {
  std::error_code ec;
  std::vector<fs::path> children;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) children.push_back(it->path());
  if (ec) out->skipped.push_back({path.string(), "cannot list: " + ec.message()});
  std::sort(children.begin(), children.end());
  for (const fs::path& child : children) {
    // Links inside a tree are never followed into folders, so no walk can loop.
    if (fs::is_symlink(fs::symlink_status(child, ec)) && fs::is_directory(child, ec)) continue;
    if (Status s = AddEntry(child, base, o, out); !s.ok()) return s;
  }
  return Status::Ok();
}

// Adds `path` (and, for a folder with recursion on, everything below it). What cannot be
// examined, or is neither a file nor a folder, is left out and reported; only a request the
// archive cannot carry out at all (a link with -l0, a path outside the base folder) fails.
Status AddEntry(const fs::path& path, const fs::path& base, const BuildOptions& o, Collected* out) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    out->skipped.push_back({path.string(), "cannot read: " + SystemReason()});
    return Status::Ok();
  }
  if (S_ISLNK(info.st_mode)) {
    if (!o.followLinks) return Status::Error(path.string() + ": is a symbolic link");
    if (::stat(path.c_str(), &info) != 0) {
      out->skipped.push_back({path.string(), "cannot read: " + SystemReason()});
      return Status::Ok();
    }
  }
  Item item;
  item.source = path;
  item.isFolder = S_ISDIR(info.st_mode);
  if (!item.isFolder && !S_ISREG(info.st_mode)) {
    out->skipped.push_back({path.string(), "not a regular file"});
    return Status::Ok();
  }
  if (Status s = StoredNameFor(path, base, o.withPaths, &item.rawName); !s.ok()) return s;
  if (!item.isFolder) {
    item.size = static_cast<std::uint64_t>(info.st_size);
    out->items.push_back(std::move(item));
    return Status::Ok();
  }
  if (o.folderMembers || !o.recurse) out->items.push_back(item);
  if (!o.recurse) return Status::Ok();
  return AddChildren(path, base, o, out);
}

Status CollectItems(const std::string& baseFolder, const std::vector<std::string>& entries, const BuildOptions& o,
                    Collected* out) {
  std::error_code ec;
  const fs::path base = fs::absolute(fs::path(baseFolder.empty() ? "." : baseFolder), ec).lexically_normal();
  for (const std::string& entry : entries) {
    const fs::path given(entry);
    const fs::path path = (given.is_absolute() ? given : base / given).lexically_normal();
    if (Status s = AddEntry(path, base, o, out); !s.ok()) return s;
  }
  return Status::Ok();
}

// Merges the new items with the old archive's members: an old member stays in its place unless
// a newer file of its name replaces it; names new to the archive follow in list order. An entry
// named twice counts once (*freshCount: the items after that); two different files under one
// stored name are an error, since one of them would be lost.
Status Merge(const std::vector<MemberEntry>& old, std::vector<Item> fresh, std::vector<Item>* merged,
             std::size_t* freshCount) {
  std::map<std::string, std::size_t> freshByName;
  std::vector<Item> unique;
  for (Item& item : fresh) {
    auto [it, added] = freshByName.emplace(KeyOf(item.rawName), unique.size());
    if (added) {
      unique.push_back(std::move(item));
    } else if (unique[it->second].source != item.source) {
      return Status::Error(item.source.string() + " and " + unique[it->second].source.string() +
                           " would both be stored as " + it->first);
    }
  }
  std::vector<Item> out;
  std::set<std::string> used;
  for (const MemberEntry& m : old) {
    const std::string key = KeyOf(m.header.rawName);
    auto it = freshByName.find(key);
    Item keep;
    keep.kept = &m;
    if (it == freshByName.end() || used.count(key)) {
      out.push_back(keep);
      continue;
    }
    used.insert(key);
    std::int64_t mtime = 0;
    const Item& item = unique[it->second];
    if (ModifiedSeconds(item.source, &mtime).ok() && mtime > m.header.mtime) out.push_back(item);
    else out.push_back(keep);
  }
  for (Item& item : unique) {
    if (!used.count(KeyOf(item.rawName))) out.push_back(std::move(item));
  }
  *merged = std::move(out);
  *freshCount = unique.size();
  return Status::Ok();
}

Status CopyKept(FileStream& oldArchive, const MemberEntry& m, FileStream& out) {
  if (Status s = out.Write(m.rawHeader.data(), m.rawHeader.size()); !s.ok()) return s;
  if (Status s = oldArchive.Seek(m.dataOffset); !s.ok()) return s;
  std::vector<char> buf(1 << 16);
  for (std::uint64_t left = m.header.packedSize; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
    if (Status s = oldArchive.ReadExact(buf.data(), n); !s.ok()) return s;
    if (Status s = out.Write(buf.data(), n); !s.ok()) return s;
    left -= n;
  }
  return Status::Ok();
}

// Packs the items on `threads` threads and hands them over in list order. Workers may run far
// ahead of the writer, so that one large file does not hold up the small ones behind it, but only
// while the members waiting to be written hold little memory (large ones wait in temporary files).
class OrderedPacker {
 public:
  OrderedPacker(const std::vector<Item>& items, const BuildOptions& o, CallContext* context)
      : items_(items), options_(o), context_(context), done_(items.size()) {
    const unsigned n = std::max(1u, o.threads != 0 ? o.threads : std::thread::hardware_concurrency());
    for (unsigned t = 0; t < n; ++t) threads_.emplace_back([this] { Work(); });
  }
  ~OrderedPacker() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    mayStart_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // Waits for item i (taken in order 0, 1, 2, ...) and hands it over.
  PackedMember Take(std::size_t i) {
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [&] { return done_[i].has_value(); });
    PackedMember packed = std::move(*done_[i]);
    done_[i].reset();
    waitingBytes_ -= packed.data.memoryBytes();
    nextWrite_ = i + 1;
    lock.unlock();
    mayStart_.notify_one();
    return packed;
  }

 private:
  static constexpr std::size_t kMaxAhead = 4096;             // items
  static constexpr std::uint64_t kMaxWaitingBytes = 64 << 20;  // in memory, finished, not yet written

  bool MayStart() const {
    return stop_ || nextJob_ >= items_.size() || nextJob_ == nextWrite_ ||
           (nextJob_ < nextWrite_ + kMaxAhead && waitingBytes_ < kMaxWaitingBytes);
  }

  void Work() {
    for (;;) {
      std::size_t i;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        mayStart_.wait(lock, [&] { return MayStart(); });
        if (stop_ || nextJob_ >= items_.size()) return;
        i = nextJob_++;
        if (MayStart()) mayStart_.notify_one();  // pass the wake-up on to the next idle worker
      }
      const Item& item = items_[i];
      PackedMember packed;
      if (item.kept == nullptr) packed = PackMember(item.source, item.rawName, item.isFolder, options_, context_);
      bool wanted;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        waitingBytes_ += packed.data.memoryBytes();
        done_[i] = std::move(packed);
        wanted = i == nextWrite_;
      }
      if (wanted) finished_.notify_one();  // only the writer waits here, and only for nextWrite_
    }
  }

  const std::vector<Item>& items_;
  const BuildOptions& options_;
  CallContext* context_;
  std::vector<std::optional<PackedMember>> done_;
  std::size_t nextJob_ = 0, nextWrite_ = 0;
  std::uint64_t waitingBytes_ = 0;
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable mayStart_, finished_;
  std::vector<std::thread> threads_;
};

// Writes the members in list order. A file that could not be read is left out and reported; a
// cancel stops at once.
Status WriteMembers(const std::vector<Item>& items, const BuildOptions& o, FileStream* oldArchive, FileStream& out,
                    CallContext* context, std::vector<SkippedEntry>* skipped) {
  OrderedPacker packer(items, o, context);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (context != nullptr && context->cancelled()) return Status::Error("cancelled");
    PackedMember packed = packer.Take(i);
    if (items[i].kept == nullptr && packed.skipped) {
      const std::string path = items[i].source.string();
      skipped->push_back({path, WithoutPath(packed.status.reason(), path)});
      continue;
    }
    Status s = items[i].kept != nullptr ? CopyKept(*oldArchive, *items[i].kept, out) : WritePacked(packed, out);
    if (!s.ok()) return s;
  }
  return Status::Ok();
}

std::uint64_t BytesToRead(const std::vector<Item>& items) {
  std::uint64_t total = 0;
  for (const Item& item : items) {
    if (item.kept == nullptr && !item.isFolder) total += item.size;
  }
  return total;
}

// Opens the archive that stands at `archivePath` so its members can be kept, unless the build
// replaces it. Whatever stands there must be a regular file, even when it is to be replaced.
Status OpenOldArchive(const std::string& archivePath, bool replace, std::vector<MemberEntry>* old,
                      FileStream* oldArchive) {
  struct stat info {};
  if (::stat(archivePath.c_str(), &info) != 0) return Status::Ok();  // nothing there yet
  if (!S_ISREG(info.st_mode)) return Status::Error(archivePath + ": not a regular file");
  if (replace) return Status::Ok();
  if (Status s = ScanArchive(archivePath, old); !s.ok()) return Status::Error("existing archive is damaged: " + s.reason());
  return oldArchive->OpenRead(archivePath);
}

// The temporary archive beside the real one, named as every temporary file beside a file is,
// with the mode a newly made file would get.
Status CreateTemporaryArchive(const fs::path& target, FileStream* out, std::string* tempPath) {
  Status error;
  std::FILE* file = platform::CreateFileBeside(target.string(), tempPath, &error);
  if (file == nullptr) return error;
  out->Adopt(file, *tempPath);
  ::fchmod(out->fd(), 0666 & ~ProcessUmask());
  return Status::Ok();
}

}  // namespace

Status UpdateArchive(const std::string& archivePath, const std::string& baseFolder,
                     const std::vector<std::string>& entries, const BuildOptions& options, CallContext* context) {
  CallContext ownContext;  // keeps the skipped entries when the caller gave no context
  if (context == nullptr) context = &ownContext;
  context->skipped.clear();
  Collected collected;
  if (Status s = CollectItems(baseFolder, entries, options, &collected); !s.ok()) return s;
  std::vector<MemberEntry> old;
  FileStream oldArchive;
  if (Status s = OpenOldArchive(archivePath, context->replaceArchive, &old, &oldArchive); !s.ok()) return s;
  std::vector<Item> items;
  std::size_t examined = 0;  // entries of the list that could be examined, each counted once
  if (Status s = Merge(old, std::move(collected.items), &items, &examined); !s.ok()) return s;
  context->bytesRead = 0;
  context->bytesTotal = BytesToRead(items);

  std::error_code ec;
  const fs::path target = fs::absolute(archivePath, ec);
  FileStream out;
  std::string tempPath;
  if (Status s = CreateTemporaryArchive(target, &out, &tempPath); !s.ok()) return s;
  std::vector<SkippedEntry>& skipped = collected.skipped;
  const std::size_t skippedBefore = skipped.size();
  Status s = WriteMembers(items, options, &oldArchive, out, context, &skipped);
  // Every listed entry was left out: an archive without them would pass for a backup.
  const bool nothingRead = !entries.empty() && !skipped.empty() && skipped.size() - skippedBefore == examined;
  if (s.ok() && nothingRead) s = Status::Error("nothing could be read: " + skipped.front().path + ": " + skipped.front().reason);
  if (s.ok()) s = out.Write("", 1);  // the end mark
  if (Status c = out.Close(); s.ok()) s = c;
  if (s.ok()) {
    fs::rename(tempPath, target, ec);
    if (ec) s = Status::Error(archivePath + ": " + ec.message());
  }
  if (!s.ok()) fs::remove(tempPath, ec);
  if (s.ok()) context->bytesRead = context->bytesTotal.load();
  context->skipped = std::move(skipped);
  return s;
}

}  // namespace tessaly::lha
