#include "scan/sorted_walk.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "platform/path.h"
#include "util/folded_order.h"

namespace tessaly::scan {

// A folder found and not yet visited, or visited but with subfolders that still need its path,
// its names and its chain (BreadthFirstKey); freed when it is neither. A folder's subfolders are
// found at its visit, or earlier when the helpers have nothing else to read.
struct SortedWalk::Node {
  enum class Progress : std::uint8_t { kUnstarted, kReading, kRead };
  Node(Node* parent, std::uint32_t nameOffset, std::uint32_t nameLength, std::uint32_t index)
      : parent(parent), nameOffset(nameOffset), nameLength(nameLength), index(index) {}

  std::string_view Name() const { return std::string_view(parent->names).substr(nameOffset, nameLength); }
  // Whether its subfolders' paths put a separator after its own (a root may end in one).
  bool SeparatorAfter() const { return parent || path.empty() || path.back() != platform::kSep; }

  Node* parent;
  std::uint32_t nameOffset, nameLength;  // its name in parent->names
  std::uint32_t index;                   // its place among its parent's subfolders
  // Started under the lock; set to kRead by its reader without it, once it is read whole.
  std::atomic<Progress> progress{Progress::kUnstarted};
  std::unique_ptr<FolderListing> listing;  // from its reading to its visit
  // Set when its subfolders are found.
  std::string path;
  std::string names;  // its subfolders' names, each followed by a NUL
  std::uint32_t children = 0;  // subfolders not yet freed
  bool visited = false;
};

namespace {

using Node = SortedWalk::Node;

// The folded bytes of a folder's path: its parent's path, perhaps a separator, its name.
class PathCursor {
 public:
  explicit PathCursor(const Node& node)
      : head_(node.parent->path), separator_(node.parent->SeparatorAfter()), name_(node.Name()) {}
  int Next() {
    if (at_ < head_.size()) return util::FoldedByte(head_[at_++]);
    if (separator_) {
      separator_ = false;
      return util::FoldedByte(platform::kSep);
    }
    if (nameAt_ < name_.size()) return util::FoldedByte(name_[nameAt_++]);
    return -1;
  }

 private:
  std::string_view head_;
  bool separator_;
  std::string_view name_;
  std::size_t at_ = 0, nameAt_ = 0;
};

void AppendPathOf(const Node& node, std::string* out) {
  const Node& parent = *node.parent;
  out->reserve(out->size() + parent.path.size() + 1 + node.nameLength);
  out->append(parent.path);
  if (parent.SeparatorAfter()) out->push_back(platform::kSep);
  out->append(node.Name());
}

// Hands what a folder holds into a FolderListing, keeping the files modified after a time.
class ListingCollector final : public platform::FolderVisitor {
 public:
  ListingCollector(FolderListing* listing, std::int64_t keepFilesAfter)
      : listing_(*listing), keepFilesAfter_(keepFilesAfter) {}
  void Subfolder(std::string_view name) override {
    listing_.subfolders.append(name).push_back('\0');
    ++listing_.subfolderCount;
  }
  void File(std::string_view name, std::int64_t modifiedTime) override {
    if (keepFilesAfter_ != SortedWalk::kKeepEveryFile && !(modifiedTime > keepFilesAfter_)) return;
    listing_.files.append(name).push_back('\0');
    ++listing_.fileCount;
  }
  void Unexamined(std::string_view name, std::string_view reason) override {
    listing_.Trouble().unexamined.push_back({std::string(name), std::string(reason)});
  }
  void FilesFailed(std::string_view reason) override {
    ListingTrouble& trouble = listing_.Trouble();
    trouble.filesListed = false;
    trouble.filesReason = reason;
    std::string().swap(listing_.files);
    listing_.fileCount = 0;
    std::vector<platform::UnexaminedEntry>().swap(trouble.unexamined);
  }

 private:
  FolderListing& listing_;
  std::int64_t keepFilesAfter_;
};

}  // namespace

bool SortedWalk::NodeLess::operator()(const Node* a, const Node* b) const {
  if (a->parent == b->parent) {
    const std::string_view x = a->Name(), y = b->Name();
    if (util::FoldedLess()(x, y)) return true;
    if (util::FoldedLess()(y, x)) return false;
    return a->index > b->index;  // listed later, so inserted later: it goes first
  }
  PathCursor x(*a), y(*b);
  for (;;) {
    const int p = x.Next(), q = y.Next();
    if (p != q) return p < q;
    // Equal paths lie below parents whose paths rank equal too: the subfolders of the parent
    // inserted last (which goes first) were inserted last as well.
    if (p < 0) return (*this)(a->parent, b->parent);
  }
}

std::vector<std::uint32_t> SortedWalk::Visit::BreadthFirstKey() const {
  std::vector<std::uint32_t> key;
  if (!parent_) return key;
  key.push_back(index_);
  for (const Node* at = parent_; at->parent; at = at->parent) key.push_back(at->index);
  std::reverse(key.begin(), key.end());
  return key;
}

// The walk under way: the folders found and not visited, and the helpers.
class SortedWalk::State {
  static constexpr std::size_t kMostTakenAtOnce = 4;
  static constexpr int kSpinsBeforeWaiting = 200;

 public:
  explicit State(const SortedWalk& walk)
      : walk_(walk),
        window_(kReadAheadPerThread * walk.threads_),
        takenAtOnce_(std::clamp<std::size_t>(walk.threads_ / 2, 1, kMostTakenAtOnce)) {}
  ~State() {
    StopHelpers();
    // Left by an exception: every folder not visited, and what they keep alive.
    std::vector<Node*> left(pending_.begin(), pending_.end());
    pending_.clear();
    unstarted_.clear();
    expandable_.clear();
    for (Node* node : left) {
      node->visited = true;
      Free(node);
    }
  }

  void Run(const std::string& root, const std::function<void(const Visit&)>& visit) {
    std::unique_ptr<Node> top(new Node(nullptr, 0, 0, 0));
    top->path = root;
    top->listing = std::make_unique<FolderListing>();
    Read(root, top->listing.get());
    visit(Visit(root, *top->listing, nullptr, 0));
    std::unique_lock<std::mutex> lock(mutex_);
    Node* rootNode = top.release();
    rootNode->visited = true;
    if (rootNode->listing->listed()) AddSubfolders(rootNode, std::move(rootNode->listing->subfolders));
    rootNode->listing.reset();
    Free(rootNode);
    std::string path;
    while (!pending_.empty()) {
      if (error_) std::rethrow_exception(error_);
      Node* next = *pending_.begin();
      const Node::Progress progress = next->progress.load();
      if (progress == Node::Progress::kUnstarted) {
        ReadUnlocked(next, lock);
        continue;
      }
      if (progress == Node::Progress::kReading) {
        // Rather than wait, read a later folder the window has room for.
        if (!unstarted_.empty() && inFlight_ < window_) {
          ReadUnlocked(*unstarted_.begin(), lock);
          continue;
        }
        // A folder takes a few dozen microseconds to read: a short spin is cheaper than sleeping
        // and being woken, which would cost as much for every folder.
        lock.unlock();
        for (int spin = 0; spin < kSpinsBeforeWaiting && next->progress.load() != Node::Progress::kRead; ++spin)
          std::this_thread::yield();
        lock.lock();
        awaited_.store(next);
        visited_.wait(lock, [&] { return next->progress.load() == Node::Progress::kRead || error_; });
        awaited_.store(nullptr);
        continue;
      }
      pending_.erase(pending_.begin());
      --inFlight_;
      if (expandable_.erase(next) > 0) Expand(next);
      // Helpers that found the window full go on once half of it is free, not at each visit.
      if (windowFull_ && inFlight_ <= window_ / 2) {
        windowFull_ = false;
        if (idleHelpers_ > 0) work_.notify_all();
      }
      lock.unlock();
      path.clear();
      AppendPathOf(*next, &path);
      try {
        visit(Visit(path, *next->listing, next->parent, next->index));
      } catch (...) {
        lock.lock();
        next->visited = true;
        Free(next);
        throw;
      }
      next->listing.reset();
      lock.lock();
      next->visited = true;
      Free(next);
    }
  }

 private:
  // The helpers' loop: the next unstarted folders while the window has room.
  void Help() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      if (inFlight_ >= window_) windowFull_ = true;
      if (!unstarted_.empty() && !windowFull_) {
        // With many threads a few at a time, so that they seldom meet at the lock; with few,
        // one at a time, so that the next folder to visit is not kept behind others.
        Node* taken[kMostTakenAtOnce];
        std::size_t count = 0;
        while (count < takenAtOnce_ && !unstarted_.empty() && inFlight_ < window_) taken[count++] = Start(*unstarted_.begin());
        lock.unlock();
        try {
          for (std::size_t n = 0; n < count; ++n) ReadStarted(taken[n]);
        } catch (...) {
          lock.lock();
          if (!error_) error_ = std::current_exception();
          visited_.notify_all();
          return;
        }
        lock.lock();
        continue;
      }
      // Nothing found is left to read: find the subfolders of the next folder read, ahead of
      // its visit. Only then, so that no more folders are held than keep the threads busy.
      if (unstarted_.empty() && !expandable_.empty() && inFlight_ < window_) {
        Node* node = *expandable_.begin();
        expandable_.erase(expandable_.begin());
        Expand(node);
        continue;
      }
      ++idleHelpers_;
      work_.wait(lock);
      --idleHelpers_;
    }
  }

  // Marks an unstarted folder as being read; under the lock.
  Node* Start(Node* node) {
    unstarted_.erase(node);
    node->progress.store(Node::Progress::kReading);
    ++inFlight_;
    return node;
  }

  // Reads a started folder without the lock. Tells the calling thread when it waits for it.
  void ReadStarted(Node* node) {
    node->listing = std::make_unique<FolderListing>();
    std::string& path = Buffer();
    path.clear();
    AppendPathOf(*node, &path);
    Read(path, node->listing.get());
    if (node->listing->listed() && node->listing->subfolderCount > 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      expandable_.insert(node);
      if (idleHelpers_ > 0 && unstarted_.empty()) work_.notify_one();
    }
    node->progress.store(Node::Progress::kRead);
    // The calling thread sets awaited_ before it looks at the progress, both under the lock.
    if (awaited_.load() == node) {
      std::lock_guard<std::mutex> lock(mutex_);
      visited_.notify_one();
    }
  }

  // Reads `node`'s folder with the lock let go; `lock` is held on entry and on return.
  void ReadUnlocked(Node* node, std::unique_lock<std::mutex>& lock) {
    Start(node);
    lock.unlock();
    ReadStarted(node);
    lock.lock();
  }

  // A path buffer of the calling thread's own.
  static std::string& Buffer() {
    thread_local std::string path;
    return path;
  }

  void Read(const std::string& path, FolderListing* listing) const {
    ListingCollector collector(listing, walk_.keepFilesAfter_);
    Status read = walk_.env_.ListFolder(path, &collector);
    if (!read.ok()) {
      *listing = FolderListing{};
      listing->Trouble().listed = false;
      listing->Trouble().reason = read.reason();
    }
  }

  // Puts the subfolders of a folder read among the folders found; under the lock.
  void Expand(Node* node) {
    std::string path;
    AppendPathOf(*node, &path);  // at its own size: it stays while its subfolders wait
    node->path = std::move(path);
    AddSubfolders(node, std::move(node->listing->subfolders));
  }

  // Puts the subfolders `names` of `parent` among the folders found; under the lock.
  void AddSubfolders(Node* parent, std::string names) {
    parent->names = std::move(names);
    std::uint32_t offset = 0, listed = 0;
    while (offset < parent->names.size()) {
      const auto length = std::uint32_t(parent->names.find('\0', offset) - offset);
      auto node = new Node(parent, offset, length, listed++);
      ++parent->children;
      pending_.insert(node);
      unstarted_.insert(node);
      offset += length + 1;
    }
    found_ += listed;
    if (!helpersStarted_ && walk_.threads_ > 1 && found_ >= kThreadsFromFolders) StartHelpers();
    if (idleHelpers_ > 0 && !windowFull_) work_.notify_all();
  }

  // Frees a visited folder whose subfolders are all freed, and so on up its parents.
  void Free(Node* node) {
    while (node && node->visited && node->children == 0) {
      Node* parent = node->parent;
      delete node;
      if (parent) --parent->children;
      node = parent;
    }
  }

  void StartHelpers() {
    helpersStarted_ = true;
    for (unsigned n = 1; n < walk_.threads_; ++n) {
      try {
        helpers_.emplace_back([this] { Help(); });
      } catch (const std::system_error&) {
        break;  // no more threads to be had: the calling thread reads the rest
      }
    }
  }

  void StopHelpers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
    helpers_.clear();
  }

  const SortedWalk& walk_;
  const std::size_t window_;  // the most folders started and not visited
  const std::size_t takenAtOnce_;  // folders a helper starts at a time
  std::mutex mutex_;
  std::condition_variable work_;     // helpers wait for folders to read
  std::condition_variable visited_;  // the calling thread waits for the folder it visits next
  std::set<Node*, NodeLess> pending_;    // found and not visited, in visiting order
  std::set<Node*, NodeLess> unstarted_;  // of those, the ones nobody reads yet
  std::set<Node*, NodeLess> expandable_; // of those, the ones read whose subfolders are not found
  std::size_t inFlight_ = 0;             // started and not visited
  bool windowFull_ = false;              // helpers wait until half the window is free
  std::size_t found_ = 0;
  std::atomic<Node*> awaited_{nullptr};  // the folder the calling thread waits for
  std::exception_ptr error_;
  bool stop_ = false;
  bool helpersStarted_ = false;
  unsigned idleHelpers_ = 0;
  std::vector<std::thread> helpers_;
};

SortedWalk::SortedWalk(platform::Env& env, std::int64_t keepFilesAfter, unsigned threads)
    : env_(env), keepFilesAfter_(keepFilesAfter), threads_(std::max(1u, threads)) {}

SortedWalk::~SortedWalk() = default;

void SortedWalk::Run(const std::string& root, const std::function<void(const Visit&)>& visit) {
  State state(*this);
  state.Run(root, visit);
}

}  // namespace tessaly::scan
