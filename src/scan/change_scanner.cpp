#include "scan/change_scanner.h"

#include <optional>
#include <utility>

#include "platform/path.h"
#include "util/text_files.h"

namespace tessaly::scan {
namespace {

// folder + name in a text of exactly that size: `a + b` would keep the doubled capacity of
// its growth, and the collected paths are most of what a scan holds.
std::string Joined(const std::string& folder, const std::string& name) {
  std::string path;
  path.reserve(folder.size() + name.size());
  path.append(folder).append(name);
  return path;
}

}  // namespace

ChangeScanner::ChangeScanner(platform::Env& env, platform::Ui& ui,
                             std::function<void(const std::string&)> setCaption)
    : env_(env), ui_(ui), setCaption_(std::move(setCaption)) {}

void ChangeScanner::ShowStatus(const std::string& text) {
  setCaption_(text);
  ui_.DoEvents();
}

void ChangeScanner::ListSubfolderPaths(const std::string& folder) {
  subfolderPaths_.clear();
  Status listed = env_.ListSubfolders(folder, &names_);
  if (!listed.ok()) {
    skipped_.push_back({folder, listed.reason()});
    unlistable_.insert(folder);
    return;
  }
  std::string base = folder;
  util::AddBackslash(base);
  for (const std::string& name : names_) subfolderPaths_.push_back(Joined(base, name));
}

void ChangeScanner::fldsch(const std::string& path) {
  fldList2_.Clear();
  unlistable_.clear();
  if (!env_.AnythingExists(path)) {
    ui_.Message(kTargetNotFoundMessage, platform::MsgButtons::Ok, platform::MsgIcon::None);
    return;
  }
  ListSubfolderPaths(path);
  for (std::string& folder : subfolderPaths_) {
    fldList1_.push_back(folder);
    fldList2_.Insert(std::move(folder));
  }
  // The placeholder only makes the level loop run once; the first level step clears it.
  fldList3_.push_back("a");
  setCaption_(kWalkCaption);
  while (!fldList3_.empty()) fldSch1();
  fldList2_.Insert(path);
  // The lists are empty now; give back what the widest level needed.
  fldList1_.shrink_to_fit();
  fldList3_.shrink_to_fit();
}

void ChangeScanner::fldSch1() {
  fldList3_.clear();
  for (const std::string& parent : fldList1_) {
    ListSubfolderPaths(parent);
    for (std::string& folder : subfolderPaths_) {
      fldList3_.push_back(folder);
      fldList2_.Insert(std::move(folder));
    }
  }
  fldList1_.assign(fldList3_.begin(), fldList3_.end());
}

void ChangeScanner::CollectFolder(const std::string& folder, bool markerKnown,
                                  std::int64_t markerTime) {
  if (unlistable_.count(folder)) return;  // already named by the walk
  Status listed = env_.ListFiles(folder, &files_, &unexamined_);
  if (!listed.ok()) {
    skipped_.push_back({folder, listed.reason()});
    return;
  }
  std::string base = folder;
  util::AddBackslash(base);
  for (const platform::UnexaminedEntry& entry : unexamined_)
    skipped_.push_back({Joined(base, entry.name), entry.reason});
  for (const platform::FileEntry& file : files_) {
    if (markerKnown && !(file.modifiedTime > markerTime)) continue;
    updatedFiles.back() = Joined(base, file.name);
    updatedFiles.emplace_back();
  }
}

void ChangeScanner::CollectUpdatedFiles() {
  ShowStatus(currentTarget);
  // Before the first download there is no marker: then every file counts as updated.
  std::int64_t markerTime = 0;
  const bool markerKnown = env_.GetModifiedTime(checkFilePath, &markerTime).ok();
  fldsch(currentTarget);
  if (updatedFiles.empty()) updatedFiles.emplace_back();  // keep the spare element's invariant
  for (const std::string& folder : fldList2()) {
    if (folder.find(platform::kSep) == std::string::npos) continue;
    CollectFolder(folder, markerKnown, markerTime);
  }
}

}  // namespace tessaly::scan
