#pragma once
// The sorted result list of the folder walk: ascending text order with letter case ignored,
// a new entry placed ahead of the entries that rank equal to it, read by index.
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::scan {

// A byte as FoldedLess compares it: an ASCII letter as its lower case, any other byte as its
// unsigned value.
inline unsigned char FoldedByte(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

// Byte-wise order with the ASCII letters folded to lower case ("B" and "b" rank equal, "_"
// ranks before the letters); every other byte, UTF-8 sequences included, compares as its
// unsigned value. A text ranks before every longer text it is a prefix of.
struct FoldedLess {
  bool operator()(std::string_view a, std::string_view b) const;
};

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
