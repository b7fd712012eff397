#pragma once
// The sorted result list of the folder walk: ascending text order with letter case ignored,
// a new entry placed ahead of the entries that rank equal to it, read by index.
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/folded_order.h"

namespace tessaly::scan {

// The walk's order, the program's one case-insensitive order (util/folded_order.h).
using util::FoldedByte;
using util::FoldedLess;

class FoldedSortedList {
 public:
  // Inserts `text` at its sorted place, ahead of any entry that ranks equal to it.
  // O(log n); no insertion moves the entries already there.
  void Insert(std::string text);
  void Clear();
  std::size_t size() const { return tree_.size() + flat_.size(); }
  bool empty() const { return size() == 0; }
  // The entries in order. The reference stays valid until the next Insert or Clear.
  const std::vector<std::string>& Items() const;

 private:
  // The entries live in the tree while they are inserted and move to the vector when they
  // are read, so that only one copy of each text is ever held. At most one of them is non-empty.
  mutable std::multiset<std::string, FoldedLess> tree_;
  mutable std::vector<std::string> flat_;
};

}  // namespace tessaly::scan
