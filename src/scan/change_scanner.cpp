#include "scan/change_scanner.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/cpu.h"
#include "platform/path.h"
#include "scan/worker_threads.h"
#include "util/text_files.h"

namespace tessaly::scan {
namespace {

// Folders one thread takes at a time: enough to make taking them cheap, few enough to share
// a level of a few hundred folders evenly.
constexpr std::size_t kFoldersPerBatch = 32;

std::size_t BatchesOf(std::size_t folders) { return (folders + kFoldersPerBatch - 1) / kFoldersPerBatch; }

// folder + name in a text of exactly that size: `a + b` would keep the doubled capacity of
// its growth, and the collected paths are most of what a scan holds.
std::string Joined(std::string_view folder, std::string_view name) {
  std::string path;
  path.reserve(folder.size() + name.size());
  path.append(folder).append(name);
  return path;
}

// Names are kept one after another, each ended by a NUL (no name of a folder entry holds one).
void AppendName(std::string* names, std::string_view name) {
  names->append(name);
  names->push_back('\0');
}

// The name at *at in `names`; moves *at past it.
std::string_view NextName(const std::string& names, std::size_t* at) {
  const std::size_t end = names.find('\0', *at);
  std::string_view name(names.data() + *at, end - *at);
  *at = end + 1;
  return name;
}

// Frees what `held` holds now. Assigning an empty value would not: a string keeps its buffer.
template <typename T>
void Release(T& held) {
  T gone = std::move(held);
}

// What one thread needs for listing, reused from folder to folder.
struct WorkerBuffers {
  std::string path;
  std::vector<std::string> names;
};

// The newer files of one target until it is done: each folder's path once, then its files'
// names, in chunks of a few pages that are given back one by one as updatedFiles takes the
// paths. A chunk holds records of: the number of names and the folder's length (4 bytes each),
// the folder, the names each followed by a NUL.
class CollectedFiles {
 public:
  // Adds the `count` names of `names` (each followed by a NUL) in `folder`, which ends in the
  // separator.
  void Add(std::string_view folder, std::string_view names, std::uint32_t count) {
    const std::size_t bytes = 8 + folder.size() + names.size();
    if (chunks_.empty() || chunks_.back().capacity() - chunks_.back().size() < bytes) {
      chunks_.emplace_back();
      chunks_.back().reserve(std::max(kChunkBytes, bytes));
    }
    std::string& chunk = chunks_.back();
    AppendNumber(&chunk, count);
    AppendNumber(&chunk, std::uint32_t(folder.size()));
    chunk.append(folder).append(names);
    count_ += count;
  }

  // Writes each path, in order, into the spare last element of *files and appends a new spare
  // element; *files grows once. Empties this.
  void MoveInto(std::vector<std::string>* files) {
    files->reserve(files->size() + count_);
    for (std::string& chunk : chunks_) {
      std::size_t at = 0;
      while (at < chunk.size()) {
        const std::uint32_t count = ReadNumber(chunk, &at), folderLength = ReadNumber(chunk, &at);
        const std::string_view folder(chunk.data() + at, folderLength);
        at += folderLength;
        for (std::uint32_t n = 0; n < count; ++n) {
          files->back() = Joined(folder, NextName(chunk, &at));
          files->emplace_back();
        }
      }
      Release(chunk);  // taken: nothing is held twice
    }
    std::vector<std::string>().swap(chunks_);
    count_ = 0;
  }

 private:
  static constexpr std::size_t kChunkBytes = 4096;
  static void AppendNumber(std::string* chunk, std::uint32_t n) {
    chunk->append(reinterpret_cast<const char*>(&n), sizeof n);
  }
  static std::uint32_t ReadNumber(const std::string& chunk, std::size_t* at) {
    std::uint32_t n;
    std::memcpy(&n, chunk.data() + *at, sizeof n);
    *at += sizeof n;
    return n;
  }

  std::vector<std::string> chunks_;
  std::size_t count_ = 0;
};

// A folder the walk could not list, with where a breadth-first walk meets it.
struct UnlistedFolder {
  std::vector<std::uint32_t> key;
  SkippedItem item;
};

// Calls listOne(folder, &batch, &buffers) for every folder of `folders`, taken in batches of
// kFoldersPerBatch on up to `threads` threads; each batch gets its own Batch, each thread its
// own buffers. Returns the batches in the order of `folders`.
template <typename Batch, typename ListOne>
std::vector<Batch> ListInBatches(const std::vector<FolderTree::Index>& folders, unsigned threads, ListOne listOne) {
  std::vector<Batch> batches(BatchesOf(folders.size()));
  std::vector<WorkerBuffers> buffers(std::min<std::size_t>(threads, batches.size()));
  RunOnThreads(batches.size(), threads, [&](std::size_t batch, unsigned worker) {
    const std::size_t end = std::min(folders.size(), (batch + 1) * kFoldersPerBatch);
    for (std::size_t i = batch * kFoldersPerBatch; i < end; ++i) listOne(folders[i], &batches[batch], &buffers[worker]);
  });
  return batches;
}

}  // namespace

// The subfolders of one batch of a level: for each parent in turn, how many it has (or that it
// could not be listed, and why), their names one after another.
struct ChangeScanner::Listing {
  static constexpr std::uint32_t kFailed = UINT32_MAX;
  std::vector<std::uint32_t> counts;
  std::vector<std::string> reasons;  // one for each kFailed, in order
  std::string names;
};

ChangeScanner::ChangeScanner(platform::Env& env, platform::Ui& ui,
                             std::function<void(const std::string&)> setCaption)
    : env_(env), ui_(ui), setCaption_(std::move(setCaption)) {}

void ChangeScanner::ShowStatus(const std::string& text) {
  setCaption_(text);
  ui_.DoEvents();
}

unsigned ChangeScanner::ThreadsFor(std::size_t folders) const {
  return folders < kThreadsFromFolders ? 1 : threads_;
}

void ChangeScanner::ExpandLevel(const std::vector<Index>& parents, std::vector<Index>* found) {
  // The tree is only read while the level is listed, and only grown afterwards.
  std::vector<Listing> batches = ListInBatches<Listing>(
      parents, ThreadsFor(parents.size()), [&](Index parent, Listing* listing, WorkerBuffers* own) {
        own->path.clear();
        tree_.AppendPath(parent, &own->path);
        Status listed = env_.ListSubfolders(own->path, &own->names);
        if (!listed.ok()) {
          listing->counts.push_back(Listing::kFailed);
          listing->reasons.push_back(listed.reason());
          return;
        }
        listing->counts.push_back(std::uint32_t(own->names.size()));
        for (const std::string& name : own->names) AppendName(&listing->names, name);
      });

  std::size_t folders = 0, nameBytes = 0;
  for (const Listing& listing : batches) {
    for (std::uint32_t count : listing.counts)
      if (count != Listing::kFailed) folders += count;
    nameBytes += listing.names.size();
  }
  nameBytes -= folders;  // the NULs after the names
  tree_.Reserve(folders, nameBytes);
  found->reserve(found->size() + folders);
  std::size_t parent = 0;
  for (Listing& listing : batches) {
    std::size_t nameAt = 0, reason = 0;
    for (std::uint32_t count : listing.counts) {
      const Index folder = parents[parent++];
      if (count == Listing::kFailed) {
        skipped_.push_back({tree_.Path(folder), std::move(listing.reasons[reason++])});
        continue;
      }
      for (std::uint32_t n = 0; n < count; ++n) found->push_back(tree_.Add(folder, NextName(listing.names, &nameAt)));
    }
    Release(listing);  // merged: nothing is held twice
  }
}

void ChangeScanner::ClearWalk() {
  tree_.Clear();
  sorted_ = false;
  std::vector<Index>().swap(order_);
  fldList2Made_ = false;
  std::vector<std::string>().swap(fldList2Text_);
}

unsigned ChangeScanner::UsableThreads() const {
  const unsigned usable = workerThreads_ ? workerThreads_ : std::min(platform::UsableCores(), kMaxWorkerThreads);
  return std::max(1u, usable);
}

bool ChangeScanner::StartWalk(const std::string& path) {
  ClearWalk();
  if (env_.AnythingExists(path)) return true;
  ui_.Message(kTargetNotFoundMessage, platform::MsgButtons::Ok, platform::MsgIcon::None);
  return false;
}

void ChangeScanner::fldsch(const std::string& path) {
  if (!StartWalk(path)) return;
  threads_ = UsableThreads();
  // The target itself is the tree's root, so it is in the result from the start; being a
  // prefix of every other path, it sorts first, where its insertion at the end would put it.
  tree_.Reset(path);
  frontier_.clear();  // empty between walks, unless an exception cut the last one short
  next_.clear();
  ExpandLevel({FolderTree::kRoot}, &frontier_);
  setCaption_(kWalkCaption);
  // At least one level step, even on an empty frontier, as the placeholder entry makes it.
  do {
    fldSch1();
  } while (!next_.empty());
  // The lists are empty now; give back what the widest level needed.
  frontier_.shrink_to_fit();
  next_.shrink_to_fit();
}

void ChangeScanner::fldSch1() {
  std::vector<Index>().swap(next_);  // emptied with its memory: the next level may be smaller
  ExpandLevel(frontier_, &next_);
  frontier_ = next_;
  sorted_ = false;
  fldList2Made_ = false;
}

const std::vector<FolderTree::Index>& ChangeScanner::SortedFolders() const {
  if (!sorted_) {
    order_ = tree_.SortedOrder();
    sorted_ = true;
  }
  return order_;
}

const std::vector<std::string>& ChangeScanner::fldList2() const {
  if (!fldList2Made_) {
    const std::vector<Index>& order = SortedFolders();
    fldList2Text_.clear();
    fldList2Text_.reserve(order.size());
    for (Index folder : order) fldList2Text_.push_back(tree_.Path(folder));
    fldList2Made_ = true;
  }
  return fldList2Text_;
}

const std::vector<std::string>& ChangeScanner::fldList1() const {
  frontierText_.clear();
  for (Index folder : frontier_) frontierText_.push_back(tree_.Path(folder));
  return frontierText_;
}

const std::vector<std::string>& ChangeScanner::fldList3() const {
  nextText_.clear();
  for (Index folder : next_) nextText_.push_back(tree_.Path(folder));
  return nextText_;
}

void ChangeScanner::CollectUpdatedFiles() {
  ShowStatus(currentTarget);
  // Before the first download there is no marker: then every file counts as updated.
  std::int64_t markerTime = 0;
  const bool markerKnown = env_.GetModifiedTime(checkFilePath, &markerTime).ok();
  if (!StartWalk(currentTarget)) return;
  if (updatedFiles.empty()) updatedFiles.emplace_back();  // keep the spare element's invariant
  // The walk names the folders it cannot list level by level, before the scan names anything.
  std::vector<UnlistedFolder> unlisted;
  std::vector<SkippedItem> unscanned;
  CollectedFiles collected;
  std::string folder;
  SortedWalk walk(env_, markerKnown ? markerTime : SortedWalk::kKeepEveryFile, UsableThreads());
  walk.Run(currentTarget, [&](const SortedWalk::Visit& visit) {
    if (visit.isRoot()) setCaption_(kWalkCaption);
    FolderListing& listing = visit.listing();
    if (!listing.listed()) {
      unlisted.push_back({visit.BreadthFirstKey(), {visit.path(), std::move(listing.trouble->reason)}});
      return;
    }
    // Only the target's own entry can lack a separator (a bare relative name).
    if (visit.isRoot() && visit.path().find(platform::kSep) == std::string::npos) return;
    if (!listing.filesListed()) {
      unscanned.push_back({visit.path(), std::move(listing.trouble->filesReason)});
      return;
    }
    folder = visit.path();
    util::AddBackslash(folder);
    if (listing.trouble) {
      for (platform::UnexaminedEntry& entry : listing.trouble->unexamined)
        unscanned.push_back({Joined(folder, entry.name), std::move(entry.reason)});
    }
    if (listing.fileCount > 0) collected.Add(folder, listing.files, listing.fileCount);
  });
  std::stable_sort(unlisted.begin(), unlisted.end(), [](const UnlistedFolder& a, const UnlistedFolder& b) {
    if (a.key.size() != b.key.size()) return a.key.size() < b.key.size();
    return a.key < b.key;
  });
  for (UnlistedFolder& folder : unlisted) skipped_.push_back(std::move(folder.item));
  for (SkippedItem& item : unscanned) skipped_.push_back(std::move(item));
  collected.MoveInto(&updatedFiles);
}

}  // namespace tessaly::scan
