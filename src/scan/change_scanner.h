#pragma once
// Change detection: the breadth-first walk of one target's folder tree (fldsch, fldSch1) and
// the collection of every file modified after the marker (CollectUpdatedFiles). The main
// window owns one ChangeScanner and connects it to its caption and its message boxes.
//
// The collection does not keep the walk's list: it reads the folders in the list's order as it
// goes (SortedWalk), each once, files and subfolders together, and holds only the folders found
// and not yet visited, never all of them.
//
// Threads: a level of the walk of kThreadsFromFolders folders or more lists its folders on a few
// threads (as many as the processors this process may use, at most kMaxWorkerThreads), and so
// does the collection once it has found that many folders; what the threads find is taken in
// the order one thread would take it, so the results, their order and what is skipped do not
// depend on the threads: only the order in which the Env sees the calls does (every Env may be
// called from several threads). Smaller trees are listed on the calling thread, in order. No
// other call of the Env, the Ui or the caption is made off the calling thread.
//
// Memory: the walk holds a folder as its name and a few bytes (FolderTree), not as a path text.
// The collection keeps the names of the newer files, each folder's path once, until the target
// is done; then updatedFiles grows once, to its exact size, each path it receives made once at
// its own size, while the names are given back as they are used.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/ui.h"
#include "scan/folded_sorted_list.h"
#include "scan/folder_tree.h"
#include "scan/sorted_walk.h"

namespace tessaly::scan {

// The message of a walk whose target is not found (OK button only, no icon).
inline constexpr const char* kTargetNotFoundMessage = "バックアップ元のパスが見つかりませんでした";
// The caption a walk shows once the target is found.
inline constexpr const char* kWalkCaption = "フォルダ構造を解析中";

// Something the walk or the collection had to leave out, with the system's reason.
// `path` is a folder that could not be listed, or a file that could not be examined.
struct SkippedItem {
  std::string path;
  std::string reason;
};

inline constexpr unsigned kMaxWorkerThreads = 8;

class ChangeScanner {
 public:
  // setCaption sets the main window's caption only (no event processing).
  // ShowStatus(text) is setCaption(text) followed by ui.DoEvents().
  ChangeScanner(platform::Env& env, platform::Ui& ui, std::function<void(const std::string&)> setCaption);

  std::string currentTarget;                  // the target as written in backuplist.txt, trailing "/"
  std::string checkFilePath;                  // the marker's full path
  std::vector<std::string> updatedFiles{""};  // collected paths + one spare empty element

  // Walks the tree below `path` breadth first. Afterwards fldList2() holds `path` exactly as
  // passed and the full path of every folder below it (parent, one separator, name), each once,
  // in FoldedLess order; fldList1() and fldList3() are empty. A `path` where nothing is found
  // shows kTargetNotFoundMessage, leaves the caption and the lists untouched and fldList2()
  // empty. Otherwise the caption becomes kWalkCaption (no events processed). A folder that
  // cannot be listed stays in the result, its subtree is not walked, and it is added to skipped().
  void fldsch(const std::string& path);

  // One level step: lists the subfolders of every folder of fldList1(), appends them to
  // fldList3() and inserts them into fldList2(); then fldList1() becomes a copy of fldList3().
  void fldSch1();

  // ShowStatus(currentTarget); reads the marker's time; walks currentTarget as fldsch does (the
  // same caption, message and skipped folders, in the same order); then, for every folder in
  // the order of the walk's result and every file the file lister yields there, writes the path
  // (folder, one separator, name) into the spare last element of updatedFiles and appends a
  // new spare element, when the file's time is strictly later than the marker's (whole seconds).
  // A missing marker counts every file as updated. Files that cannot be examined and folders
  // whose files cannot be listed are left out and added to skipped(), after the folders the walk
  // could not list. Nothing is de-duplicated. The walk's list is not kept: fldList2() is empty
  // afterwards.
  void CollectUpdatedFiles();

  // The last fldsch's result, by index; the reference stays valid until the next walk. The walk
  // keeps its folders as a tree of names: the path texts are made at the first call after it.
  const std::vector<std::string>& fldList2() const;
  // The frontier and the next level as path texts; the reference stays valid until the next
  // call of the same function or the next walk.
  const std::vector<std::string>& fldList1() const;
  const std::vector<std::string>& fldList3() const;
  // Every folder and file skipped over all calls, in the order met.
  const std::vector<SkippedItem>& skipped() const { return skipped_; }

  // The most threads a walk or a scan lists folders on; 0 (the default) means as many as the
  // processors this process may use, at most kMaxWorkerThreads. 1 lists everything in order on
  // the calling thread.
  void SetWorkerThreads(unsigned threads) { workerThreads_ = threads; }

 private:
  using Index = FolderTree::Index;
  struct Listing;

  void ShowStatus(const std::string& text);
  unsigned ThreadsFor(std::size_t folders) const;
  // Lists the subfolders of every folder of `parents`, adds them to the tree in the order of
  // `parents` and of the lister, appends them to *found; names and marks the folders that cannot
  // be listed.
  void ExpandLevel(const std::vector<Index>& parents, std::vector<Index>* found);
  // The tree's folders in the order of fldList2().
  const std::vector<Index>& SortedFolders() const;
  // Forgets the last walk: its tree, its order and its texts.
  void ClearWalk();
  // ClearWalk; then whether `path` names anything (if not, the user is told so).
  bool StartWalk(const std::string& path);
  // The threads a walk may use, from SetWorkerThreads and the processors.
  unsigned UsableThreads() const;

  platform::Env& env_;
  platform::Ui& ui_;
  std::function<void(const std::string&)> setCaption_;
  unsigned workerThreads_ = 0;
  unsigned threads_ = 1;  // for the walk under way
  FolderTree tree_;       // the last walk's folders
  std::vector<Index> frontier_;  // fldList1
  std::vector<Index> next_;      // fldList3
  std::vector<SkippedItem> skipped_;
  // Made from the tree when first asked for.
  mutable bool sorted_ = false;
  mutable std::vector<Index> order_;
  mutable bool fldList2Made_ = false;
  mutable std::vector<std::string> fldList2Text_;
  mutable std::vector<std::string> frontierText_;
  mutable std::vector<std::string> nextText_;
};

}  // namespace tessaly::scan
