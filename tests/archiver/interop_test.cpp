// Interoperability with independent LHA tools, both ways: archives we write extract with lhasa,
// 7-Zip and bsdtar to the same bytes, names and times; archives jlha wrote (fixtures/) extract
// with ours.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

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
