#include "archiver/codec/optimal_parser.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessaly::archiver::codec {

namespace {

std::uint32_t ExtraBits(int s) { return s > 1 ? static_cast<std::uint32_t>(s - 1) : 0; }

// A candidate offers each of its lengths up to this many; past them only its full length. A
// long match is seldom cut short, and offering every length of each would cost the square of
// its length over the positions it covers.
constexpr int kAllLengths = 64;

// The price of a length no match can have; it never wins, and sums of it stay far from overflow.
constexpr std::uint32_t kNever = 1u << 24;

// What a symbol left out of a block's trees is priced at: this many bits above their longest
// code, or these many beside a tree of one symbol.
constexpr int kUnusedExtra = 2, kUnusedC = 12, kUnusedP = 6;

}  // namespace

// A used symbol costs -log2 of its share, at least 1 bit (a Huffman code has no shorter one) and
// at most 16; an unused one a little more than a symbol seen once.
Prices PricesOf(const Frequencies& freq, int np) {
  Prices p;
  double totalC = 0, totalP = 0;
  for (int c = 0; c < kNC; ++c) totalC += freq.c[c];
  for (int s = 0; s < np; ++s) totalP += freq.p[s];
  auto price16 = [](std::uint32_t count, double total) {
    const double bits = count ? std::log2(total / count) : std::log2(total + 1) + 2;
    return static_cast<std::uint32_t>(16 * std::clamp(bits, 1.0, 16.0) + 0.5);
  };
  for (int b = 0; b < 256; ++b) p.literal[b] = price16(freq.c[b], totalC);
  std::fill(std::begin(p.length), std::end(p.length), kNever);
  for (int l = kMinMatch; l <= kMaxMatch; ++l) p.length[l] = price16(freq.c[256 + l - kMinMatch], totalC);
  for (int s = 0; s < kMaxNP; ++s)
    p.position[s] = (s < np ? price16(freq.p[s], totalP) : 16 * 20) + 16 * ExtraBits(s);
  return p;
}

// Literals of 8 bits, matches dearer as they grow, 3 bits per position symbol.
Prices InitialPrices(int np) {
  Prices p;
  for (int b = 0; b < 256; ++b) p.literal[b] = 16 * 8;
  std::fill(std::begin(p.length), std::end(p.length), kNever);
  for (int l = kMinMatch; l <= kMaxMatch; ++l) p.length[l] = 16 * (l <= 4 ? 6 : l <= 8 ? 7 : l <= 16 ? 8 : l <= 32 ? 9 : 10);
  for (int s = 0; s < kMaxNP; ++s) p.position[s] = 16 * (3 + ExtraBits(s)) + (s >= np ? 16 * 16 : 0);
  return p;
}

Prices PricesOf(const BlockTrees& trees, int np) {
  Prices p;
  auto price16 = [](int bits) { return static_cast<std::uint32_t>(16 * bits); };
  const int longestC = *std::max_element(std::begin(trees.cLen), std::end(trees.cLen));
  const int longestP = *std::max_element(trees.pLen, trees.pLen + np);
  auto cPrice = [&](int c) {
    if (trees.cSingle >= 0) return c == trees.cSingle ? 0u : price16(kUnusedC);
    return price16(trees.cLen[c] ? trees.cLen[c] : longestC + kUnusedExtra);
  };
  for (int b = 0; b < 256; ++b) p.literal[b] = cPrice(b);
  std::fill(std::begin(p.length), std::end(p.length), kNever);
  for (int l = kMinMatch; l <= kMaxMatch; ++l) p.length[l] = cPrice(256 + l - kMinMatch);
  for (int s = 0; s < kMaxNP; ++s) {
    std::uint32_t code;
    if (s >= np) code = 16 * 20;
    else if (trees.pSingle >= 0) code = s == trees.pSingle ? 0u : price16(kUnusedP);
    else code = price16(trees.pLen[s] ? trees.pLen[s] : longestP + kUnusedExtra);
    p.position[s] = code + 16 * ExtraBits(s);
  }
  return p;
}

OptimalParser::OptimalParser(int capacity) {
  starts_.reserve(static_cast<std::size_t>(capacity) + 1);
  price_.resize(static_cast<std::size_t>(capacity) / 8 + 2);
  last_.resize(price_.size());
  Clear();
}

namespace {

// kLanes prices or codes side by side; they may be read and written as the int32s they hold.
template <int kLanes>
struct LanesOf;
template <>
struct LanesOf<4> {
  typedef std::int32_t Type __attribute__((vector_size(16), __may_alias__));
};
template <>
struct LanesOf<8> {
  typedef std::int32_t Type __attribute__((vector_size(32), __may_alias__));
};

// The forward pass over positions 0..n-1, kLanes positions at a time: price[i] becomes the
// least price found to code the first i bytes, last[i] the last code of that way (its length
// in the low 9 bits, 1 for a literal; a match's distance minus one above them). Each position
// offers a literal and, per candidate, the lengths above the previous candidate's up to its own
// (a shorter length of a far match is never cheaper than the same length of the nearer one
// before it), the first kAllLengths of them and the full length. Offers are made on aligned
// groups of positions, and a group is only ever written whole (the price of the position at
// hand is the only single one read), which keeps the loop free of branches on prices and of
// stores that a later load must wait for. Both widths make exactly the same offers in the same
// order, so they find the same parse.
template <int kLanes>
[[gnu::always_inline]] inline void Relax(const std::uint8_t* data, int n, const Prices& prices,
                                         const std::uint32_t* starts, const MatchCandidate* candidates,
                                         std::int32_t* price, std::int32_t* last) {
  using Lanes = typename LanesOf<kLanes>::Type;
  constexpr int kShift = kLanes == 8 ? 3 : 2;
  Lanes* priceGroup = reinterpret_cast<Lanes*>(price);
  Lanes* lastGroup = reinterpret_cast<Lanes*>(last);
  Lanes lane;
  for (int k = 0; k < kLanes; ++k) lane[k] = k;
  const std::int32_t* lengthPrice = reinterpret_cast<const std::int32_t*>(prices.length);
  // Offers `offer` to the lanes of group g that `take` leaves on, with `code` as their code.
  // The lanes go by reference: the lambda does not take on RelaxBy8's AVX2 target, so where it
  // is not inlined (as without optimisation) a 32-byte vector passed by value would reach it
  // under another calling convention, as garbage.
  auto offerTo = [&](int g, const Lanes& offer, const Lanes& take, const Lanes& code) {
    const Lanes on = take & (offer < priceGroup[g]);
    priceGroup[g] = (offer & on) | (priceGroup[g] & ~on);
    lastGroup[g] = (code & on) | (lastGroup[g] & ~on);
  };
  for (int i = 0; i < n; ++i) {
    const std::int32_t here = price[i];
    const int j = i + 1;
    // Only lane j of the offer is taken; a shuffle spreads it where building the vector would
    // insert it lane by lane.
    Lanes literal{};
    literal[0] = here + static_cast<std::int32_t>(prices.literal[data[i]]);
    if constexpr (kLanes == 8) literal = __builtin_shufflevector(literal, literal, 0, 0, 0, 0, 0, 0, 0, 0);
    else literal = __builtin_shufflevector(literal, literal, 0, 0, 0, 0);
    offerTo(j >> kShift, literal, lane == (j & (kLanes - 1)), Lanes{} + 1);
    const int room = std::min(n - i, kMaxMatch);
    int from = kMinMatch;
    for (std::uint32_t k = starts[i]; k < starts[i + 1] && from <= room; ++k) {
      const MatchCandidate m = candidates[k];
      const std::int32_t base = here + static_cast<std::int32_t>(prices.position[PositionSymbol(m.distance)]);
      const int to = std::min<int>(m.length, room);
      const int lo = i + from, hi = i + std::min(to, from + kAllLengths - 1);
      const int first = lo >> kShift, final = hi >> kShift;
      const std::int32_t tag = static_cast<std::int32_t>(std::uint32_t{m.distance} << 9);
      for (int g = first; g <= final; ++g) {
        const Lanes at = lane + kLanes * g;
        Lanes offer;
        std::memcpy(&offer, lengthPrice + (kLanes * g - i), sizeof offer);
        Lanes take = Lanes{} - 1;
        if (g == first) take &= at >= lo;
        if (g == final) take &= at <= hi;
        offerTo(g, offer + base, take, (at - i) | tag);
      }
      if (hi < i + to) {
        const int end = i + to;
        Lanes whole{};  // as the literal's: only one lane is taken
        whole[0] = base + lengthPrice[to];
        whole[1] = tag | to;
        Lanes wholeCode;
        if constexpr (kLanes == 8) {
          wholeCode = __builtin_shufflevector(whole, whole, 1, 1, 1, 1, 1, 1, 1, 1);
          whole = __builtin_shufflevector(whole, whole, 0, 0, 0, 0, 0, 0, 0, 0);
        } else {
          wholeCode = __builtin_shufflevector(whole, whole, 1, 1, 1, 1);
          whole = __builtin_shufflevector(whole, whole, 0, 0, 0, 0);
        }
        offerTo(end >> kShift, whole, lane == (end & (kLanes - 1)), wholeCode);
      }
      from = to + 1;
    }
  }
}

void RelaxBy4(const std::uint8_t* data, int n, const Prices& prices, const std::uint32_t* starts,
              const MatchCandidate* candidates, std::int32_t* price, std::int32_t* last) {
  Relax<4>(data, n, prices, starts, candidates, price, last);
}

__attribute__((target("avx2"))) void RelaxBy8(const std::uint8_t* data, int n, const Prices& prices,
                                               const std::uint32_t* starts, const MatchCandidate* candidates,
                                               std::int32_t* price, std::int32_t* last) {
  Relax<8>(data, n, prices, starts, candidates, price, last);
}

}  // namespace

bool OptimalParser::WideSupported() {
  static const bool wide = __builtin_cpu_supports("avx2");
  return wide;
}

void OptimalParser::ParseRange(const std::uint8_t* data, int from, int to, const Prices& prices,
                               std::vector<std::uint16_t>* codes, std::vector<std::uint16_t>* distances, Width width,
                               Frequencies* freq) {
  constexpr std::int32_t kUnreached = INT32_MAX / 2;
  const int n = to - from;
  data += from;
  const std::size_t groups = static_cast<std::size_t>(n) / 8 + 2;
  if (price_.size() < groups) {
    price_.resize(groups);
    last_.resize(groups);
  }
  std::int32_t* price = price_.data()->lanes;
  std::int32_t* last = last_.data()->lanes;
  std::fill(price, price + 8 * groups, kUnreached);
  price[0] = 0;
  const bool wide = width == Width::kEight || (width == Width::kBest && WideSupported());
  (wide ? RelaxBy8 : RelaxBy4)(data, n, prices, starts_.data() + from, candidates_.data(), price, last);
  // Back from the end, then reversed into order.
  codes->clear();
  distances->clear();
  Frequencies unused;
  Frequencies& counts = freq ? *freq : unused;
  for (int i = n; i > 0;) {
    const std::uint32_t length = static_cast<std::uint32_t>(last[i]) & 0x1FF;
    if (length == 1) {
      codes->push_back(data[i - 1]);
      distances->push_back(0);
      ++counts.c[data[i - 1]];
    } else {
      const std::uint32_t distance = static_cast<std::uint32_t>(last[i]) >> 9;
      codes->push_back(static_cast<std::uint16_t>(256 + length - kMinMatch));
      distances->push_back(static_cast<std::uint16_t>(distance));
      ++counts.c[256 + length - kMinMatch];
      ++counts.p[PositionSymbol(distance)];
    }
    i -= static_cast<int>(length);
  }
  std::reverse(codes->begin(), codes->end());
  std::reverse(distances->begin(), distances->end());
}

}  // namespace tessaly::archiver::codec
