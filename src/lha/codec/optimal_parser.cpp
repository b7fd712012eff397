#include "lha/codec/optimal_parser.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessaly::lha::codec {

namespace {

std::uint32_t ExtraBits(int s) { return s > 1 ? static_cast<std::uint32_t>(s - 1) : 0; }

// A candidate offers each of its lengths up to this many; past them only its full length. A
// long match is seldom cut short, and offering every length of each would cost the square of
// its length over the positions it covers.
constexpr int kAllLengths = 64;

// The price of a length no match can have; it never wins, and sums of it stay far from overflow.
constexpr std::uint32_t kNever = 1u << 24;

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

OptimalParser::OptimalParser(int capacity) {
  starts_.reserve(static_cast<std::size_t>(capacity) + 1);
  price_.resize(static_cast<std::size_t>(capacity) / 4 + 2);
  last_.resize(price_.size());
  Clear();
}

// Forward over the positions: price[i] is the least price found to code the first i bytes.
// Each position offers a literal and, per candidate, the lengths above the previous candidate's
// up to its own (a shorter length of a far match is never cheaper than the same length of the
// nearer one before it). The offers are made four positions at a time on aligned
// groups, and a group is only ever written and read whole (apart from the price of the
// position at hand), which keeps the loop free of branches on prices and of stores that a later
// load must wait for.
void OptimalParser::Parse(const std::uint8_t* data, const Prices& prices, std::vector<std::uint16_t>* codes,
                          std::vector<std::uint16_t>* distances) {
  constexpr std::int32_t kUnreached = INT32_MAX / 2;
  const int n = size();
  const std::size_t groups = static_cast<std::size_t>(n) / 4 + 2;
  if (price_.size() < groups) {
    price_.resize(groups);
    last_.resize(groups);
  }
  Lanes* priceGroup = price_.data();
  Lanes* lastGroup = last_.data();
  const std::int32_t* price = reinterpret_cast<const std::int32_t*>(priceGroup);
  for (std::size_t g = 0; g < groups; ++g) priceGroup[g] = Lanes{} + kUnreached;
  priceGroup[0][0] = 0;
  const Lanes lane = {0, 1, 2, 3};
  const std::int32_t* lengthPrice = reinterpret_cast<const std::int32_t*>(prices.length);
  for (int i = 0; i < n; ++i) {
    const std::int32_t here = price[i];
    {
      const int j = i + 1;
      Lanes& p = priceGroup[j >> 2];
      Lanes& l = lastGroup[j >> 2];
      const Lanes offer = Lanes{} + (here + static_cast<std::int32_t>(prices.literal[data[i]]));
      const Lanes take = (lane == (j & 3)) & (offer < p);
      p = (offer & take) | (p & ~take);
      l = ((Lanes{} + 1) & take) | (l & ~take);
    }
    const int room = std::min(n - i, kMaxMatch);
    int from = kMinMatch;
    for (std::uint32_t k = starts_[i]; k < starts_[i + 1] && from <= room; ++k) {
      const MatchCandidate m = candidates_[k];
      const std::int32_t base = here + static_cast<std::int32_t>(prices.position[PositionSymbol(m.distance)]);
      const int to = std::min<int>(m.length, room);
      const int lo = i + from, hi = i + std::min(to, from + kAllLengths - 1);
      // Lanes before `lo` offer shorter lengths of this match, which are valid too (and those
      // below kMinMatch are priced out); lanes after `hi` are masked off in the last group.
      const int last = hi >> 2;
      Lanes code = lane + static_cast<std::int32_t>((std::uint32_t{m.distance} << 9) + (4 * (lo >> 2) - i));
      for (int g = lo >> 2;; ++g, code += 4) {
        Lanes offer;
        std::memcpy(&offer, lengthPrice + (4 * g - i), sizeof offer);
        offer += base;
        Lanes take = offer < priceGroup[g];
        if (g == last) take &= lane + 4 * g <= hi;
        priceGroup[g] = (offer & take) | (priceGroup[g] & ~take);
        lastGroup[g] = (code & take) | (lastGroup[g] & ~take);
        if (g == last) break;
      }
      if (hi < i + to) {
        const int j = i + to, g = j >> 2;
        const Lanes offer = Lanes{} + (base + lengthPrice[to]);
        const Lanes take = (lane == (j & 3)) & (offer < priceGroup[g]);
        priceGroup[g] = (offer & take) | (priceGroup[g] & ~take);
        const Lanes code = Lanes{} + static_cast<std::int32_t>((std::uint32_t{m.distance} << 9) | to);
        lastGroup[g] = (code & take) | (lastGroup[g] & ~take);
      }
      from = to + 1;
    }
  }
  // Back from the end, then reversed into order.
  const std::uint32_t* last = reinterpret_cast<const std::uint32_t*>(lastGroup);
  codes->clear();
  distances->clear();
  for (int i = n; i > 0;) {
    const std::uint32_t length = last[i] & 0x1FF;
    if (length == 1) {
      codes->push_back(data[i - 1]);
      distances->push_back(0);
    } else {
      codes->push_back(static_cast<std::uint16_t>(256 + length - kMinMatch));
      distances->push_back(static_cast<std::uint16_t>(last[i] >> 9));
    }
    i -= static_cast<int>(length);
  }
  std::reverse(codes->begin(), codes->end());
  std::reverse(distances->begin(), distances->end());
}

}  // namespace tessaly::lha::codec
