#include "archiver/codec/huffman.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tessaly::archiver::codec {

namespace {

// Depth of each leaf of a Huffman tree over `m` leaves of ascending `weight`, built with the
// two-queue method (merged nodes come out in ascending order on their own).
void HuffmanDepths(std::uint64_t* weight, int m, int* parent, int* depth) {
  int nextLeaf = 0, nextNode = m, made = m;
  // Without branches: which queue gives the next node is as good as random.
  auto takeSmallest = [&]() {
    const bool leaf = nextLeaf < m && (nextNode >= made || weight[nextLeaf] <= weight[nextNode]);
    const int taken = leaf ? nextLeaf : nextNode;
    nextLeaf += leaf;
    nextNode += !leaf;
    return taken;
  };
  while (made < 2 * m - 1) {
    int a = takeSmallest();
    int b = takeSmallest();
    weight[made] = weight[a] + weight[b];
    parent[a] = parent[b] = made;
    ++made;
  }
  depth[2 * m - 2] = 0;
  for (int i = 2 * m - 3; i >= 0; --i) depth[i] = depth[parent[i]] + 1;
}

// Sorts keys[0..m) (none above `most`) by bytes from bit `low` up, leaving out the bytes above
// `most`'s highest: a block's few hundred keys sort faster so than by comparisons. Each byte's
// pass keeps the order of equal ones, so keys already in order by their bits below `low` come
// out in order by all their bits.
void RadixSort(std::uint32_t* keys, int m, std::uint32_t most, int low) {
  std::uint32_t other[kNC];
  std::uint32_t* from = keys;
  std::uint32_t* to = other;
  for (int shift = low; shift < 32 && (most >> shift) != 0; shift += 8) {
    int start[257] = {};
    for (int i = 0; i < m; ++i) ++start[((from[i] >> shift) & 0xFF) + 1];
    for (int b = 0; b < 256; ++b) start[b + 1] += start[b];
    for (int i = 0; i < m; ++i) to[start[(from[i] >> shift) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  if (from != keys) std::copy(from, from + m, keys);
}

// The used symbols of freq[0..n) (n <= kNC) by ascending frequency, ties by symbol, into
// symbol[]; returns how many. Counts below 1 << 22 (every block's) make keys of 32 bits with the
// symbol, which sort faster than by comparisons.
int UsedByFrequency(const std::uint32_t* freq, int n, std::uint32_t* symbol) {
  int m = 0;
  std::uint32_t most = 0;
  for (int i = 0; i < n; ++i) {  // each written, kept only when used: no branch per symbol
    symbol[m] = static_cast<std::uint32_t>(i);
    m += freq[i] != 0;
    most = std::max(most, freq[i]);
  }
  if (most < (1u << 22)) {
    for (int k = 0; k < m; ++k) symbol[k] |= freq[symbol[k]] << 10;
    RadixSort(symbol, m, (most << 10) | 0x3FF, 10);  // made in symbol order
    for (int k = 0; k < m; ++k) symbol[k] &= 0x3FF;
  } else {
    std::stable_sort(symbol, symbol + m, [&](std::uint32_t x, std::uint32_t y) { return freq[x] < freq[y]; });
  }
  return m;
}

}  // namespace

int BuildCodeLengths(const std::uint32_t* freq, int n, int maxLength, std::uint8_t* lengths) {
  constexpr int kMaxSymbols = kNC;
  std::fill(lengths, lengths + n, std::uint8_t{0});
  if (n > kMaxSymbols) return 0;
  // Leaves by ascending frequency, ties by symbol.
  std::uint32_t symbol[kMaxSymbols];
  const int m = UsedByFrequency(freq, n, symbol);
  if (m < 2) return m;

  std::uint64_t weight[2 * kMaxSymbols];
  int parent[2 * kMaxSymbols], depth[2 * kMaxSymbols];
  for (int i = 0; i < m; ++i) weight[i] = freq[symbol[i]];
  HuffmanDepths(weight, m, parent, depth);
  std::array<int, kMaxCodeLength + 1> count{};
  for (int i = 0; i < m; ++i) ++count[std::min(depth[i], maxLength)];

  // Leaves cut down to maxLength over-fill the code space; each step moves one leaf from the
  // deepest level up beside a shallower leaf, which frees exactly one unit of it.
  std::uint64_t total = 0;
  for (int l = 1; l <= maxLength; ++l) total += static_cast<std::uint64_t>(count[l]) << (maxLength - l);
  while (total > (std::uint64_t{1} << maxLength) && count[maxLength] > 0) {
    --count[maxLength];
    for (int l = maxLength - 1; l > 0; --l) {
      if (count[l] != 0) {
        --count[l];
        count[l + 1] += 2;
        break;
      }
    }
    --total;
  }

  // The most frequent symbols (the last ones) take the shortest codes.
  int next = m - 1;
  for (int l = 1; l <= maxLength; ++l)
    for (int k = 0; k < count[l]; ++k) lengths[symbol[next--]] = static_cast<std::uint8_t>(l);
  return m;
}

// For a price `lambda` of code space, each symbol takes the length that costs it least with the
// space it fills priced in; the smallest price whose lengths fit is sought by bisection. What
// space is left then goes, a step at a time, to the symbols whose one bit shorter code saves
// most (or costs least: the code must end up complete). Symbols of equal frequency always take
// the same length, so the work is done once per frequency.
bool TuneCodeLengths(const std::uint32_t* freq, int n, int maxLength, const std::uint32_t* lengthCost,
                     std::uint8_t* lengths) {
  constexpr int kMaxSymbols = kNC;
  constexpr int kReach = 3;
  if (n > kMaxSymbols || maxLength > kMaxCodeLength) return false;
  // The used symbols by ascending frequency (ties by symbol), and their frequencies.
  std::uint32_t symbol[kMaxSymbols], f[kMaxSymbols];
  const int m = UsedByFrequency(freq, n, symbol);
  if (m < 2 || m > (1 << maxLength)) return false;
  for (int k = 0; k < m; ++k) f[k] = freq[symbol[k]];
  // The distinct frequencies, and how many symbols have each.
  std::uint32_t value[kMaxSymbols];
  int count[kMaxSymbols], d = 0;
  for (int k = 0; k < m; ++k) {
    if (d == 0 || value[d - 1] != f[k]) value[d] = f[k], count[d++] = 0;
    ++count[d - 1];
  }
  const std::uint64_t full = std::uint64_t{1} << maxLength;  // the code space in units of the longest code
  int pick[kMaxSymbols];  // per frequency
  double total = 0;
  for (int k = 0; k < m; ++k) total += f[k];
  // Without the lengths' costs a symbol's best length is about log2(lambda / (f ln 2)) against
  // a lambda near the total count (Huffman's lengths); the costs move it by a few bits at most,
  // so only lengths near it are tried.
  int guess[kMaxSymbols];
  for (int k = 0; k < d; ++k)
    guess[k] = std::clamp(static_cast<int>(std::lround(std::log2(total / value[k]))), 1, maxLength);
  auto choose = [&](double lambda) {
    std::uint64_t space = 0;
    const double scale = lambda / static_cast<double>(full);
    for (int k = 0; k < d; ++k) {
      int bestL = maxLength;
      double best = 1e300;
      for (int l = std::max(1, guess[k] - kReach); l <= std::min(maxLength, guess[k] + kReach); ++l) {
        const double c = double(value[k]) * l + lengthCost[l] + scale * static_cast<double>(full >> l);
        if (c < best) best = c, bestL = l;
      }
      pick[k] = bestL;
      space += static_cast<std::uint64_t>(count[k]) * (full >> bestL);
    }
    return space;
  };
  double lo = 0, hi = 4 * total;
  while (choose(hi) > full) hi *= 2;
  for (int step = 0; step < 16; ++step) {
    const double mid = (lo + hi) / 2;
    if (choose(mid) > full) lo = mid;
    else hi = mid;
  }
  std::uint64_t space = choose(hi);
  // Per symbol from here on (the most frequent last): the filling may part equal frequencies.
  std::uint8_t len[kMaxSymbols];
  for (int k = 0, s = 0; k < d; ++k)
    for (int r = 0; r < count[k]; ++r) len[s++] = static_cast<std::uint8_t>(pick[k]);
  while (space < full) {
    int bestK = -1;
    std::int64_t best = INT64_MAX;
    for (int k = m - 1; k >= 0; --k) {
      const int l = len[k];
      if (l == 1 || (full >> l) > full - space) continue;
      const std::int64_t change = -static_cast<std::int64_t>(f[k]) + std::int64_t{lengthCost[l - 1]} - std::int64_t{lengthCost[l]};
      if (change < best) best = change, bestK = k;
    }
    if (bestK < 0) return false;  // cannot happen: a longest code always fits what is left
    space += full >> len[bestK];
    --len[bestK];
  }
  std::fill(lengths, lengths + n, std::uint8_t{0});
  for (int k = 0; k < m; ++k) lengths[symbol[k]] = len[k];
  return true;
}

void AssignCodes(const std::uint8_t* lengths, int n, std::uint16_t* codes) {
  std::array<int, kMaxCodeLength + 2> count{};
  for (int i = 0; i < n; ++i) ++count[lengths[i]];
  count[0] = 0;
  std::array<std::uint32_t, kMaxCodeLength + 2> next{};
  std::uint32_t code = 0;
  for (int l = 1; l <= kMaxCodeLength; ++l) {
    code = (code + count[l - 1]) << 1;
    next[l] = code;
  }
  for (int i = 0; i < n; ++i)
    codes[i] = lengths[i] ? static_cast<std::uint16_t>(next[lengths[i]]++) : 0;
}

template <int kTableBits, int kMaxSymbols>
bool HuffmanDecoder<kTableBits, kMaxSymbols>::Build(const std::uint8_t* lengths, int n) {
  std::array<std::uint32_t, kMaxCodeLength + 2> count{};
  for (int i = 0; i < n; ++i) {
    if (lengths[i] > kMaxCodeLength) return false;
    ++count[lengths[i]];
  }
  count[0] = 0;
  std::uint32_t code = 0;
  std::uint16_t index = 0;
  for (int l = 1; l <= kMaxCodeLength; ++l) {
    first_[l] = code;
    offset_[l] = index;
    code += count[l] << (kMaxCodeLength - l);
    index = static_cast<std::uint16_t>(index + count[l]);
    limit_[l] = code;
  }
  if (code > (1u << kMaxCodeLength) || index == 0) return false;

  std::array<std::uint16_t, kMaxCodeLength + 2> fill = offset_;
  for (int i = 0; i < n; ++i)
    if (lengths[i]) sorted_[fill[lengths[i]]++] = static_cast<std::uint16_t>(i);

  table_.fill((kInvalid << 8) | kSlow);
  for (int l = 1; l <= kTableBits; ++l) {
    for (std::uint32_t k = 0; k < count[l]; ++k) {
      std::uint32_t start = (first_[l] + (k << (kMaxCodeLength - l))) >> (kMaxCodeLength - kTableBits);
      std::uint32_t span = 1u << (kTableBits - l);
      std::uint32_t entry = (static_cast<std::uint32_t>(sorted_[offset_[l] + k]) << 8) | static_cast<std::uint32_t>(l);
      std::fill(table_.begin() + start, table_.begin() + start + span, entry);
    }
  }
  return true;
}

template <int kTableBits, int kMaxSymbols>
std::uint32_t HuffmanDecoder<kTableBits, kMaxSymbols>::DecodeLong(BitReader& in) const {
  std::uint32_t c = in.Peek(kMaxCodeLength);
  for (int l = kTableBits + 1; l <= kMaxCodeLength; ++l) {
    if (c < limit_[l]) {
      in.Skip(static_cast<unsigned>(l));
      return sorted_[offset_[l] + ((c - first_[l]) >> (kMaxCodeLength - l))];
    }
  }
  return kInvalid;
}

template class HuffmanDecoder<12, kNC>;
template class HuffmanDecoder<8, kNT>;

}  // namespace tessaly::archiver::codec
