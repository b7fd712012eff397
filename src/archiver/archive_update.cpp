// Building and updating archives: members compressed on several threads (or all on the
// caller's thread with one), written in list order to a replacement of the archive that takes
// its place only when complete.
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/cpu.h"
#include "archiver/archive.h"
#include "archiver/archive_reader.h"
#include "archiver/crc16.h"
#include "archiver/local_paths.h"
#include "archiver/member_writer.h"
#include "archiver/names.h"

namespace tessaly::archiver {
namespace {

using platform::EntryKind;
using platform::FileInfo;

// One member of the new archive: a file or folder to pack, or a member of the old archive kept.
struct Item {
  std::string source;        // lexically normal, absolute; empty for a kept member
  std::string rawName;       // stored name (components separated by 0xFF)
  bool isFolder = false;
  std::uint64_t size = 0;    // of a file, as examined; for the progress only
  std::int64_t mtime = 0;    // as examined, to tell whether it is newer than a kept member
  const MemberEntry* kept = nullptr;
  const MemberEntry* replaces = nullptr;  // the old member a newer file takes the place of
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

// The stored name of `path` below `base`.
Status StoredNameFor(const LocalPath& path, const LocalPath& base, bool withPaths, std::string* rawName) {
  std::vector<std::string> parts;
  if (!IsBelow(path, base, &parts)) {
    if (path.root == base.root && path.parts == base.parts)
      return Status::Error(path.text() + ": no name below the base folder");
    // The base is a drive's root and the file lies on another drive or share (Windows: a
    // target on D: while the base is C:\): it is stored by its path below its own root, as a
    // file below the base is, rather than left out of the backup.
    if (!base.parts.empty() || path.root == base.root || path.parts.empty())
      return Status::Error(path.text() + ": not inside the base folder " + base.text());
    parts = path.parts;
  }
  if (!withPaths) parts.erase(parts.begin(), parts.end() - 1);
  *rawName = StoredNameOf(parts);
  return Status::Ok();
}

// What stands at `path`, links followed or not. When it cannot be examined or nothing is there,
// the entry is left out and reported, and the answer is false.
bool Examined(platform::Env& env, const std::string& path, bool followLinks, FileInfo* info, Collected* out) {
  const Status s = env.Examine(path, followLinks, info);
  if (!s.ok()) {
    out->skipped.push_back({path, "cannot read: " + SystemWords(s.reason(), path)});
    return false;
  }
  if (info->kind == EntryKind::kMissing) {
    out->skipped.push_back({path, std::string("cannot read: ") + std::strerror(ENOENT)});
    return false;
  }
  return true;
}

Status AddEntry(platform::Env& env, const LocalPath& path, const LocalPath& base, const BuildOptions& o,
                Collected* out);

// Adds what lies below the folder `path` in name order. A folder that cannot be listed is
// reported; its own member stays.
Status AddChildren(platform::Env& env, const LocalPath& path, const LocalPath& base, const BuildOptions& o,
                   Collected* out) {
  const std::string folder = path.text();
  std::vector<platform::FolderEntry> children;
  if (Status s = env.ListEntries(folder, &children); !s.ok()) {
    out->skipped.push_back({folder, "cannot list: " + SystemWords(s.reason(), folder)});
    return Status::Ok();
  }
  std::sort(children.begin(), children.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const platform::FolderEntry& child : children) {
    const LocalPath childPath = path.Child(child.name);
    // Links inside a tree are never followed into folders, so no walk can loop.
    FileInfo target;
    if (child.kind == EntryKind::kLink && env.Examine(childPath.text(), true, &target).ok() &&
        target.kind == EntryKind::kFolder)
      continue;
    if (Status s = AddEntry(env, childPath, base, o, out); !s.ok()) return s;
  }
  return Status::Ok();
}

// Adds `path` (and, for a folder with recursion on, everything below it). What cannot be
// examined, or is neither a file nor a folder, is left out and reported; only a request the
// archive cannot carry out at all (a link with -l0, a path outside the base folder) fails.
Status AddEntry(platform::Env& env, const LocalPath& path, const LocalPath& base, const BuildOptions& o,
                Collected* out) {
  const std::string text = path.text();
  FileInfo info;
  if (!Examined(env, text, false, &info, out)) return Status::Ok();
  if (info.kind == EntryKind::kLink) {
    if (!o.followLinks) return Status::Error(text + ": is a symbolic link");
    if (!Examined(env, text, true, &info, out)) return Status::Ok();
  }
  Item item;
  item.source = text;
  item.isFolder = info.kind == EntryKind::kFolder;
  item.mtime = info.modifiedTime;
  if (!item.isFolder && info.kind != EntryKind::kFile) {
    out->skipped.push_back({text, "not a regular file"});
    return Status::Ok();
  }
  if (Status s = StoredNameFor(path, base, o.withPaths, &item.rawName); !s.ok()) return s;
  if (!item.isFolder) {
    item.size = info.size;
    out->items.push_back(std::move(item));
    return Status::Ok();
  }
  if (o.folderMembers || !o.recurse) out->items.push_back(item);
  if (!o.recurse) return Status::Ok();
  return AddChildren(env, path, base, o, out);
}

Status CollectItems(platform::Env& env, const std::string& baseFolder, const std::vector<std::string>& entries,
                    const BuildOptions& o, Collected* out) {
  LocalPath base;
  if (Status s = MakeLocalPath(baseFolder.empty() ? "." : baseFolder, env.CurrentFolder(), &base); !s.ok()) return s;
  for (const std::string& entry : entries) {
    LocalPath path;
    if (Status s = MakeLocalPath(entry, base.text(), &path); !s.ok()) return s;
    if (Status s = AddEntry(env, path, base, o, out); !s.ok()) return s;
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
      return Status::Error(item.source + " and " + unique[it->second].source +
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
    const Item& item = unique[it->second];
    if (item.mtime > m.header.mtime) {
      out.push_back(item);
      out.back().replaces = &m;
    } else {
      out.push_back(keep);
    }
  }
  for (Item& item : unique) {
    if (!used.count(KeyOf(item.rawName))) out.push_back(std::move(item));
  }
  *merged = std::move(out);
  *freshCount = unique.size();
  return Status::Ok();
}

Status CopyKept(InputFile& oldArchive, const MemberEntry& m, OutputFile& out) {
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
// With one thread there are no workers: each item is packed on the caller's thread when taken,
// so the whole build runs on that thread, one step after the other.
class OrderedPacker {
 public:
  OrderedPacker(platform::Env& env, const std::vector<Item>& items, const BuildOptions& o, CallContext* context)
      : env_(env), items_(items), options_(o), context_(context), done_(items.size()), started_(items.size()) {
    const unsigned n = std::max(1u, o.threads != 0 ? o.threads : platform::UsableCores());
    if (n == 1) return;
    maxLongPieces_ = kLongPiecesPerThread * std::uint64_t{n};
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (IsLong(i)) long_.push_back(i);
    }
    std::stable_sort(long_.begin(), long_.end(), [&](std::size_t a, std::size_t b) { return items[a].size > items[b].size; });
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
    if (threads_.empty()) return Pack(i);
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
  // Files this long are coded in several pieces on threads of their own; they start first (the
  // longest first), so that the build does not end with one of them coding alone.
  static constexpr std::uint64_t kLongMember = 4 << 20;
  static constexpr std::uint64_t kMaxWaitingBytes = 64 << 20;  // in memory, finished, not yet written
  // The long files coded at one time hold at most this many pieces a thread between them: few
  // enough that the first of them is done soon, enough that the threads a file's last pieces
  // leave idle find another's waiting (fewer, down to 3, left cores idle in measurements).
  static constexpr std::uint64_t kLongPiecesPerThread = 6;

  void Work() {
    for (;;) {
      std::size_t i;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        std::optional<std::size_t> next;
        mayStart_.wait(lock, [&] { return stop_ || nextJob_ >= items_.size() || (next = Startable()); });
        if (stop_ || nextJob_ >= items_.size()) return;
        i = *next;
        Start(i);
        if (nextJob_ < items_.size() && Startable()) mayStart_.notify_one();  // pass the wake-up on
      }
      PackedMember packed = Pack(i);
      bool wanted;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        waitingBytes_ += packed.data.memoryBytes();
        done_[i] = std::move(packed);
        wanted = i == nextWrite_;
        if (IsLong(i)) longPieces_ -= Pieces(i);
      }
      if (wanted) finished_.notify_one();  // only the writer waits here, and only for nextWrite_
      if (IsLong(i)) mayStart_.notify_one();  // its threads are free for another long file
    }
  }

  bool IsLong(std::size_t i) const {
    return items_[i].kept == nullptr && !items_[i].isFolder && items_[i].size >= kLongMember;
  }
  // The pieces a long file is coded in.
  std::uint64_t Pieces(std::size_t i) const { return (items_[i].size >> 20) + 1; }

  // Whether item i, not started, may start now (mutex_ held): the one the writer waits for
  // always; another only within the look-ahead and while the members waiting leave memory; a
  // long one only while the long files being coded have few pieces between them. A long file
  // takes every free thread for its pieces, so coding a few at a time finishes the first of
  // them soon (the archive grows from its start, and can be sent meanwhile) and keeps every
  // core busy all the same.
  bool MayStartItem(std::size_t i) const {
    if (i == nextWrite_) return true;
    if (i >= nextWrite_ + kMaxAhead || waitingBytes_ >= kMaxWaitingBytes) return false;
    return !IsLong(i) || longPieces_ == 0 || longPieces_ + Pieces(i) <= maxLongPieces_;
  }

  // The item to start now (mutex_ held, items left), if any: the longest file not yet started
  // that may start; otherwise the first in list order that may.
  std::optional<std::size_t> Startable() {
    while (nextLong_ < long_.size() && started_[long_[nextLong_]]) ++nextLong_;
    if (nextLong_ < long_.size() && MayStartItem(long_[nextLong_])) return long_[nextLong_];
    for (std::size_t i = nextJob_; i < items_.size() && (i == nextWrite_ || i < nextWrite_ + kMaxAhead); ++i) {
      if (!started_[i] && MayStartItem(i)) return i;
      if (!started_[i] && !IsLong(i)) break;  // the later ones wait for the same as this one
    }
    return std::nullopt;
  }

  void Start(std::size_t i) {
    started_[i] = true;
    if (IsLong(i)) longPieces_ += Pieces(i);
    while (nextJob_ < items_.size() && started_[nextJob_]) ++nextJob_;
  }

  PackedMember Pack(std::size_t i) {
    const Item& item = items_[i];
    if (item.kept != nullptr) return PackedMember();
    return PackMember(env_, item.source, item.rawName, item.isFolder, options_, context_);
  }

  platform::Env& env_;
  const std::vector<Item>& items_;
  const BuildOptions& options_;
  CallContext* context_;
  std::vector<std::optional<PackedMember>> done_;
  std::vector<bool> started_;
  std::vector<std::size_t> long_;  // the long files, longest first
  std::size_t nextJob_ = 0, nextWrite_ = 0, nextLong_ = 0;  // nextJob_: the first not started
  std::uint64_t waitingBytes_ = 0;
  std::uint64_t longPieces_ = 0, maxLongPieces_ = 0;  // of the long files being coded
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable mayStart_, finished_;
  std::vector<std::thread> threads_;
};

// Writes the members in list order. A file that could not be read is left out and reported; a
// cancel stops at once.
Status WriteMembers(platform::Env& env, const std::vector<Item>& items, const BuildOptions& o, InputFile* oldArchive,
                    OutputFile& out, CallContext* context, std::vector<SkippedEntry>* skipped) {
  OrderedPacker packer(env, items, o, context);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (context != nullptr && context->cancelled()) return Status::Error("cancelled");
    PackedMember packed = packer.Take(i);
    if (items[i].kept == nullptr && packed.skipped) {
      const std::string& path = items[i].source;
      skipped->push_back({path, WithoutPath(packed.status.reason(), path)});
      // The newer file could not be read: the archive keeps the member it was to replace.
      if (items[i].replaces == nullptr) continue;
      if (Status s = CopyKept(*oldArchive, *items[i].replaces, out); !s.ok()) return s;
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
// replaces it. Whatever stands there must be a regular file, even when it is to be replaced; a
// path that cannot be examined is a failure, never taken for a missing archive (whose members
// would then be lost).
Status OpenOldArchive(platform::Env& env, const std::string& archivePath, bool replace, std::vector<MemberEntry>* old,
                      InputFile* oldArchive) {
  FileInfo info;
  if (Status s = env.Examine(archivePath, true, &info); !s.ok()) return s;
  if (info.kind == EntryKind::kMissing) return Status::Ok();  // nothing there yet
  if (info.kind != EntryKind::kFile) return Status::Error(archivePath + ": not a regular file");
  if (replace) return Status::Ok();
  if (Status s = ScanArchive(env, archivePath, old); !s.ok())
    return Status::Error("existing archive is damaged: " + s.reason());
  return oldArchive->Open(env, archivePath);
}

}  // namespace

Status UpdateArchive(platform::Env& env, const std::string& archivePath, const std::string& baseFolder,
                     const std::vector<std::string>& entries, const BuildOptions& options, CallContext* context) {
  CallContext ownContext;  // keeps the skipped entries when the caller gave no context
  if (context == nullptr) context = &ownContext;
  context->skipped.clear();
  Collected collected;
  std::vector<SkippedEntry>& skipped = collected.skipped;
  // The entries left out reach the caller whatever happens, a failed build included.
  auto finish = [&](Status s) {
    context->skipped = std::move(skipped);
    return s;
  };
  if (Status s = CollectItems(env, baseFolder, entries, options, &collected); !s.ok()) return finish(s);
  std::vector<MemberEntry> old;
  InputFile oldArchive;
  if (Status s = OpenOldArchive(env, archivePath, context->replaceArchive, &old, &oldArchive); !s.ok())
    return finish(s);
  std::vector<Item> items;
  std::size_t examined = 0;  // entries of the list that could be examined, each counted once
  if (Status s = Merge(old, std::move(collected.items), &items, &examined); !s.ok()) return finish(s);
  context->bytesRead = 0;
  context->bytesTotal = BytesToRead(items);

  // Dropped without a successful Commit, the replacement removes its temporary file and leaves
  // the old archive as it was.
  std::unique_ptr<platform::Replacement> replacement;
  if (Status s = env.NewReplacement(archivePath, &replacement); !s.ok()) return finish(s);
  OutputFile out(*replacement);
  const std::size_t skippedBefore = skipped.size();
  Status s = WriteMembers(env, items, options, &oldArchive, out, context, &skipped);
  // Every listed entry was left out: an archive without them would pass for a backup.
  const bool nothingRead = !entries.empty() && !skipped.empty() && skipped.size() - skippedBefore == examined;
  if (s.ok() && nothingRead) s = Status::Error("nothing could be read: " + skipped.front().path + ": " + skipped.front().reason);
  if (s.ok()) s = out.Write("", 1);  // the end mark
  oldArchive.Close();  // before the rename: some systems cannot replace a file that is open
  if (s.ok()) s = replacement->Commit();
  if (s.ok()) context->bytesRead = context->bytesTotal.load();
  return finish(s);
}

}  // namespace tessaly::archiver
