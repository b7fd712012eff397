// Interoperability with independent LHA tools, both ways: archives we write extract with lhasa,
// 7-Zip and bsdtar to the same bytes, names and times; archives jlha wrote (fixtures/) extract
// with ours.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "archiver/codec.h"
#include "archiver/crc16.h"
#include "archiver_test_util.h"
#include "temp_dir.h"

namespace tessaly::archiver {
namespace {

namespace fs = std::filesystem;

// The tools read member names in the locale's encoding: bsdtar refuses a UTF-8 Japanese name
// under the POSIX locale a fresh machine has. Set before any test starts a tool.
[[maybe_unused]] const bool kUtf8Locale = (::setenv("LC_ALL", "C.UTF-8", 1), true);

using tessaly::testing::ReadFile;
using tessaly::testing::SetModifiedTime;
using tessaly::testing::TempDir;
using tessaly::testing::WriteFile;
using namespace tessaly::archiver::testing;

std::string Numbers() {
  std::string s;
  for (int i = 1; i <= 5000; ++i) s += std::to_string(i) + "\n";
  return s;
}

// The other files make_fixtures.sh packs: long runs, and 34,000 characters of 64 kinds.
std::string Repeats() {
  std::string s(3000, 'z');
  for (int i = 0; i < 200; ++i) s += "tessaly keeps one backup archive\n";
  return s;
}
std::string Noise64() {
  std::string s;
  std::uint32_t x = 1;
  for (int i = 0; i < 34000; ++i) s += static_cast<char>(48 + ((x = x * 69069u + 1u) >> 26));
  return s;
}

struct Oracle {
  const char* name;
  std::vector<std::string> (*command)(const std::string& archive, const std::string& out);
};

const Oracle kOracles[] = {
    {"lhasa", [](const std::string& a, const std::string&) { return std::vector<std::string>{"lhasa", "xq", a}; }},
    {"7zz", [](const std::string& a, const std::string&) { return std::vector<std::string>{"7zz", "x", "-y", a}; }},
    {"bsdtar", [](const std::string& a, const std::string&) { return std::vector<std::string>{"bsdtar", "-xf", a}; }},
};

TEST(LhaInterop, OurArchivesExtractIdenticallyWithIndependentTools) {
  TempDir dir;
  std::vector<std::pair<std::string, std::string>> files = {
      {"src/empty", ""},
      {"src/small.txt", "hello\n"},
      {"src/numbers.txt", Numbers()},
      {"src/big.txt", [] { std::string s; while (s.size() < (3 << 20)) s += Numbers(); return s; }()},
      {"src/noise.bin", [] { std::string s(100000, 0); unsigned x = 7; for (char& c : s) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16); return s; }()},
      {"src/my docs/with blank.txt", "blank"},
      {"src/資料/日本語.txt", "日本語"},
      {"src/a/b/c/d/e/f/g/deep.txt", "deep"},
  };
  // Name lengths that sweep the header size across 256 bytes, where the layout must change.
  for (std::size_t len = 160; len < 250; ++len) files.emplace_back("src/sweep/" + std::string(len, 'n'), "sweep");
  std::vector<std::string> paths;
  std::int64_t t = 1500000000;
  for (const auto& [rel, content] : files) {
    WriteFile(dir / rel, content);
    SetModifiedTime(dir / rel, t += 86401);
    paths.push_back(dir / rel);
  }
  WriteListFile(dir / "list", paths);
  ASSERT_EQ(Update(dir / "a.lzh", dir / "list").rc, 0);

  for (const Oracle& oracle : kOracles) {
    const std::string out = dir / (std::string("out-") + oracle.name);
    fs::create_directories(out);
    const RunResult r = RunTool(oracle.command(dir / "a.lzh", out), out);
    ASSERT_EQ(r.rc, 0) << oracle.name << ": " << r.output;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string copy = out + paths[i];
      EXPECT_EQ(ReadFile(copy), files[i].second) << oracle.name << " " << files[i].first;
      EXPECT_EQ(MTime(copy), MTime(paths[i])) << oracle.name << " " << files[i].first;
    }
    EXPECT_EQ(TreeOf(out).size(), files.size()) << oracle.name;
  }
  // Their own tests agree on every CRC.
  EXPECT_EQ(RunTool({"lhasa", "t", dir / "a.lzh"}, dir.path()).rc, 0);
  EXPECT_EQ(RunTool({"7zz", "t", dir / "a.lzh"}, dir.path()).rc, 0);
}

class JlhaFixtures : public ::testing::Test {
 protected:
  // Levels 0 and 1 keep local time: the fixtures were made with TZ=UTC.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  static std::string Fixture(const std::string& name) { return std::string(TESSALY_LHA_FIXTURES) + "/" + name; }
};

TEST_F(JlhaFixtures, ExtractWithOursToTheFilesTheyWereMadeFrom) {
  for (const char* name : {"level0_lh5.lzh", "level1_lh6.lzh", "level2_lh7.lzh", "level2_stored.lzh"}) {
    TempDir dir;
    const RunResult r = Extract(Fixture(name), dir.path() + "/");
    ASSERT_EQ(r.rc, 0) << name << ": " << r.output;
    EXPECT_EQ(ReadFile(dir / "hello.txt"), "hello, world\n") << name;
    EXPECT_EQ(ReadFile(dir / "docs/numbers.txt"), Numbers()) << name;
    EXPECT_EQ(MTime(dir / "hello.txt"), 1600000000) << name;
    EXPECT_EQ(MTime(dir / "docs/numbers.txt"), 1600003600) << name;
    EXPECT_EQ(TreeOf(dir.path()).size(), 2u) << name;
  }
}

TEST_F(JlhaFixtures, OlderMethodsAndLevel3ExtractToTheFilesTheyWereMadeFrom) {
  // Written by jlha's Java library; each also passes lhasa's test (make_fixtures.sh).
  const struct {
    const char* fixture;
    const char* method;  // of the compressed members (hello.txt is stored as -lh0- but in -lz4-)
    const char* level;
    bool noise;
  } cases[] = {
      {"lh1_level0.lzh", "-lh1-", "L0", true},  {"lh4_level1.lzh", "-lh4-", "L1", false},
      {"lzs_level0.lzh", "-lzs-", "L0", false}, {"lz5_level0.lzh", "-lz5-", "L0", false},
      {"lz4_level1.lzh", "-lz4-", "L1", false}, {"level3_lh5.lzh", "-lh5-", "L3", false},
  };
  for (const auto& c : cases) {
    const RunResult list = RunUnlha("l " + Fixture(c.fixture));
    ASSERT_EQ(list.rc, 0) << c.fixture << ": " << list.output;
    EXPECT_NE(list.output.find(std::string(c.method) + "        23893"), std::string::npos) << c.fixture << list.output;
    EXPECT_NE(list.output.find(std::string(" ") + c.level + " "), std::string::npos) << c.fixture << list.output;
    TempDir dir;
    const RunResult r = Extract(Fixture(c.fixture), dir.path() + "/");
    ASSERT_EQ(r.rc, 0) << c.fixture << ": " << r.output;
    EXPECT_EQ(ReadFile(dir / "hello.txt"), "hello, world\n") << c.fixture;
    EXPECT_EQ(ReadFile(dir / "docs/numbers.txt"), Numbers()) << c.fixture;
    EXPECT_EQ(ReadFile(dir / "repeats.txt"), Repeats()) << c.fixture;
    EXPECT_EQ(MTime(dir / "hello.txt"), 1600000000) << c.fixture;
    EXPECT_EQ(MTime(dir / "docs/numbers.txt"), 1600003600) << c.fixture;
    EXPECT_EQ(MTime(dir / "repeats.txt"), 1600010800) << c.fixture;
    if (c.noise) {
      EXPECT_EQ(ReadFile(dir / "noise.txt"), Noise64()) << c.fixture;
      EXPECT_EQ(MTime(dir / "noise.txt"), 1600014400) << c.fixture;
    }
    EXPECT_EQ(TreeOf(dir.path()).size(), c.noise ? 4u : 3u) << c.fixture;
    EXPECT_EQ(RunUnlha("t " + Fixture(c.fixture)).rc, 0) << c.fixture;
  }
}

// An encoder need not reach into the dictionary's starting contents, so the fixtures may not
// show them: these streams copy from the -lz5- pre-fill, the spaces of -lzs- and -lh1-, across
// the ring's end and over their own output. Ours and lhasa must decode them to the same bytes.
TEST(LhaInterop, StartingDictionariesDecodeAsLhasaDecodesThem) {
  // -lz5-: a flag byte (1 = literal, lowest bit first), then literals and 2-byte copies.
  std::string lz5;
  std::size_t at = 4096 - 18;  // where the ring is written
  auto lz5Copy = [&](std::size_t pos, unsigned len) {
    lz5 += static_cast<char>(pos & 0xFF);
    lz5 += static_cast<char>(((pos >> 4) & 0xF0) | (len - 3));
    at += len;
  };
  lz5 += '\0';
  for (std::size_t pos : {4080u, 13u * 65 + 7, 3328u + 60, 3584u + 10, 3840u + 100, 3968u + 100, 4090u, 3000u}) lz5Copy(pos, 18);
  lz5 += '\xFF';
  lz5 += "literals";
  at += 8;
  lz5 += '\x00';
  for (unsigned len : {18u, 3u, 7u, 10u, 18u, 4u, 5u, 6u}) lz5Copy((at - 1) & 4095, len);

  // -lzs-: bits, most significant first: 1 + 8 bits a literal, 0 + 11 bits position + 4 bits
  // length - 2 a copy. The ring is written from 2048 - 17.
  std::string lzs;
  unsigned long long bits = 0;
  int count = 0;
  auto put = [&](unsigned n, unsigned v) {
    for (int i = static_cast<int>(n) - 1; i >= 0; --i) {
      bits = bits << 1 | ((v >> i) & 1);
      if (++count == 8) lzs += static_cast<char>(bits), bits = 0, count = 0;
    }
  };
  put(16, 100 << 4 | 3);                   // copy 5 spaces
  put(9, 0x100 | 'a'), put(9, 0x100 | 'b');  // literals
  put(16, 2036 << 4 | 8);                  // copy 10 from 2 back: ababababab
  put(16, 2040 << 4 | 15);                 // 17 across the ring's end
  put(16, 5 << 4 | 15);
  if (count > 0) put(8 - count, 0);

  // -lh1-: the first code, in the starting tree, of symbol 256 (a 3-byte match) is 10001100;
  // distance 101 (100 = upper 6 bits 1, code 0010, then 100100).
  const std::string lh1("\x8C\x29\x00", 3);

  const struct {
    const char* method;
    Method id;
    std::string packed;
    std::uint64_t size;
  } cases[] = {{"-lz5-", Method::kLz5, lz5, at - (4096 - 18)}, {"-lzs-", Method::kLzs, lzs, 51}, {"-lh1-", Method::kLh1, lh1, 3}};
  for (const auto& c : cases) {
    std::string ours;
    std::size_t read = 0;
    const Status s = Decompress(
        c.id,
        [&](std::uint8_t* buf, std::size_t capacity) {
          const std::size_t n = std::min(capacity, c.packed.size() - read);
          std::memcpy(buf, c.packed.data() + read, n);
          read += n;
          return static_cast<std::ptrdiff_t>(n);
        },
        c.packed.size(), c.size,
        [&](const std::uint8_t* data, std::size_t n) {
          ours.append(reinterpret_cast<const char*>(data), n);
          return true;
        });
    ASSERT_TRUE(s.ok()) << c.method << ": " << s.reason();
    const std::uint16_t crc = UpdateCrc16(0, reinterpret_cast<const std::uint8_t*>(ours.data()), ours.size());
    TempDir dir;
    WriteFile(dir / "a.lzh", Level0Packed("p.bin", c.method, c.packed, c.size, crc) + std::string(1, '\0'));
    fs::create_directories(dir / "out");
    const RunResult r = RunTool({"lhasa", "xq", dir / "a.lzh"}, dir / "out");
    ASSERT_EQ(r.rc, 0) << c.method << ": " << r.output;
    EXPECT_EQ(ReadFile(dir / "out/p.bin"), ours) << c.method;
  }
}

TEST_F(JlhaFixtures, ShiftJisNamesAreDecodedBeforeSplitting) {
  // 表 is 95 5C and ソ is 83 5C in Shift_JIS: a split at the raw 0x5C would break both.
  for (const char* name : {"level1_sjis.lzh", "level2_sjis.lzh"}) {
    TempDir dir;
    const RunResult r = Extract(Fixture(name), dir.path() + "/");
    ASSERT_EQ(r.rc, 0) << name << ": " << r.output;
    EXPECT_EQ(ReadFile(dir / "表/ソフト.txt"), "sjis\n") << name;
    EXPECT_EQ(TreeOf(dir.path()).size(), 1u) << name;
  }
}

TEST_F(JlhaFixtures, UpdateKeepsForeignMembersByteForByte) {
  TempDir dir;
  fs::copy_file(Fixture("level1_lh6.lzh"), dir / "a.lzh");
  WriteFile(dir / "new.txt", "new");
  WriteListFile(dir / "list", {dir / "new.txt"});
  ASSERT_EQ(Update(dir / "a.lzh", dir / "list").rc, 0);
  const std::string before = ReadFile(Fixture("level1_lh6.lzh"));
  const std::string after = ReadFile(dir / "a.lzh");
  // The old members are copied as they stand (the end mark gives way to the new member).
  EXPECT_EQ(after.substr(0, before.size() - 1), before.substr(0, before.size() - 1));
  EXPECT_EQ(RunTool({"lhasa", "t", dir / "a.lzh"}, dir.path()).rc, 0);
}

}  // namespace
}  // namespace tessaly::archiver
