// Damaged and hostile streams: each must fail with a reason (or, where no check can tell,
// decode to exactly originalSize bytes), never read past packedSize, never write past
// originalSize, never crash (this test also runs under the sanitizers).
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "codec_test_util.h"
#include "archiver/codec/bit_writer.h"
#ifdef TESSALY_LHA_FIXTURES  // the Linux build: the fixtures, and the helper that reads their members
#include "archiver_test_util.h"
#endif

namespace tessaly::archiver::test {
namespace {

// A stream built bit by bit: {bit count, value} pairs.
Bytes Craft(std::initializer_list<std::pair<unsigned, std::uint32_t>> fields) {
  Bytes out;
  WriteFn write = [&](const std::uint8_t* p, std::size_t n) {
    out.insert(out.end(), p, p + n);
    return true;
  };
  codec::BitWriter bits(write);
  for (auto [n, v] : fields) bits.Put(n, v);
  bits.Finish();
  return out;
}

// Decodes and checks the invariants that hold whatever the stream.
Status DecodeChecked(Method method, const Bytes& packed, std::uint64_t packedSize, std::uint64_t originalSize) {
  std::size_t at = 0, handed = 0, written = 0;
  Status s = Decompress(
      method,
      [&](std::uint8_t* buf, std::size_t capacity) {
        std::size_t n = std::min(capacity, packed.size() - at);
        if (n > 0) std::memcpy(buf, packed.data() + at, n);  // an empty source has no data()
        at += n;
        handed += n;
        return static_cast<std::ptrdiff_t>(n);
      },
      packedSize, originalSize,
      [&](const std::uint8_t*, std::size_t n) {
        written += n;
        return true;
      });
  EXPECT_LE(handed, packedSize);
  EXPECT_LE(written, originalSize);
  if (s.ok()) EXPECT_EQ(written, originalSize);
  else EXPECT_FALSE(s.reason().empty());
  return s;
}

TEST(LhaCodecDamage, EveryTruncationFails) {
  const Bytes data = TextLike(20000, 3);
  for (Method method : {Method::kLh5, Method::kLh7}) {
    const Bytes packed = CompressBytes(method, data);
    for (std::size_t cut = 0; cut < packed.size(); ++cut) {
      Status s = DecodeChecked(method, packed, cut, data.size());
      ASSERT_FALSE(s.ok()) << MethodId(method) << " cut at " << cut;
    }
    // The source itself ends early, although packedSize promises more.
    Bytes shortSource(packed.begin(), packed.begin() + packed.size() / 2);
    Status s = DecodeChecked(method, shortSource, packed.size(), data.size());
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.reason(), "compressed data ends early");
  }
}

// A stream joined from pieces: cut anywhere (every 331st byte, and the last ones) it fails.
TEST(LhaCodecDamage, TruncatedStreamOfPiecesFails) {
  Bytes data = TextLike(1 << 20, 7);
  Bytes r = RandomBytes(200000, 8);
  data.insert(data.end(), r.begin(), r.end());
  const Bytes packed = CompressInPiecesBytes(Method::kLh7, data, 0);
  ASSERT_TRUE(DecodeChecked(Method::kLh7, packed, packed.size(), data.size()).ok());
  std::vector<std::size_t> cuts = {packed.size() - 3, packed.size() - 2, packed.size() - 1};
  for (std::size_t cut = 0; cut < packed.size(); cut += 331) cuts.push_back(cut);
  for (std::size_t cut : cuts) {
    Status s = DecodeChecked(Method::kLh7, packed, cut, data.size());
    ASSERT_FALSE(s.ok()) << "cut at " << cut;
  }
}

TEST(LhaCodecDamage, NeverReadsPastPackedSize) {
  const Bytes data = TextLike(100000, 4);
  Bytes packed = CompressBytes(Method::kLh7, data);
  const std::size_t packedSize = packed.size();
  packed.resize(packedSize + 4096, 0x5A);  // the next member's bytes, say
  EXPECT_TRUE(DecodeChecked(Method::kLh7, packed, packedSize, data.size()).ok());
}

// A stream that holds more than the member's size: decoding stops at that size, in the
// middle of a match if need be, and what it wrote is the start of the data.
TEST(LhaCodecDamage, StopsAtOriginalSize) {
  const Bytes data = Bytes(5000, 'z');  // one literal, then long matches
  const Bytes packed = CompressBytes(Method::kLh5, data);
  for (std::uint64_t size : {0u, 1u, 2u, 100u, 4999u}) {
    Bytes back;
    ASSERT_TRUE(DecompressBytes(Method::kLh5, packed, size, &back).ok()) << size;
    EXPECT_TRUE(back == Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size))) << size;
  }
}

TEST(LhaCodecDamage, FlippedBitsNeverOverrun) {
  const Bytes data = TextLike(30000, 5);
  std::mt19937 rng(77);
  for (Method method : {Method::kLh5, Method::kLh6, Method::kLh7}) {
    const Bytes packed = CompressBytes(method, data);
    for (int round = 0; round < 300; ++round) {
      Bytes bad = packed;
      for (int k = 0; k <= round % 4; ++k) bad[rng() % bad.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      DecodeChecked(method, bad, bad.size(), data.size());
    }
  }
}

#ifdef TESSALY_LHA_FIXTURES
// The stream of the first member of `method` in one of the fixtures jlha's library wrote.
struct FixtureStream {
  Bytes packed;
  std::uint64_t originalSize = 0;
};
FixtureStream StreamOf(const std::string& fixture, Method method) {
  for (const archiver::testing::ArchiveMember& m : archiver::testing::MembersOf(std::string(TESSALY_LHA_FIXTURES) + "/" + fixture)) {
    if (m.header.method == MethodId(method)) return {Bytes(m.bytes.begin() + m.dataAt, m.bytes.end()), m.header.originalSize};
  }
  return {};
}

TEST(LhaCodecDamage, OlderMethodsFailCleanlyOnDamagedStreams) {
  const struct {
    Method method;
    const char* fixture;
  } cases[] = {{Method::kLh1, "lh1_level0.lzh"}, {Method::kLh4, "lh4_level1.lzh"},
               {Method::kLzs, "lzs_level0.lzh"}, {Method::kLz5, "lz5_level0.lzh"}};
  std::mt19937 rng(91);
  for (const auto& c : cases) {
    const char* id = MethodId(c.method);
    const auto [packed, size] = StreamOf(c.fixture, c.method);
    ASSERT_FALSE(packed.empty()) << id;
    ASSERT_TRUE(DecodeChecked(c.method, packed, packed.size(), size).ok()) << id;
    // Cut short: by packedSize, and by a source that ends before packedSize.
    std::vector<std::size_t> cuts = {0, 1, packed.size() - 2, packed.size() - 1};
    for (std::size_t cut = 2; cut < packed.size(); cut += 97) cuts.push_back(cut);
    for (std::size_t cut : cuts) {
      EXPECT_FALSE(DecodeChecked(c.method, packed, cut, size).ok()) << id << " cut at " << cut;
      const Bytes shortSource(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(cut));
      EXPECT_FALSE(DecodeChecked(c.method, shortSource, packed.size(), size).ok()) << id << " source ends at " << cut;
    }
    // A header that claims far more than the stream holds: it fails soon, it does not go on.
    for (std::uint64_t claimed : {size + 1, size * 4, size + (std::uint64_t{1} << 30)}) {
      EXPECT_FALSE(DecodeChecked(c.method, packed, packed.size(), claimed).ok()) << id << " claiming " << claimed;
    }
    // The next member's bytes after the stream are never read.
    Bytes longer = packed;
    longer.resize(packed.size() + 4096, 0x5A);
    EXPECT_TRUE(DecodeChecked(c.method, longer, packed.size(), size).ok()) << id;
    // Flipped bytes all through the stream: a clean failure or exactly `size` bytes.
    for (std::size_t at = 0; at < packed.size(); at += 1 + packed.size() / 300) {
      Bytes bad = packed;
      bad[at] ^= static_cast<std::uint8_t>(1u + rng() % 255);
      DecodeChecked(c.method, bad, bad.size(), size);
    }
  }
}
#endif

TEST(LhaCodecDamage, HandMadeStreamsFailWithTheirReason) {
  const struct {
    const char* name;
    Bytes stream;
    std::uint64_t originalSize;
    const char* reason;
  } cases[] = {
      // One code: a 3-byte match one byte back, as the very first code.
      {"match before the start",
       Craft({{16, 1}, {5, 0}, {5, 0}, {9, 0}, {9, 256}, {5, 0}, {5, 0}}), 3,
       "compressed data is damaged (a match reaches before the start of the data)"},
      {"T tree with more lengths than symbols", Craft({{16, 1}, {5, 20}}), 1,
       "compressed data is damaged (bad code table)"},
      {"T tree over-subscribed (three codes of length 1)",
       Craft({{16, 1}, {5, 3}, {3, 1}, {3, 1}, {3, 1}, {2, 0}}), 1, "compressed data is damaged (bad code table)"},
      {"T length longer than 16 bits", Craft({{16, 1}, {5, 2}, {3, 7}, {16, 0xFFFF}}), 1,
       "compressed data is damaged (bad code table)"},
      {"single C symbol out of range", Craft({{16, 1}, {5, 0}, {5, 0}, {9, 0}, {9, 510}}), 1,
       "compressed data is damaged (bad code table)"},
      {"single P symbol out of range (lh7 has 17)",
       Craft({{16, 1}, {5, 0}, {5, 0}, {9, 0}, {9, 'a'}, {5, 0}, {5, 17}}), 1,
       "compressed data is damaged (bad code table)"},
      {"C zero run past the alphabet",
       Craft({{16, 1}, {5, 0}, {5, 2}, {9, 300}, {9, 511}}), 1, "compressed data is damaged (bad code table)"},
      // A valid one-code block holding 'a', asked for two bytes: the next block is missing.
      {"more bytes asked than the stream holds",
       Craft({{16, 1}, {5, 0}, {5, 0}, {9, 0}, {9, 'a'}, {5, 0}, {5, 0}}), 2, "compressed data ends early"},
  };
  for (const auto& c : cases) {
    Status s = DecodeChecked(Method::kLh7, c.stream, c.stream.size(), c.originalSize);
    EXPECT_FALSE(s.ok()) << c.name;
    EXPECT_EQ(s.reason(), c.reason) << c.name;
  }
  // The last stream with its own size decodes: the cases fail for the reason named.
  Bytes one = Craft({{16, 1}, {5, 0}, {5, 0}, {9, 0}, {9, 'a'}, {5, 0}, {5, 0}}), back;
  ASSERT_TRUE(DecompressBytes(Method::kLh7, one, 1, &back).ok());
  EXPECT_EQ(back, Bytes{'a'});
}

TEST(LhaCodecDamage, FailingReadOrWriteIsReported) {
  const Bytes data = TextLike(50000, 6);
  const Bytes packed = CompressBytes(Method::kLh5, data);
  Status s = Decompress(
      Method::kLh5, [](std::uint8_t*, std::size_t) { return std::ptrdiff_t{-1}; }, packed.size(), data.size(),
      [](const std::uint8_t*, std::size_t) { return true; });
  EXPECT_EQ(s.reason(), "cannot read the compressed data");

  s = Decompress(Method::kLh5, MemorySource(packed), packed.size(), data.size(),
                 [](const std::uint8_t*, std::size_t) { return false; });
  EXPECT_EQ(s.reason(), "cannot write the decompressed data");

  std::uint64_t orig = 1, size = 1;
  s = Compress(
      Method::kLh5, [](std::uint8_t*, std::size_t) { return std::ptrdiff_t{-1}; },
      [](const std::uint8_t*, std::size_t) { return true; }, &orig, &size);
  EXPECT_EQ(s.reason(), "cannot read the data to compress");
  s = Compress(Method::kLh5, MemorySource(data), [](const std::uint8_t*, std::size_t) { return false; }, &orig,
               &size);
  EXPECT_EQ(s.reason(), "cannot write the compressed data");
}

}  // namespace
}  // namespace tessaly::archiver::test
