// -lh1-: LZSS over a 4 KiB dictionary (filled with spaces at the start), its literals and match
// lengths coded with an adaptive Huffman code, its positions with a fixed code.
//
// Symbols 0..255 are literals, 256 + (length - 3) a match of 3..60 bytes. The code starts as a
// tree over the 314 symbols each counted once; after each symbol its count goes up by one and
// the tree is kept ordered by count (nodes swap so that counts never fall in node order),
// and when the root's count reaches 0x8000 every count is halved and the tree rebuilt.
// A match's distance back, less 1, is 12 bits: the upper 6 coded with the fixed canonical code
// of lengths 3 (1 code), 4 (3), 5 (8), 6 (12), 7 (24), 8 (16), the lower 6 bits plain.
// Bits are sent most significant first.
#include <algorithm>
#include <array>

#include "archiver/codec/bit_reader.h"
#include "archiver/codec/decoder.h"
#include "archiver/codec/ring_output.h"

namespace tessaly::archiver::codec {

namespace {

constexpr int kSymbols = 314;           // 256 literals and the lengths 3..60
constexpr int kNodes = 2 * kSymbols - 1;  // leaves and inner nodes
constexpr int kRoot = kNodes - 1;
constexpr unsigned kMaxCount = 0x8000;
constexpr std::size_t kDictionary = 4096;

// The adaptive code, kept as in its original description: nodes in order of rising count,
// each inner node's two children side by side (child_[n] and child_[n] + 1); a leaf's child_
// is its symbol + kNodes.
class AdaptiveTree {
 public:
  AdaptiveTree() {
    for (int i = 0; i < kSymbols; ++i) {
      count_[i] = 1;
      child_[i] = i + kNodes;
      parent_[i + kNodes] = i;
    }
    for (int i = 0, j = kSymbols; j <= kRoot; i += 2, ++j) {
      count_[j] = count_[i] + count_[i + 1];
      child_[j] = i;
      parent_[i] = parent_[i + 1] = j;
    }
    count_[kNodes] = 0xFFFF;  // stops the search for a node to swap with
    parent_[kRoot] = 0;
  }

  // Decodes one symbol, one bit at a time, and counts it.
  int Decode(BitReader& in) {
    int node = child_[kRoot];
    while (node < kNodes) {
      node += static_cast<int>(in.Get(1));
      node = child_[node];
    }
    const int symbol = node - kNodes;
    Count(symbol);
    return symbol;
  }

 private:
  // Halves every leaf's count (rounding up) and rebuilds the inner nodes.
  void Rebuild() {
    int j = 0;
    for (int i = 0; i < kNodes; ++i) {
      if (child_[i] >= kNodes) {
        count_[j] = (count_[i] + 1) / 2;
        child_[j] = child_[i];
        ++j;
      }
    }
    for (int i = 0, n = kSymbols; n < kNodes; i += 2, ++n) {
      const unsigned sum = count_[i] + count_[i + 1];
      int k = n - 1;
      while (sum < count_[k]) --k;
      ++k;
      std::copy_backward(count_.begin() + k, count_.begin() + n, count_.begin() + n + 1);
      std::copy_backward(child_.begin() + k, child_.begin() + n, child_.begin() + n + 1);
      count_[k] = sum;
      child_[k] = i;
    }
    for (int i = 0; i < kNodes; ++i) {
      const int c = child_[i];
      parent_[c] = i;
      if (c < kNodes) parent_[c + 1] = i;
    }
  }

  void Count(int symbol) {
    if (count_[kRoot] == kMaxCount) Rebuild();
    int node = parent_[symbol + kNodes];
    do {
      const unsigned count = ++count_[node];
      // Past a node of a smaller count now: swap with the last node of a count below this one.
      if (count > count_[node + 1]) {
        int other = node + 1;
        while (count > count_[other + 1]) ++other;
        count_[node] = count_[other];
        count_[other] = count;
        const int a = child_[node];
        parent_[a] = other;
        if (a < kNodes) parent_[a + 1] = other;
        const int b = child_[other];
        child_[other] = a;
        parent_[b] = node;
        if (b < kNodes) parent_[b + 1] = node;
        child_[node] = b;
        node = other;
      }
      node = parent_[node];
    } while (node != 0);
  }

  std::array<unsigned, kNodes + 1> count_{};
  std::array<int, kNodes> child_{};
  std::array<int, kNodes + kSymbols> parent_{};
};

// The fixed code of a distance's upper 6 bits, looked up by the next 8 bits.
struct PositionCode {
  std::array<std::uint8_t, 256> symbol{}, length{};
  PositionCode() {
    constexpr int kCodesOfLength[] = {0, 0, 0, 1, 3, 8, 12, 24, 16};  // 64 codes, a complete code
    int s = 0;
    unsigned code = 0;
    for (int len = 3; len <= 8; ++len, code <<= 1) {
      for (int n = 0; n < kCodesOfLength[len]; ++n, ++s, ++code) {
        const unsigned first = code << (8 - len), span = 1u << (8 - len);
        for (unsigned k = first; k < first + span; ++k) {
          symbol[k] = static_cast<std::uint8_t>(s);
          length[k] = static_cast<std::uint8_t>(len);
        }
      }
    }
  }
};

}  // namespace

Status DecodeLh1Stream(const ReadFn& read, std::uint64_t packedSize, std::uint64_t originalSize,
                       const WriteFn& write) {
  static const PositionCode kPosition;
  BitReader in(read, packedSize);
  RingOutput out(kDictionary, originalSize, write);
  std::fill_n(out.ring(), kDictionary, ' ');
  AdaptiveTree tree;
  while (!out.done() && !in.Overrun()) {
    const int symbol = tree.Decode(in);
    if (symbol < 256) {
      if (!in.Overrun()) out.Put(static_cast<std::uint8_t>(symbol));
      continue;
    }
    in.Refill();
    const std::uint32_t peek = in.Peek(8);
    in.Skip(kPosition.length[peek]);
    const std::uint32_t back = (std::uint32_t{kPosition.symbol[peek]} << 6 | in.Get(6)) + 1;
    if (!in.Overrun()) out.Copy(out.position() - back, static_cast<unsigned>(symbol - 256 + 3));
  }
  if (!out.Flush()) return Status::Error(kWriteError);
  if (in.Overrun()) return Status::Error(in.ReadError() ? kReadError : kEndsEarly);
  return Status::Ok();
}

}  // namespace tessaly::archiver::codec
