#pragma once
// The program's one case-insensitive order (the walk's sorted lists and the target list
// window's list): byte-wise, with only the ASCII letters folded to lower case.
#include <algorithm>
#include <string_view>

namespace tessaly::util {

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
  bool operator()(std::string_view a, std::string_view b) const {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned char x = FoldedByte(a[i]);
      const unsigned char y = FoldedByte(b[i]);
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }
};

}  // namespace tessaly::util
