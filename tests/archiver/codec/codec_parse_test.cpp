// The parse's two parts on their own: the match finder at the window's edges and limits, and
// the shortest path over candidates against a plain reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "codec_test_util.h"
#include "archiver/codec/match_finder.h"
#include "archiver/codec/optimal_parser.h"

namespace tessaly::archiver::test {
namespace {

using codec::MatchCandidate;
using codec::MatchFinder;
using codec::OptimalParser;
using codec::Prices;

constexpr int kDict = 1 << 16;

// Finds at every position of `data` (with the slack the finder may read) and returns the
// candidates of each, on `finder` (a fresh one when null).
std::vector<std::vector<MatchCandidate>> FindAll(Bytes data, int depth = 16, int nice = 128,
                                                 MatchFinder* used = nullptr) {
  const int n = static_cast<int>(data.size());
  data.resize(data.size() + 16, 0);
  MatchFinder fresh;
  MatchFinder& finder = used != nullptr ? *used : fresh;
  finder.Start(kDict, depth, nice);
  std::vector<std::vector<MatchCandidate>> all(n);
  MatchCandidate out[256];
  for (int q = 0; q + 3 <= n; ++q) {
    const int k = finder.Find(data.data(), q, n, out);
    all[q].assign(out, out + k);
  }
  return all;
}

TEST(LhaCodecParse, FinderReachesTheWindowEdgeAndNoFurther) {
  const struct {
    const char* name;
    std::size_t gap;  // a random block repeated this far back
    bool found;
  } cases[] = {{"64 KiB back", 65536, true}, {"64 KiB + 1 back", 65537, false}, {"8 KiB back", 8192, true}};
  for (const auto& c : cases) {
    Bytes data = RandomBytes(c.gap, 5);
    data.insert(data.end(), data.begin(), data.begin() + 300);
    auto all = FindAll(data);
    const auto& at = all[c.gap];
    const bool far = !at.empty() && at.back().distance + 1u == c.gap;
    EXPECT_EQ(far, c.found) << c.name;
    if (c.found) {
      ASSERT_FALSE(at.empty()) << c.name;
      EXPECT_EQ(at.back().length, 256) << c.name << ": the longest is extended to the format's limit";
    }
  }
}

// Every candidate is a real match, within reach, lengths ascending by more than one step of
// nothing, none past 256 bytes or the end of the data; and runs give the longest match.
TEST(LhaCodecParse, FinderCandidatesAreRealMatches) {
  Bytes data = TextLike(200000, 8);
  Bytes run(3000, 'q');
  data.insert(data.end(), run.begin(), run.end());
  Bytes tail = RandomBytes(5000, 9);
  data.insert(data.end(), tail.begin(), tail.end());
  data.insert(data.end(), data.begin() + 1000, data.begin() + 9000);
  const auto all = FindAll(data);
  for (std::size_t q = 0; q < all.size(); ++q) {
    int last = 2;
    for (const MatchCandidate& m : all[q]) {
      ASSERT_GT(m.length, last) << "at " << q;
      ASSERT_LE(m.length, 256) << "at " << q;
      ASSERT_LE(q + m.length, data.size()) << "at " << q;
      const std::size_t distance = m.distance + 1u;
      ASSERT_LE(distance, q) << "at " << q;
      ASSERT_EQ(std::memcmp(&data[q], &data[q - distance], m.length), 0) << "at " << q;
      last = m.length;
    }
  }
  const std::size_t inRun = 200000 + 10;
  ASSERT_FALSE(all[inRun].empty());
  EXPECT_EQ(all[inRun].back().length, 256);
  EXPECT_EQ(all[inRun].front().distance, 0) << "the nearest 3-byte match of a run is one byte back";
}

// Data of few distinct bytes with no longer repeats, as in compressed or packed files: its
// 3-byte matches are many, and each is wanted at its nearest place (the cheapest to code). The
// finder may miss one where another string has taken the slot of its first bytes' hash, but
// not most of them.
TEST(LhaCodecParse, FinderFindsMostNearestThreeByteMatches) {
  std::mt19937 rng(21);
  Bytes data(60000);
  constexpr int kValues = 48;
  for (auto& b : data) b = static_cast<std::uint8_t>(rng() % kValues);
  const auto all = FindAll(data);
  std::vector<int> newest(kValues * kValues * kValues, -1);  // by the three bytes at a position
  int wanted = 0, found = 0;
  for (int q = 0; q + 3 <= static_cast<int>(data.size()); ++q) {
    const int key = (data[q] * kValues + data[q + 1]) * kValues + data[q + 2];
    if (newest[key] >= 0) {
      ++wanted;
      const std::uint16_t distance = static_cast<std::uint16_t>(q - newest[key] - 1);
      if (!all[q].empty() && all[q].front().distance == distance) ++found;
    }
    newest[key] = q;
  }
  ASSERT_GT(wanted, 10000);
  EXPECT_GT(found, wanted * 3 / 4) << found << " of " << wanted;
}

bool Same(const std::vector<std::vector<MatchCandidate>>& a, const std::vector<std::vector<MatchCandidate>>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const MatchCandidate& m, const MatchCandidate& n) {
      return m.length == n.length && m.distance == n.distance;
    });
  });
}

// A finder that has packed many streams renumbers its positions now and then; whatever it
// entered before, a new stream's matches are those a fresh finder gives.
TEST(LhaCodecParse, FinderAfterManyStreamsFindsAsAFreshOne) {
  Bytes data = TextLike(150000, 12);
  data.insert(data.end(), data.begin() + 100, data.begin() + 70000);
  const auto expected = FindAll(data, 32);
  MatchFinder finder;
  Bytes small = TextLike(600, 13);
  small.resize(small.size() + 16, 0);
  MatchCandidate out[256];
  // Each stream moves the positions on by more than 64 KiB: enough of them pass the point
  // where the counts are renumbered.
  for (int stream = 0; stream < 17000; ++stream) {
    finder.Start(kDict, 32, 128);
    for (int q = 0; q + 3 <= 600; q += 7) finder.Find(small.data(), q, 600, out);
    if (stream % 4000 == 0) {
      EXPECT_TRUE(Same(FindAll(data, 32, 128, &finder), expected)) << "after " << stream << " streams";
    }
  }
  EXPECT_TRUE(Same(FindAll(data, 32, 128, &finder), expected)) << "after the renumbering";
}

// A plain shortest path over the same offers the parser makes: each candidate's lengths above
// the one before it, the first 64 of them, and its full length.
std::int64_t ReferencePrice(const Bytes& data, const std::vector<std::vector<MatchCandidate>>& cands,
                            const Prices& prices) {
  const int n = static_cast<int>(data.size());
  std::vector<std::int64_t> best(n + 1, INT64_MAX);
  best[0] = 0;
  for (int i = 0; i < n; ++i) {
    best[i + 1] = std::min(best[i + 1], best[i] + prices.literal[data[i]]);
    int from = 3;
    for (const MatchCandidate& m : cands[i]) {
      const int to = std::min<int>(m.length, n - i);
      const std::int64_t base = best[i] + prices.position[codec::PositionSymbol(m.distance)];
      for (int len = from; len <= to; ++len)
        if (len < from + 64 || len == to) best[i + len] = std::min(best[i + len], base + prices.length[len]);
      from = to + 1;
      if (from > n - i) break;
    }
  }
  return best[n];
}

// Checks that the parse codes `data` with the candidates offered, and returns its price.
std::int64_t CheckedPrice(const Bytes& data, const std::vector<std::vector<MatchCandidate>>& cands,
                          const Prices& prices, const std::vector<std::uint16_t>& codes,
                          const std::vector<std::uint16_t>& distances) {
  std::int64_t price = 0;
  std::size_t at = 0;
  for (std::size_t k = 0; k < codes.size(); ++k) {
    EXPECT_LT(at, data.size());
    if (codes[k] < 256) {
      EXPECT_EQ(codes[k], data[at]) << "literal at " << at;
      price += prices.literal[data[at]];
      ++at;
      continue;
    }
    const int length = codes[k] - 256 + 3;
    const auto& offered = cands[at];
    const bool fromCandidate = std::any_of(offered.begin(), offered.end(), [&](const MatchCandidate& m) {
      return m.distance == distances[k] && m.length >= length;
    });
    EXPECT_TRUE(fromCandidate) << "match of " << length << " at " << at;
    price += prices.position[codec::PositionSymbol(distances[k])] + prices.length[length];
    at += static_cast<std::size_t>(length);
  }
  EXPECT_EQ(at, data.size());
  return price;
}

// Random prices and candidates (long ones too), so the parser's offers on groups of positions
// meet every alignment and the cut at 64 lengths; its parse must be valid and as cheap as the
// reference's.
TEST(LhaCodecParse, ParseFindsThePlainShortestPath) {
  std::mt19937 rng(12);
  for (int round = 0; round < 40; ++round) {
    const int n = 200 + static_cast<int>(rng() % 3000);
    Bytes data = RandomBytes(static_cast<std::size_t>(n), static_cast<std::uint32_t>(round));
    std::vector<std::vector<MatchCandidate>> cands(n);
    OptimalParser parser(n);
    parser.Clear();
    for (int i = 0; i < n; ++i) {
      int length = 2;
      const int count = static_cast<int>(rng() % 4);
      for (int k = 0; k < count && length < 256; ++k) {
        length = std::min(256, length + 1 + static_cast<int>(rng() % (rng() % 8 == 0 ? 200 : 12)));
        cands[i].push_back({static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(rng() % 65536)});
      }
      parser.Add(cands[i].data(), static_cast<int>(cands[i].size()));
    }
    Prices prices = codec::InitialPrices(17);
    for (auto& p : prices.literal) p = 16 * 4 + rng() % (16 * 8);
    for (int l = 3; l <= 256; ++l) prices.length[l] = 16 * 2 + rng() % (16 * 12);
    for (int s = 0; s < 17; ++s) prices.position[s] = 16 * (s > 1 ? s - 1 : 0) + rng() % (16 * 6);
    std::vector<std::uint16_t> codes, distances;
    parser.Parse(data.data(), prices, &codes, &distances, OptimalParser::Width::kFour);
    const std::int64_t price = CheckedPrice(data, cands, prices, codes, distances);
    EXPECT_EQ(price, ReferencePrice(data, cands, prices)) << "round " << round;
    // Eight at a time (where the processor can) gives the very same parse, so the stream does
    // not depend on the machine.
    if (OptimalParser::WideSupported()) {
      std::vector<std::uint16_t> wideCodes, wideDistances;
      parser.Parse(data.data(), prices, &wideCodes, &wideDistances, OptimalParser::Width::kEight);
      EXPECT_TRUE(wideCodes == codes && wideDistances == distances) << "round " << round;
    }
    // The counts a parse gives on the way are those of its codes.
    codec::Frequencies counted, expected;
    std::vector<std::uint16_t> againCodes, againDistances;
    parser.Parse(data.data(), prices, &againCodes, &againDistances, OptimalParser::Width::kBest, &counted);
    expected.Add(codes.data(), distances.data(), static_cast<int>(codes.size()));
    EXPECT_TRUE(std::equal(std::begin(counted.c), std::end(counted.c), std::begin(expected.c)) &&
                std::equal(std::begin(counted.p), std::end(counted.p), std::begin(expected.p)))
        << "round " << round;
    // A part of the stretch on its own (as a block is parsed again): the same shortest path as
    // over that part alone, no match reaching past its end.
    const int from = static_cast<int>(rng() % static_cast<unsigned>(n / 2));
    const int to = from + 1 + static_cast<int>(rng() % static_cast<unsigned>(n - from));
    const Bytes part(data.begin() + from, data.begin() + to);
    const std::vector<std::vector<MatchCandidate>> partCands(cands.begin() + from, cands.begin() + to);
    for (const OptimalParser::Width width : {OptimalParser::Width::kFour, OptimalParser::Width::kBest}) {
      parser.ParseRange(data.data(), from, to, prices, &codes, &distances, width);
      EXPECT_EQ(CheckedPrice(part, partCands, prices, codes, distances), ReferencePrice(part, partCands, prices))
          << "round " << round << ", positions " << from << ".." << to;
    }
  }
}

// A whole 256-byte match is taken when it is the cheap way, and a long match is cut where a
// cheaper one takes over. Codes are (length, distance - 1), length 1 for a literal.
TEST(LhaCodecParse, ParseTakesAndCutsLongMatches) {
  using Code = std::pair<int, int>;
  auto then = [](std::vector<Code> codes, int literals) {
    codes.insert(codes.end(), static_cast<std::size_t>(literals), Code{1, 0});
    return codes;
  };
  const Bytes data(300, 'z');
  const struct {
    const char* name;
    std::vector<std::pair<int, MatchCandidate>> offers;  // position, candidate
    std::vector<Code> expected;
  } cases[] = {
      {"256 whole", {{1, {256, 0}}}, then({{1, 0}, {256, 0}}, 300 - 257)},
      {"cut where a cheaper match takes over", {{0, {100, 40000}}, {20, {256, 0}}}, then({{20, 40000}, {256, 0}}, 300 - 276)},
  };
  for (const auto& c : cases) {
    OptimalParser parser(300);
    parser.Clear();
    std::vector<std::vector<MatchCandidate>> cands(300);
    for (auto [at, m] : c.offers) cands[at].push_back(m);
    for (int i = 0; i < 300; ++i) parser.Add(cands[i].data(), static_cast<int>(cands[i].size()));
    std::vector<std::uint16_t> codes, distances;
    parser.Parse(data.data(), codec::InitialPrices(17), &codes, &distances);
    std::vector<Code> got;
    for (std::size_t k = 0; k < codes.size(); ++k)
      got.emplace_back(codes[k] < 256 ? 1 : codes[k] - 256 + 3, codes[k] < 256 ? 0 : distances[k]);
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tessaly::archiver::test
