// Building and updating archives: members compressed on several threads, written in list order
// to a temporary file that replaces the archive only when complete.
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

namespace tessaly::lha {
namespace {

namespace fs = std::filesystem;

// One member of the new archive: a file or folder to pack, or a member of the old archive kept.
struct Item {
  fs::path source;           // empty for a kept member
  std::string rawName;       // stored name (components separated by 0xFF)
  bool isFolder = false;
  const MemberEntry* kept = nullptr;
};

std::string KeyOf(const std::string& rawName) { return DisplayName(rawName); }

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

// Adds `path` (and, for a folder with recursion on, everything below it in name order).
Status AddEntry(const fs::path& path, const fs::path& base, const BuildOptions& o, std::vector<Item>* items) {
  std::error_code ec;
  const fs::file_status linkStatus = fs::symlink_status(path, ec);
  if (ec || !fs::exists(linkStatus)) return Status::Error(path.string() + ": cannot read: " + (ec ? ec.message() : "no such file"));
  if (fs::is_symlink(linkStatus) && !o.followLinks) return Status::Error(path.string() + ": is a symbolic link");
  const fs::file_status st = fs::status(path, ec);
  if (ec) return Status::Error(path.string() + ": cannot read: " + ec.message());
  Item item;
  item.source = path;
  item.isFolder = fs::is_directory(st);
  if (!item.isFolder && !fs::is_regular_file(st)) return Status::Error(path.string() + ": not a regular file");
  if (Status s = StoredNameFor(path, base, o.withPaths, &item.rawName); !s.ok()) return s;
  if (!item.isFolder) {
    items->push_back(std::move(item));
    return Status::Ok();
  }
  if (o.folderMembers || !o.recurse) items->push_back(item);
  if (!o.recurse) return Status::Ok();
  std::vector<fs::path> children;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) children.push_back(it->path());
  if (ec) return Status::Error(path.string() + ": cannot list: " + ec.message());
  std::sort(children.begin(), children.end());
  for (const fs::path& child : children) {
    // Links inside a tree are never followed into folders, so no walk can loop.
    if (fs::is_symlink(fs::symlink_status(child, ec)) && fs::is_directory(child, ec)) continue;
    if (Status s = AddEntry(child, base, o, items); !s.ok()) return s;
  }
  return Status::Ok();
}

Status CollectItems(const std::string& baseFolder, const std::vector<std::string>& entries, const BuildOptions& o,
                    std::vector<Item>* items) {
  std::error_code ec;
  const fs::path base = fs::absolute(fs::path(baseFolder.empty() ? "." : baseFolder), ec).lexically_normal();
  for (const std::string& entry : entries) {
    const fs::path given(entry);
    const fs::path path = (given.is_absolute() ? given : base / given).lexically_normal();
    if (Status s = AddEntry(path, base, o, items); !s.ok()) return s;
  }
  return Status::Ok();
}

// Merges the new items with the old archive's members: an old member stays in its place unless
// a newer file of its name replaces it; names new to the archive follow in list order. An entry
// named twice counts once; two different files under one stored name are an error, since one of
// them would be lost.
Status Merge(const std::vector<MemberEntry>& old, std::vector<Item> fresh, std::vector<Item>* merged) {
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
  OrderedPacker(const std::vector<Item>& items, const BuildOptions& o)
      : items_(items), options_(o), done_(items.size()) {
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
      if (item.kept == nullptr) packed = PackMember(item.source, item.rawName, item.isFolder, options_);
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
  std::vector<std::optional<PackedMember>> done_;
  std::size_t nextJob_ = 0, nextWrite_ = 0;
  std::uint64_t waitingBytes_ = 0;
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable mayStart_, finished_;
  std::vector<std::thread> threads_;
};

Status WriteMembers(const std::vector<Item>& items, const BuildOptions& o, FileStream* oldArchive, FileStream& out) {
  OrderedPacker packer(items, o);
  for (std::size_t i = 0; i < items.size(); ++i) {
    PackedMember packed = packer.Take(i);
    Status s = items[i].kept != nullptr ? CopyKept(*oldArchive, *items[i].kept, out) : WritePacked(packed, out);
    if (!s.ok()) return s;
  }
  return Status::Ok();
}

}  // namespace

Status UpdateArchive(const std::string& archivePath, const std::string& baseFolder,
                     const std::vector<std::string>& entries, const BuildOptions& options) {
  std::vector<Item> items;
  if (Status s = CollectItems(baseFolder, entries, options, &items); !s.ok()) return s;
  std::vector<MemberEntry> old;
  FileStream oldArchive;
  std::error_code ec;
  if (fs::exists(archivePath, ec)) {
    if (Status s = ScanArchive(archivePath, &old); !s.ok()) return Status::Error("existing archive is damaged: " + s.reason());
    if (Status s = oldArchive.OpenRead(archivePath); !s.ok()) return s;
  }
  if (Status s = Merge(old, std::move(items), &items); !s.ok()) return s;

  const fs::path target = fs::absolute(archivePath, ec);
  FileStream out;
  fs::path tempPath;
  if (Status s = CreateUniqueFile(target.parent_path(), "." + target.filename().string() + ".", &out, &tempPath); !s.ok())
    return s;
  Status s = WriteMembers(items, options, &oldArchive, out);
  if (s.ok()) s = out.Write("", 1);  // the end mark
  if (Status c = out.Close(); s.ok()) s = c;
  if (s.ok()) {
    fs::rename(tempPath, target, ec);
    if (ec) s = Status::Error(archivePath + ": " + ec.message());
  }
  if (!s.ok()) fs::remove(tempPath, ec);
  return s;
}

}  // namespace tessaly::lha
