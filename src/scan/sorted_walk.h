#pragma once
// A walk of one folder tree that visits its folders in the order of the walk's sorted result
// (fldList2): the root first, then every folder below it in FoldedLess order of the full paths,
// folders whose paths rank equal newest first, as inserting each into the sorted list in
// breadth-first order puts them. Each folder is read once, files and subfolders together
// (Env::ListFolder), and what it held is handed over and dropped when the folder is visited.
//
// Memory: the walk holds only the folders found but not yet visited (with their names in one
// buffer per parent), the full paths of the folders whose subfolders are among those, and the
// listings of at most kReadAheadPerThread folders a thread read ahead of their visit; never all
// folders at once. A folder's subfolders are found at its visit, or, when the helpers have
// nothing else to read, as soon as it is read.
//
// Threads: once kThreadsFromFolders folders are known, up to `threads` - 1 helper threads read
// the next folders in visiting order ahead of the visit, at most kReadAheadPerThread × threads
// of them unvisited;
// the calling thread reads as well whenever the next folder is not started. Visits are made on
// the calling thread, in order, whatever the threads do: only the order in which the Env sees
// the calls depends on them. Smaller trees are read on the calling thread, in visiting order.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"

namespace tessaly::scan {

inline constexpr std::size_t kThreadsFromFolders = 64;
inline constexpr std::size_t kReadAheadPerThread = 16;

// What went wrong while one folder was read; most folders have none of it.
struct ListingTrouble {
  bool listed = true;       // false: the folder could not be read; `reason` says why
  std::string reason;
  bool filesListed = true;  // false: its subfolders were read, its files not; `filesReason`
  std::string filesReason;
  std::vector<platform::UnexaminedEntry> unexamined;
};

// What reading one folder gave.
struct FolderListing {
  std::string files;         // names of the files kept, each followed by a NUL
  std::uint32_t fileCount = 0;
  std::string subfolders;    // names of the subfolders, each followed by a NUL (the walk takes
  std::uint32_t subfolderCount = 0;  // them before the visit: only the count is left then)
  std::unique_ptr<ListingTrouble> trouble;  // null when nothing went wrong

  bool listed() const { return !trouble || trouble->listed; }
  bool filesListed() const { return !trouble || trouble->filesListed; }
  ListingTrouble& Trouble() {
    if (!trouble) trouble = std::make_unique<ListingTrouble>();
    return *trouble;
  }
};

class SortedWalk {
 public:
  struct Node;
  static constexpr std::int64_t kKeepEveryFile = std::numeric_limits<std::int64_t>::min();

  // One folder as it is visited; valid during the visit only.
  class Visit {
   public:
    Visit(const std::string& path, FolderListing& listing, const Node* parent, std::uint32_t index)
        : path_(path), listing_(listing), parent_(parent), index_(index) {}
    const std::string& path() const { return path_; }
    FolderListing& listing() const { return listing_; }
    bool isRoot() const { return parent_ == nullptr; }
    // Where a breadth-first walk meets this folder: folders with shorter keys first, keys of
    // one length in lexicographic order. The key is the folder's place among its parent's
    // subfolders in the lister's order, and its parent's, up to the root's (which is empty).
    std::vector<std::uint32_t> BreadthFirstKey() const;

   private:
    const std::string& path_;
    FolderListing& listing_;
    const Node* parent_;
    std::uint32_t index_;
  };

  // Files last modified at `keepFilesAfter` or before are left out of the listings
  // (kKeepEveryFile keeps them all). `threads` 0 or 1 reads everything on the calling thread.
  SortedWalk(platform::Env& env, std::int64_t keepFilesAfter, unsigned threads);
  ~SortedWalk();
  SortedWalk(const SortedWalk&) = delete;
  SortedWalk& operator=(const SortedWalk&) = delete;

  // Visits `root` (a folder's path, exactly as given: the root's own visit has it unchanged,
  // and the paths below it are its path, a separator unless it ends in one, and the names)
  // and every folder below it, each once, in order. A folder that cannot be read is visited
  // with listed false and nothing below it is walked. An exception from `visit` or the Env
  // stops the walk and comes back here once every helper has stopped.
  void Run(const std::string& root, const std::function<void(const Visit&)>& visit);

 private:
  struct NodeLess {
    bool operator()(const Node* a, const Node* b) const;
  };
  class State;

  platform::Env& env_;
  std::int64_t keepFilesAfter_;
  unsigned threads_;
};

}  // namespace tessaly::scan
