// Round trips through our own encoder and decoder over sizes and shapes that stress the
// window edges, the block edges and the match limits.
#include <gtest/gtest.h>

#include <functional>

#include "codec_test_util.h"

namespace tessaly::archiver::test {
namespace {

struct Shape {
  const char* name;
  std::function<Bytes()> make;
};

Bytes Repeat(std::size_t size, const std::string& unit) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(unit[i % unit.size()]);
  return b;
}

// A block of random bytes repeated at exactly `gap` bytes' distance: the farthest matches.
Bytes EchoAt(std::size_t gap, std::size_t copies) {
  Bytes unit = RandomBytes(gap, 7);
  Bytes b;
  for (std::size_t i = 0; i < copies; ++i) b.insert(b.end(), unit.begin(), unit.end());
  return b;
}

std::vector<Shape> Shapes() {
  return {
      {"empty", [] { return Bytes{}; }},
      {"one byte", [] { return Bytes{'x'}; }},
      {"two bytes", [] { return Bytes{'x', 'x'}; }},
      {"three equal bytes", [] { return Bytes{0, 0, 0}; }},
      {"64 KiB - 1 text", [] { return TextLike(65535, 1); }},
      {"64 KiB text", [] { return TextLike(65536, 2); }},
      {"64 KiB + 1 text", [] { return TextLike(65537, 3); }},
      {"echo at 8 KiB", [] { return EchoAt(8192, 4); }},
      {"echo at 8 KiB + 1", [] { return EchoAt(8193, 4); }},
      {"echo at 32 KiB", [] { return EchoAt(32768, 3); }},
      {"echo at 64 KiB", [] { return EchoAt(65536, 3); }},
      {"echo at 64 KiB + 1", [] { return EchoAt(65537, 3); }},
      {"run of one byte, 1 MiB", [] { return Bytes(1 << 20, 0xAB); }},
      {"run of 257", [] { return Bytes(257, 'a'); }},
      {"period 3 run", [] { return Repeat(100000, "abc"); }},
      {"period 7 run", [] { return Repeat(100000, "abcdefg"); }},
      {"random 300 KiB", [] { return RandomBytes(300 * 1024, 11); }},
      {"text 5 MiB", [] { return TextLike(5 << 20, 12); }},
      {"text then random then text", [] {
         Bytes b = TextLike(200000, 4);
         Bytes r = RandomBytes(200000, 5);
         b.insert(b.end(), r.begin(), r.end());
         b.insert(b.end(), b.begin(), b.begin() + 150000);
         return b;
       }},
  };
}

TEST(LhaCodecRoundTrip, EveryShapeAndMethod) {
  for (const Shape& shape : Shapes()) {
    const Bytes data = shape.make();
    for (Method method : {Method::kLh5, Method::kLh6, Method::kLh7}) {
      SCOPED_TRACE(std::string(shape.name) + " " + MethodId(method));
      bool ok = false;
      Bytes packed = CompressBytes(method, data, &ok);
      ASSERT_TRUE(ok);
      Bytes back;
      Status s = DecompressBytes(method, packed, data.size(), &back);
      ASSERT_TRUE(s.ok()) << s.reason();
      ASSERT_TRUE(back == data);
    }
  }
}

TEST(LhaCodecRoundTrip, CompressesWhatIsCompressible) {
  Bytes text = TextLike(1 << 20, 9);
  Bytes random = RandomBytes(1 << 20, 9);
  for (Method method : {Method::kLh5, Method::kLh7}) {
    SCOPED_TRACE(MethodId(method));
    EXPECT_LT(CompressBytes(method, text).size(), text.size() / 3);
    EXPECT_LT(CompressBytes(method, Bytes(1 << 20, 0)).size(), 2000u);
    // Incompressible data grows by little more than the literal trees of each block.
    EXPECT_LT(CompressBytes(method, random).size(), random.size() + random.size() / 100);
  }
  // A block repeated exactly as far back as the dictionary reaches is coded as matches.
  const Bytes edge = EchoAt(65536, 4);
  EXPECT_LT(CompressBytes(Method::kLh7, edge).size(), 65536u + 65536u / 25);
}

// The encoder keeps its tables per thread between streams; nothing of one stream may leak
// into the next (a stale chain link would change, or break, the output).
TEST(LhaCodecRoundTrip, OutputDoesNotDependOnEarlierStreams) {
  const Bytes small = TextLike(3000, 41), large = TextLike(3 << 20, 42);
  for (Method method : {Method::kLh5, Method::kLh7}) {
    SCOPED_TRACE(MethodId(method));
    const Bytes first = CompressBytes(method, small);
    CompressBytes(method, large);
    EXPECT_TRUE(CompressBytes(method, small) == first);
  }
}

// The decoder is fed one byte per read: refills at every position of the bit buffer.
TEST(LhaCodecRoundTrip, ByteAtATimeSource) {
  Bytes data = TextLike(200000, 21);
  Bytes packed = CompressBytes(Method::kLh7, data);
  Bytes back;
  Status s = DecompressBytes(Method::kLh7, packed, data.size(), &back, 1);
  ASSERT_TRUE(s.ok()) << s.reason();
  EXPECT_TRUE(back == data);
}

}  // namespace
}  // namespace tessaly::archiver::test
