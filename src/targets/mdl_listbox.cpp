#include "targets/mdl_listbox.h"

#include <algorithm>

namespace tessaly::targets {
bool AddItemUnique(SortedList& list, const std::string& text) {
  // Look through every entry that ranks equal, not only the neighbour: with three case
  // variants the exact twin need not sit right after the new entry's place.
  auto [first, last] = list.equal_range(text);
  if (std::find(first, last, text) != last) return true;
  list.insert(first, text);  // a hint inserts just before it: ahead of the equal entries
  return false;
}

}  // namespace tessaly::targets
