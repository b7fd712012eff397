// A long input coded in pieces on several threads: one stream whatever the thread count, that
// decodes to the input, about as small as the stream coded in one go.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "codec_test_util.h"

namespace tessaly::archiver::test {
namespace {

constexpr std::size_t kPiece = std::size_t{1} << 20;

// Text, random bytes (so pieces end at odd bit counts) and far repeats, over three pieces.
Bytes Mixed() {
  Bytes b = TextLike(2 * kPiece, 51);
  Bytes r = RandomBytes(300000, 52);
  b.insert(b.end(), r.begin(), r.end());
  b.insert(b.end(), b.begin() + 5000, b.begin() + 400000);
  return b;
}

TEST(LhaCodecPieces, SameStreamForAnyThreadCount) {
  const Bytes data = Mixed();
  bool ok = false;
  const Bytes one = CompressInPiecesBytes(Method::kLh7, data, 1, &ok);
  ASSERT_TRUE(ok);
  for (unsigned threads : {2u, 3u, 0u}) {
    EXPECT_TRUE(CompressInPiecesBytes(Method::kLh7, data, threads, &ok) == one) << threads << " threads";
    EXPECT_TRUE(ok) << threads << " threads";
  }
  Bytes back;
  Status s = DecompressBytes(Method::kLh7, one, data.size(), &back);
  ASSERT_TRUE(s.ok()) << s.reason();
  EXPECT_TRUE(back == data);
  const double whole = static_cast<double>(CompressBytes(Method::kLh7, data).size());
  EXPECT_LT(one.size(), whole * 1.005) << "pieces cost more than half a per cent";
}

// Several long inputs coded at once share the extra threads: they are taken and handed back
// while the others run, and every stream stays the one of a single thread.
TEST(LhaCodecPieces, InputsCodedAtOnceShareTheThreads) {
  const Bytes data = Mixed();
  const Bytes one = CompressInPiecesBytes(Method::kLh7, data, 1);
  constexpr int kInputs = 6;
  std::vector<Bytes> got(kInputs);
  std::vector<char> ok(kInputs, 0);
  {
    std::vector<std::thread> callers;
    for (int k = 0; k < kInputs; ++k) {
      callers.emplace_back([&, k] {
        bool fine = false;
        got[k] = CompressInPiecesBytes(Method::kLh7, data, 0, &fine);
        ok[k] = fine;
      });
    }
    for (std::thread& t : callers) t.join();
  }
  for (int k = 0; k < kInputs; ++k) {
    EXPECT_TRUE(ok[k]) << "input " << k;
    EXPECT_TRUE(got[k] == one) << "input " << k;
  }
}

// Around the piece size: up to one piece the stream is Compress's own; past it, pieces.
TEST(LhaCodecPieces, SizesAroundAPiece) {
  const Bytes all = Mixed();
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, kPiece - 1, kPiece, kPiece + 1, 2 * kPiece, 2 * kPiece + 7}) {
    const Bytes data(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(size));
    bool ok = false;
    const Bytes packed = CompressInPiecesBytes(Method::kLh7, data, 4, &ok);
    ASSERT_TRUE(ok) << size;
    if (size <= kPiece) {
      EXPECT_TRUE(packed == CompressBytes(Method::kLh7, data)) << size;
    }
    Bytes back;
    Status s = DecompressBytes(Method::kLh7, packed, data.size(), &back);
    ASSERT_TRUE(s.ok()) << size << ": " << s.reason();
    EXPECT_TRUE(back == data) << size;
  }
}

// A piece that repeats the bytes before it is coded as matches into its history: random bytes
// up to the first piece's end, then its last dictionary's worth over and over (so the second
// piece matches only into the first, as far back as the dictionary reaches).
TEST(LhaCodecPieces, MatchesReachBackIntoThePieceBefore) {
  for (auto [method, dictionary] : {std::pair{Method::kLh5, 8192}, {Method::kLh7, 65536}}) {
    Bytes data = RandomBytes(kPiece, 53);
    while (data.size() < 3 * kPiece) data.insert(data.end(), data.end() - dictionary, data.end());
    bool ok = false;
    const Bytes packed = CompressInPiecesBytes(method, data, 0, &ok);
    ASSERT_TRUE(ok);
    EXPECT_LT(packed.size(), kPiece + kPiece / 50) << MethodId(method);
    Bytes back;
    ASSERT_TRUE(DecompressBytes(method, packed, data.size(), &back).ok()) << MethodId(method);
    EXPECT_TRUE(back == data) << MethodId(method);
  }
}

TEST(LhaCodecPieces, FailingReadOrWriteIsReported) {
  const Bytes data = Mixed();
  for (unsigned threads : {1u, 0u}) {
    std::size_t at = 0;
    std::uint64_t orig = 0, size = 0;
    // The source fails in the third piece.
    Status s = CompressInPieces(
        Method::kLh7,
        [&](std::uint8_t* buf, std::size_t capacity) -> std::ptrdiff_t {
          if (at > 2 * kPiece + 1000) return -1;
          const std::size_t n = std::min<std::size_t>(capacity, 50000);
          std::copy(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + n), buf);
          at += n;
          return static_cast<std::ptrdiff_t>(n);
        },
        [](const std::uint8_t*, std::size_t) { return true; }, threads, &orig, &size);
    EXPECT_EQ(s.reason(), "cannot read the data to compress") << threads;
    s = CompressInPieces(Method::kLh7, MemorySource(data), [](const std::uint8_t*, std::size_t) { return false; },
                         threads, &orig, &size);
    EXPECT_EQ(s.reason(), "cannot write the compressed data") << threads;
  }
}

}  // namespace
}  // namespace tessaly::archiver::test
