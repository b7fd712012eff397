// Independent LHA tools judge our streams, and we decode theirs. The archives around the
// streams are built here (one level-2 member), so only the compressed data is on trial.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "codec_test_util.h"
#include "archiver/codec/bit_writer.h"
#include "archiver/codec/block_encoder.h"
#include "temp_dir.h"

namespace tessaly::archiver::test {
namespace {

using tessaly::testing::TempDir;

void Save(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
Bytes Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
int Shell(const std::string& command) {
  int rc = std::system(("(" + command + ") >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The data the tools see: source-like text, a stretch of random bytes, far repeats and runs,
// so every kind of code and every position length appears: matches of the longest length
// (256) and at the farthest distance (a random block repeated exactly 64 KiB back).
Bytes OracleData() {
  Bytes b = TextLike(300000, 31);
  Bytes r = RandomBytes(40000, 32);
  b.insert(b.end(), r.begin(), r.end());
  b.insert(b.end(), b.begin() + 1000, b.begin() + 70000);
  b.insert(b.end(), 5000, '\0');
  Bytes edge = RandomBytes(65536, 33);
  for (int k = 0; k < 3; ++k) b.insert(b.end(), edge.begin(), edge.end());
  return b;
}

// Over two pieces, so that the tools read a stream joined from pieces at odd bit counts.
Bytes PiecesData() {
  Bytes b = OracleData();
  while (b.size() < (std::size_t{5} << 19)) {
    Bytes more = OracleData();
    Bytes r = RandomBytes(777, static_cast<std::uint32_t>(b.size()));
    b.insert(b.end(), r.begin(), r.end());
    b.insert(b.end(), more.begin(), more.end());
  }
  return b;
}

struct Reader {
  const char* name;
  const char* command;  // %a archive, %o output file, %d output folder
};

std::string Expand(std::string s, const std::string& archive, const std::string& outFile, const std::string& dir) {
  for (auto [key, value] : {std::pair{"%a", archive}, {"%o", outFile}, {"%d", dir}}) {
    for (std::size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, 2, value);
  }
  return s;
}

TEST(LhaCodecOracle, IndependentToolsReadOurStreams) {
  const Reader readers[] = {
      {"lhasa", "cd %d && lhasa xq %a"},
      {"7zz", "7zz x -y -o%d %a"},
      {"bsdtar", "bsdtar -xOf %a > %o"},
  };
  const Bytes oneStream = OracleData(), pieces = PiecesData();
  const struct {
    Method method;
    bool inPieces;
  } streams[] = {{Method::kLh5, false}, {Method::kLh6, false}, {Method::kLh7, false}, {Method::kLh7, true}};
  for (const auto& stream : streams) {
    const Method method = stream.method;
    const Bytes& data = stream.inPieces ? pieces : oneStream;
    const Bytes packed = stream.inPieces ? CompressInPiecesBytes(method, data, 0) : CompressBytes(method, data);
    for (const Reader& reader : readers) {
      SCOPED_TRACE(std::string(reader.name) + " " + MethodId(method) + (stream.inPieces ? " in pieces" : ""));
      TempDir dir;
      const std::string archive = dir / "t.lzh", out = dir / "member.bin";
      Save(archive, Level2Archive(method, "member.bin", data, packed));
      ASSERT_EQ(Shell(Expand(reader.command, archive, out, dir.path())), 0);
      EXPECT_TRUE(Load(out) == data);
    }
  }
}

// Literals with Fibonacci frequencies, coded without matches: their plain Huffman tree is
// 20 deep, so the block only decodes anywhere if the encoder limited it to 16 bits.
TEST(LhaCodecOracle, DeepLiteralTreeIsLimited) {
  const Bytes data = SkewedBytes(33);
  Bytes packed;
  WriteFn sink = [&](const std::uint8_t* p, std::size_t n) {
    packed.insert(packed.end(), p, p + n);
    return true;
  };
  codec::BitWriter bits(sink);
  codec::BlockEncoder blocks(codec::ParamsOf(Method::kLh7), bits);
  for (std::uint8_t c : data) blocks.Literal(c);
  blocks.Flush();
  ASSERT_TRUE(bits.Finish());

  Bytes back;
  Status s = DecompressBytes(Method::kLh7, packed, data.size(), &back);
  ASSERT_TRUE(s.ok()) << s.reason();
  EXPECT_TRUE(back == data);
  TempDir dir;
  Save(dir / "t.lzh", Level2Archive(Method::kLh7, "member.bin", data, packed));
  ASSERT_EQ(Shell("cd " + dir.path() + " && lhasa xq t.lzh"), 0);
  EXPECT_TRUE(Load(dir / "member.bin") == data);
}

TEST(LhaCodecOracle, WeDecodeJlhaStreams) {
  const Bytes data = OracleData();
  const struct {
    Method method;
    const char* option;
  } cases[] = {{Method::kLh5, "a2o5q"}, {Method::kLh6, "a2o6q"}, {Method::kLh7, "a2o7q"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(MethodId(c.method));
    TempDir dir;
    Save(dir / "in.bin", data);
    ASSERT_EQ(Shell("cd " + dir.path() + " && jlha " + c.option + " j.lzh in.bin"), 0);
    std::vector<Member> members = Members(Load(dir / "j.lzh"));
    ASSERT_EQ(members.size(), 1u);
    const Member& member = members[0];
    ASSERT_EQ(member.method, MethodId(c.method));
    Bytes back;
    Status s = DecompressBytes(c.method, member.packed, member.originalSize, &back);
    ASSERT_TRUE(s.ok()) << s.reason();
    EXPECT_TRUE(back == data);
  }
}

}  // namespace
}  // namespace tessaly::archiver::test
