// Code lengths must stay within the format's 16 bits and fill the code space exactly, or
// other decoders reject the tree; skewed frequencies are what push plain Huffman past 16.
#include <gtest/gtest.h>

#include <numeric>

#include "codec_test_util.h"
#include "archiver/codec/block_encoder.h"
#include "archiver/codec/huffman.h"

namespace tessaly::archiver::test {
namespace {

TEST(LhaCodecHuffman, LengthsAreLimitedAndComplete) {
  std::vector<std::uint32_t> fibonacci(40);
  fibonacci[0] = fibonacci[1] = 1;
  for (std::size_t i = 2; i < fibonacci.size(); ++i) fibonacci[i] = fibonacci[i - 1] + fibonacci[i - 2];
  std::vector<std::uint32_t> oneHuge(510, 1);
  oneHuge[300] = 4000000000u;
  const struct {
    const char* name;
    std::vector<std::uint32_t> freq;
  } cases[] = {
      {"fibonacci over 40 symbols", fibonacci},
      {"one huge, 509 ones", oneHuge},
      {"510 equal", std::vector<std::uint32_t>(510, 7)},
      {"two symbols", {0, 5, 0, 9}},
      {"19 powers of two", [] {
         std::vector<std::uint32_t> f(19);
         for (int i = 0; i < 19; ++i) f[i] = 1u << i;
         return f;
       }()},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> lengths(c.freq.size());
    int n = static_cast<int>(c.freq.size());
    codec::BuildCodeLengths(c.freq.data(), n, 16, lengths.data());
    std::uint64_t kraft = 0;
    for (int i = 0; i < n; ++i) {
      EXPECT_LE(lengths[i], 16) << c.name << " symbol " << i;
      EXPECT_EQ(lengths[i] == 0, c.freq[i] == 0) << c.name << " symbol " << i;
      if (lengths[i]) kraft += std::uint64_t{1} << (16 - lengths[i]);
    }
    EXPECT_EQ(kraft, std::uint64_t{1} << 16) << c.name;
  }
}

// Counts of 1 << 22 and more take another way through the sort: the lengths must not depend on
// it (counts scaled up give the same tree, ties between equal counts broken alike). Small
// counts below 4096 and below 256 (fewer passes of the sort) each against their scaled copy.
TEST(LhaCodecHuffman, LargeCountsGiveTheSameLengths) {
  struct Row {
    std::uint32_t below;
    int scale;
  };
  for (const Row row : {Row{4096, 12}, Row{256, 14}}) {
    std::vector<std::uint32_t> small(510), large(510);
    for (int i = 0; i < 510; ++i) {
      small[i] = static_cast<std::uint32_t>((i * 7919) % 4001 + (i % 3 == 0 ? 0 : 1)) % row.below;  // some zeros, many ties
      large[i] = small[i] << row.scale;
    }
    std::vector<std::uint8_t> a(510), b(510);
    codec::BuildCodeLengths(small.data(), 510, 16, a.data());
    codec::BuildCodeLengths(large.data(), 510, 16, b.data());
    EXPECT_TRUE(a == b) << "counts below " << row.below;
  }
}

// Lengths tuned to what sending them costs must still make a complete code within the limit
// (an incomplete one is rejected by other decoders), give a code to exactly the used symbols,
// and cost less than Huffman's lengths where the costs of sending them differ enough.
TEST(LhaCodecHuffman, TunedLengthsAreCompleteAndCheaper) {
  auto costOf = [](const std::vector<std::uint32_t>& freq, const std::vector<std::uint8_t>& lengths,
                   const std::vector<std::uint32_t>& lengthCost) {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < freq.size(); ++i)
      if (lengths[i]) total += std::uint64_t{freq[i]} * lengths[i] + lengthCost[lengths[i]];
    return total;
  };
  std::vector<std::uint32_t> flat(17, 3), steep(17);
  for (int l = 0; l <= 16; ++l) steep[l] = l == 4 ? 0 : 40;  // only 4-bit lengths are cheap to send
  std::vector<std::uint32_t> skewed = {400, 200, 100, 50, 25, 12, 6, 3, 0, 1, 1};
  std::vector<std::uint32_t> literals(510, 0);
  for (int i = 0; i < 300; ++i) literals[(i * 7) % 510] = 1 + static_cast<std::uint32_t>((i * i) % 97);
  const struct {
    const char* name;
    std::vector<std::uint32_t> freq;
    int maxLength;
    std::vector<std::uint32_t> lengthCost;
    bool cheaper;  // must beat Huffman's lengths
  } cases[] = {
      {"skewed, flat costs", skewed, 16, flat, false},
      {"skewed, 4 bits cheap", skewed, 16, steep, true},
      {"300 of 510, flat costs", literals, 16, flat, false},
      {"300 of 510, 4 bits cheap, at most 12", literals, 12, steep, false},
      {"two symbols", {0, 5, 0, 9}, 16, steep, false},
  };
  for (const auto& c : cases) {
    const int n = static_cast<int>(c.freq.size());
    std::vector<std::uint8_t> huffman(c.freq.size()), tuned(c.freq.size());
    codec::BuildCodeLengths(c.freq.data(), n, c.maxLength, huffman.data());
    ASSERT_TRUE(codec::TuneCodeLengths(c.freq.data(), n, c.maxLength, c.lengthCost.data(), tuned.data())) << c.name;
    std::uint64_t kraft = 0;
    for (int i = 0; i < n; ++i) {
      EXPECT_LE(tuned[i], c.maxLength) << c.name << " symbol " << i;
      EXPECT_EQ(tuned[i] == 0, c.freq[i] == 0) << c.name << " symbol " << i;
      if (tuned[i]) kraft += std::uint64_t{1} << (16 - tuned[i]);
    }
    EXPECT_EQ(kraft, std::uint64_t{1} << 16) << c.name;
    if (c.cheaper) {
      EXPECT_LT(costOf(c.freq, tuned, c.lengthCost), costOf(c.freq, huffman, c.lengthCost)) << c.name;
    }
  }
  std::vector<std::uint8_t> lengths(20);
  const std::vector<std::uint32_t> five(5, 1);
  EXPECT_FALSE(codec::TuneCodeLengths(five.data(), 5, 2, flat.data(), lengths.data())) << "5 symbols in 2 bits";
  EXPECT_FALSE(codec::TuneCodeLengths(five.data(), 1, 16, flat.data(), lengths.data())) << "one symbol";
}

// The cut search plans many parts into one set of trees; a plan must not depend on what a plan
// before left there (a part of literals only has a one-symbol position tree).
TEST(LhaCodecHuffman, BlockPlanDoesNotDependOnTheTreesReused) {
  const WriteFn none = [](const std::uint8_t*, std::size_t) { return true; };
  codec::BitWriter bits(none);
  const codec::BlockEncoder blocks(codec::ParamsOf(Method::kLh7), bits);
  codec::Frequencies literalsOnly, oneLiteral, mixed;
  for (int c = 0; c < 200; ++c) literalsOnly.c[c] = 1 + c % 7;
  oneLiteral.c['a'] = 50;
  for (int c = 0; c < 300; ++c) mixed.c[c] = 1 + c % 5;
  for (int s = 0; s < 17; ++s) mixed.p[s] = 1 + s % 3;
  for (const codec::Frequencies* before : {&literalsOnly, &oneLiteral}) {
    codec::BlockTrees reused, fresh;
    blocks.Plan(*before, &reused);
    EXPECT_EQ(blocks.Plan(mixed, &reused), blocks.Plan(mixed, &fresh));
  }
}

}  // namespace
}  // namespace tessaly::archiver::test
