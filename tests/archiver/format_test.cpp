// The container's pieces on their own: CRC-16, headers, names and command lines.
#include <gtest/gtest.h>

#include <filesystem>

#include "archiver/command_line.h"
#include "archiver/crc16.h"
#include "archiver/header.h"
#include "archiver/names.h"
#include "archiver_test_util.h"
#include "temp_dir.h"

namespace tessaly::archiver {
namespace {

// Starts from 0, as the codec tests' own bitwise Crc16 does.
std::uint16_t Crc(const std::string& s) {
  return UpdateCrc16(0, reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

TEST(LhaCrc16, MatchesTheCheckValueAndIsIncremental) {
  EXPECT_EQ(Crc("123456789"), 0xBB3D);  // the standard check value of this CRC
  std::string data;
  // Since 7 is odd, the low byte takes all 256 values before the pattern repeats.
  for (int i = 0; i < 1000; ++i) data += static_cast<char>(i * 7 + 3);
  // Any split gives the same CRC as one pass, so the eight-byte steps agree with single bytes.
  for (std::size_t cut : {0u, 1u, 7u, 8u, 9u, 999u}) {
    // The CRC of the first part is the starting value for the second. The cuts cover an empty
    // first part, both sides of an eight-byte step and a single byte left over.
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
    EXPECT_EQ(UpdateCrc16(UpdateCrc16(0, p, cut), p + cut, data.size() - cut), Crc(data)) << cut;
  }
}

// The fields get different values so that two swapped ones would show. The CRC belongs to no real
// data, since these tests handle headers alone. The mode is octal: a regular file with permissions
// 0640.
MemberHeader Sample(std::string rawName) {
  MemberHeader h;
  h.method = "-lh7-";
  h.rawName = std::move(rawName);
  h.packedSize = 1234;
  h.originalSize = 5678;
  h.mtime = 1700000000;
  h.crc = 0xBEEF;
  h.unixMode = 0100640;
  return h;
}

TEST(LhaHeader, Level2RoundTripsEveryField) {
  // Literals are split after \xFF where the next letter is a hex digit, because "\xFFf" would be
  // read as one longer escape. 5 << 30 is 5,368,709,120; cut to 32 bits it would come back as
  // 1,073,741,824.
  const struct {
    std::string rawName;
    std::uint64_t packed, original;
  } cases[] = {
      {"a.txt", 1234, 5678},
      {"dir\xFFsub\xFF" "file name.bin", 0, 0},
      {"big\xFF" "five.iso", 5ull << 30, (5ull << 30) + 17},  // sizes beyond 32 bits
  };
  for (const auto& c : cases) {
    MemberHeader h = Sample(c.rawName);
    h.packedSize = c.packed;
    h.originalSize = c.original;
    std::string bytes;
    ASSERT_TRUE(EncodeLevel2Header(h, &bytes).ok()) << c.rawName;
    MemberHeader back;
    std::size_t consumed = 0;
    ASSERT_TRUE(ParseMemberHeader(bytes, &back, &consumed).ok()) << c.rawName;
    // The parser must stop exactly where the member's packed data would begin.
    EXPECT_EQ(consumed, bytes.size());
    EXPECT_EQ(back.rawName, c.rawName);
    EXPECT_EQ(back.packedSize, c.packed) << c.rawName;
    EXPECT_EQ(back.originalSize, c.original) << c.rawName;
    EXPECT_EQ(back.mtime, h.mtime);
    EXPECT_EQ(back.crc, h.crc);
    EXPECT_EQ(back.unixMode, h.unixMode);
    EXPECT_EQ(back.method, "-lh7-");
    EXPECT_EQ(back.level, 2);
  }
}

TEST(LhaHeader, Level2SizeIsNeverAMultipleOf256) {
  // Names of every length around the sizes where the header would reach 256 or 512 bytes.
  for (std::size_t len = 180; len < 520; ++len) {
    std::string bytes;
    ASSERT_TRUE(EncodeLevel2Header(Sample(std::string(len, 'n')), &bytes).ok());
    EXPECT_NE(bytes.size() % 256, 0u) << len;
    // The size is stored low byte first, so 256 would begin with 00, the byte that marks the end
    // of an archive.
    EXPECT_NE(bytes[0], '\0') << len;
    MemberHeader back;
    std::size_t consumed = 0;
    ASSERT_TRUE(ParseMemberHeader(bytes, &back, &consumed).ok()) << len;
    // Whatever keeps the size off a multiple of 256 must not leak into the name.
    EXPECT_EQ(back.rawName.size(), len);
  }
}

TEST(LhaHeader, RefusesNamesTooLongForTheFormat) {
  std::string bytes;
  // 70000 exceeds 65535, the largest value a two-byte size can hold.
  const Status s = EncodeLevel2Header(Sample(std::string(70000, 'x')), &bytes);
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.reason().find("too long"), std::string::npos);
}

TEST(LhaHeader, DamagedHeadersAreFailures) {
  std::string good;
  ASSERT_TRUE(EncodeLevel2Header(Sample("name.txt"), &good).ok());
  const std::string level0 = testing::Level0Member("x.txt", "");
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Each case spoils a copy of a good header. Offset 20 is the level and 24 the first extension's
  // size, where 2 is too small even for a type byte and the size of the next extension. Any
  // failure counts here; the reason is not compared.
  std::vector<Case> cases = {
      {"truncated level 2", good.substr(0, good.size() - 3)},
      {"level 2 header CRC", [&] { std::string b = good; b[40] ^= 1; return b; }()},
      {"level 0 checksum", [&] { std::string b = level0; b[23] ^= 1; return b; }()},
      {"level 2 marked level 3", [&] { std::string b = good; b[20] = 3; return b; }()},
      {"extension size below 3", [&] { std::string b = good; b[24] = 2; b[25] = 0; return b; }()},
      {"truncated level 0", level0.substr(0, 20)},
  };
  for (const Case& c : cases) {
    MemberHeader h;
    std::size_t consumed = 0;
    EXPECT_FALSE(ParseMemberHeader(c.bytes, &h, &consumed).ok()) << c.what;
  }
}

TEST(LhaHeader, Level3IsReadLikeLevel2WithWiderSizes) {
  // The first header of a level-3 archive jlha's library wrote: hello.txt, stored.
  const std::string archive = tessaly::testing::ReadFile(std::string(TESSALY_LHA_FIXTURES) + "/level3_lh5.lzh");
  MemberHeader h;
  std::size_t consumed = 0;
  ASSERT_TRUE(ParseMemberHeader(archive, &h, &consumed).ok());
  EXPECT_EQ(h.level, 3);
  EXPECT_EQ(h.method, "-lh0-");
  EXPECT_EQ(h.rawName, "hello.txt");
  EXPECT_EQ(h.originalSize, 13u);
  EXPECT_EQ(h.packedSize, 13u);
  EXPECT_EQ(h.mtime, 1600000000);
  // The CRC is computed from the expected 13 bytes of text, which ties the parsed field to the
  // member's real content.
  EXPECT_EQ(h.crc, Crc("hello, world\n"));
  ASSERT_EQ(consumed, 53u);  // 4-byte sizes: the header's at 24, the first extension's at 28
  const std::string good = archive.substr(0, consumed);
  // Overwrites bytes in place without changing the length, so the offsets noted above hold for
  // each damaged copy.
  auto with = [&](std::size_t at, std::string bytes) {
    std::string b = good;
    b.replace(at, bytes.size(), bytes);
    return b;
  };
  // Byte strings with zeros need an explicit length, or they would end at the first one. The base
  // is 32 bytes, so 0x1F (31) is just too small; 00 00 00 01 is 0x01000000, 16 MiB. An extension
  // needs at least 5 bytes, a type and a four-byte size, and 0x40 (64) runs past the 53-byte
  // header.
  const struct {
    const char* what;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"header CRC", with(46, "j"), "damaged header (header CRC)"},
      {"size width 2", with(0, std::string("\x02\x00", 2)), "damaged header (size width)"},
      {"header smaller than its base", with(24, std::string("\x1F\x00\x00\x00", 4)), "damaged header (size)"},
      {"header of 16 MiB", with(24, std::string("\x00\x00\x00\x01", 4)), "damaged header (extensions too long)"},
      {"extension size below 5", with(28, std::string("\x04\x00\x00\x00", 4)), "damaged header (extension size)"},
      {"extension past the header", with(28, std::string("\x40\x00\x00\x00", 4)), "damaged header (extension size)"},
      {"truncated", good.substr(0, 40), "truncated header"},
  };
  for (const auto& c : cases) {
    // Comparing the exact reason proves that the intended check fired and not some other one.
    EXPECT_EQ(ParseMemberHeader(c.bytes, &h, &consumed).reason(), c.reason) << c.what;
  }
}

TEST(LhaNames, DecodesBeforeSplitting) {
  // In the Shift_JIS case 95 5C is one character, the 5C after it is the separator, and 83 5C
  // again is a single character. In the Latin-1 case E9 becomes the UTF-8 pair C3 A9, and the
  // separator at the end adds no empty part.
  const struct {
    const char* what;
    std::string raw;
    std::vector<std::string> parts;
  } cases[] = {
      {"UTF-8 with 0xFF separators", "資料\xFF" "a b.txt", {"資料", "a b.txt"}},
      {"backslashes of level 0/1", "dir\\sub\\f.txt", {"dir", "sub", "f.txt"}},
      // 表 is 95 5C in Shift_JIS: its second byte must not split the name.
      {"Shift_JIS with a 0x5C second byte", "\x95\x5C\\\x83\x5C\x83\x74\x83\x67.txt", {"表", "ソフト.txt"}},
      {"Latin-1 that is neither", "caf\xE9\xFF", {"caf\xC3\xA9"}},
      {"empty and dot parts", "./a//b/", {"a", "b"}},
  };
  for (const auto& c : cases) {
    // Starts as true so that the check below fails unless the call itself clears it.
    bool absolute = true;
    EXPECT_EQ(SplitStoredName(c.raw, &absolute), c.parts) << c.what;
    EXPECT_FALSE(absolute) << c.what;
  }
}

TEST(LhaNames, RefusesNamesThatLeaveTheTarget) {
  // Covers absolute paths, parent steps behind each kind of separator, drive letters, an empty
  // name and an embedded NUL, which needs the explicit length 3.
  for (const std::string& raw : std::vector<std::string>{"/etc/passwd", "\\windows\\x", "\xFF" "etc\xFFx", "a/../../x", "..\\x", "C:\\x.txt",
                                "c:x", "", "a\xFF..\xFFx", std::string("a\0b", 3)}) {
    std::vector<std::string> parts;
    EXPECT_FALSE(SafeComponents(raw, &parts).ok()) << raw;
  }
  std::vector<std::string> parts;
  // Dots inside a longer part are harmless; a part is refused as a parent step only when it is
  // exactly "..".
  EXPECT_TRUE(SafeComponents("a..b/..c/d..", &parts).ok());
}

TEST(LhaCommandLine, ParsesTheBridgeLinesAndRefusesOthers) {
  // One Command serves all the parses, so each must replace the arguments and options of the one
  // before.
  Command c;
  ASSERT_TRUE(ParseCommand("u -a1 -r2 -x -x1 -l1 -jp1 -o2 /h/a.lzh / @/tmp/0ab.tmp ", &c).ok());
  EXPECT_EQ(c.verb, 'u');
  EXPECT_EQ(c.arguments, (std::vector<std::string>{"/h/a.lzh", "/", "@/tmp/0ab.tmp"}));
  EXPECT_TRUE(c.build.compress);
  EXPECT_EQ(c.build.method, Method::kLh7);
  EXPECT_TRUE(c.build.withPaths);
  ASSERT_TRUE(ParseCommand("x -c \"/my docs/a.lzh\" \"/my docs/a/\"", &c).ok());
  EXPECT_EQ(c.arguments, (std::vector<std::string>{"/my docs/a.lzh", "/my docs/a/"}));
  ASSERT_TRUE(ParseCommand("u -o0 -jp0 a.lzh / @l", &c).ok());
  EXPECT_FALSE(c.build.compress);
  // -jp0 must still give one thread, not zero.
  EXPECT_EQ(c.build.threads, 1u);

  // In turn: nothing to parse, an unknown verb, an unknown switch, a list without its @, then
  // missing or surplus arguments. -a1 is fine with u but refused with x.
  for (const char* bad : {"", "   ", "q a.lzh", "u -z a.lzh / @l", "u a.lzh / list.txt", "u a.lzh /",
                          "x -c a.lzh", "x -c a.lzh out/ extra", "x -a1 a.lzh out/", "l", "t a b"}) {
    EXPECT_FALSE(ParseCommand(bad, &c).ok()) << bad;
  }
}

TEST(LhaCommandLine, ReadsTheListFile) {
  tessaly::testing::TempDir dir;
  // Mixes CRLF and plain LF, quotes that must be dropped, a comma that belongs to the name and a
  // blank last line that must yield no entry.
  tessaly::testing::WriteFile(dir / "list", "/a/x.txt\r\n\"/my docs/b.txt\"\r\n/c,d.txt\n\r\n");
  std::vector<std::string> entries;
  ASSERT_TRUE(ReadListFile(testing::RealEnv(), dir / "list", &entries).ok());
  EXPECT_EQ(entries, (std::vector<std::string>{"/a/x.txt", "/my docs/b.txt", "/c,d.txt"}));
  EXPECT_FALSE(ReadListFile(testing::RealEnv(), dir / "missing", &entries).ok());
}

}  // namespace
}  // namespace tessaly::archiver
