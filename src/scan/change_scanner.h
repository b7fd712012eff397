#pragma once
// Change detection: the breadth-first walk of one target's folder tree (fldsch, fldSch1) and
// the collection of every file modified after the marker (CollectUpdatedFiles). The main
// window owns one ChangeScanner and connects it to its caption and its message boxes.
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/env.h"
#include "platform/ui.h"
#include "scan/folded_sorted_list.h"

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

  // ShowStatus(currentTarget); reads the marker's time; walks currentTarget; then, for every
  // folder of fldList2() in order and every file the file lister yields there, writes the path
  // (folder, one separator, name) into the spare last element of updatedFiles and appends a
  // new spare element, when the file's time is strictly later than the marker's (whole seconds).
  // A missing marker counts every file as updated. Files that cannot be examined and folders
  // whose files cannot be listed are left out and added to skipped(). Nothing is de-duplicated.
  void CollectUpdatedFiles();

  // The last walk's result, by index; the reference stays valid until the next walk.
  const std::vector<std::string>& fldList2() const { return fldList2_.Items(); }
  const std::vector<std::string>& fldList1() const { return fldList1_; }
  const std::vector<std::string>& fldList3() const { return fldList3_; }
  // Every folder and file skipped over all calls, in the order met.
  const std::vector<SkippedItem>& skipped() const { return skipped_; }

 private:
  void ShowStatus(const std::string& text);
  // Lists the subfolders of `folder` as full paths into subfolderPaths_; records a failure.
  void ListSubfolderPaths(const std::string& folder);
  void CollectFolder(const std::string& folder, bool markerKnown, std::int64_t markerTime);

  platform::Env& env_;
  platform::Ui& ui_;
  std::function<void(const std::string&)> setCaption_;
  std::vector<std::string> fldList1_;
  std::vector<std::string> fldList3_;
  FoldedSortedList fldList2_;
  std::vector<SkippedItem> skipped_;
  // Folders of the last walk that could not be listed; the file scan does not try them again.
  std::unordered_set<std::string> unlistable_;
  // Buffers reused across folders.
  std::vector<std::string> names_;
  std::vector<std::string> subfolderPaths_;
  std::vector<platform::FileEntry> files_;
  std::vector<platform::UnexaminedEntry> unexamined_;
};

}  // namespace tessaly::scan
