#include "scan/folded_sorted_list.h"

#include <algorithm>
#include <utility>

namespace tessaly::scan {

void FoldedSortedList::Insert(std::string text) {
  if (!flat_.empty()) {
    // Back into the tree, in their order: an end hint keeps equal entries as they stood.
    for (std::string& item : flat_) tree_.emplace_hint(tree_.end(), std::move(item));
    flat_.clear();
  }
  // A hinted insertion goes just before the hint: ahead of the first entry ranking equal.
  auto place = tree_.lower_bound(text);
  tree_.emplace_hint(place, std::move(text));
}

void FoldedSortedList::Clear() {
  tree_.clear();
  std::vector<std::string>().swap(flat_);  // a new walk may be much smaller than the last
}

const std::vector<std::string>& FoldedSortedList::Items() const {
  if (!tree_.empty()) {
    flat_.reserve(tree_.size());
    while (!tree_.empty()) flat_.push_back(std::move(tree_.extract(tree_.begin()).value()));
  }
  return flat_;
}

}  // namespace tessaly::scan
