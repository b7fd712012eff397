// Code lengths must stay within the format's 16 bits and fill the code space exactly, or
// other decoders reject the tree; skewed frequencies are what push plain Huffman past 16.
#include <gtest/gtest.h>

#include <numeric>

#include "codec_test_util.h"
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

}  // namespace
}  // namespace tessaly::archiver::test
