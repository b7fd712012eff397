#pragma once
// The sorted target list and its one routine, AddItemUnique. Entries are texts in the file
// system's bytes; the order is ascending with letter case ignored (ASCII letters fold, every
// other byte compares by its value), so equal-ranking entries sit side by side.
#include <set>
#include <string>

#include "util/folded_order.h"

namespace tessaly::targets {

// Strict weak order: ascending, ASCII letter case ignored (the walk's order too).
using CaseInsensitiveLess = util::FoldedLess;

// An ordered container: insertion and lookup cost O(log n), whatever the size.
using SortedList = std::multiset<std::string, CaseInsensitiveLess>;

// Adds `text` at its sorted place, ahead of the entries that rank equal to it, unless an
// entry exactly equal to it (letter case counts) is already there. Returns true when it was
// already there and the list is unchanged, false when it was added.
bool AddItemUnique(SortedList& list, const std::string& text);

}  // namespace tessaly::targets
