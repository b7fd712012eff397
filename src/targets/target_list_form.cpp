#include "targets/target_list_form.h"

#include <algorithm>
#include <iterator>

#include "platform/path.h"
#include "targets/target_list.h"

namespace tessaly::targets {
namespace {

using platform::MsgAnswer;
using platform::MsgButtons;
using platform::MsgIcon;

// List1's designed place, and its margins to the client area's right and bottom edges as
// designed (4680 - 60 - 4515, 3060 - 60 - 2940): the same fit as the outer size less 285 and
// 810 twips with the designed frame.
constexpr int kListLeft = 60;
constexpr int kListTop = 60;
constexpr int kListRightMargin = 105;
constexpr int kListBottomMargin = 60;

}  // namespace

TargetListForm::TargetListForm(platform::Env& env, platform::Ui& ui, TargetListView& view,
                               const std::string& appDir)
    : env_(env), ui_(ui), view_(view), backupListPath_(appDir + kBackupListFileName) {}

void TargetListForm::LoadTargetList() {
  ReadTargetList(env_, backupListPath_, list_);
  view_.ShowEntries(list_);
}

void TargetListForm::AddDropped(const std::vector<std::string>& paths) {
  for (std::string path : paths) {
    // A folder named with a trailing separator is the same folder; the list keeps it bare.
    while (path.size() > 1 && path.back() == platform::kSep) path.pop_back();
    if (!env_.NormalFileExists(path)) AddItemUnique(list_, path);
  }
  view_.ShowEntries(list_);
}

void TargetListForm::RemoveSelected() {
  std::optional<std::size_t> row = view_.SelectedIndex();
  if (!row || *row >= list_.size()) return;  // nothing to name, nothing to remove
  auto entry = std::next(list_.begin(), std::ptrdiff_t(*row));
  std::string question = *entry + "\r\n" + kRemoveQuestion;
  if (ui_.Message(question, MsgButtons::YesNo, MsgIcon::Question) != MsgAnswer::Yes) return;
  list_.erase(entry);
  view_.ShowEntries(list_);
}

void TargetListForm::SaveTargetList() {
  if (ui_.Message(kSaveQuestion, MsgButtons::YesNo, MsgIcon::Question) != MsgAnswer::Yes) return;
  if (Status s = WriteTargetList(env_, backupListPath_, list_); !s.ok()) {
    ui_.Message(std::string(kSaveFailed) + "\r\n" + s.reason(), MsgButtons::Ok, MsgIcon::None);
    return;
  }
  view_.Close();
}

void TargetListForm::FitList(bool normalState, int clientWidth, int clientHeight) {
  if (!normalState) return;
  int width = std::max(0, clientWidth - kListLeft - kListRightMargin);
  int height = std::max(0, clientHeight - kListTop - kListBottomMargin);
  view_.PlaceList({kListLeft, kListTop, width, height});
}

}  // namespace tessaly::targets
