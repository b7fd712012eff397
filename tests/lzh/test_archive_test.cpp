// TestArchive with the real archiver: a fetched archive is whole only when every member's CRC
// checks out and the archive ends with its end mark. jlha writes a foreign archive; lhasa and
// 7zz judge the cases beside it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "lzh/lzh_bridge.h"
#include "lzh_test_support.h"
#include "scripted_ui.h"
#include "temp_dir.h"

namespace tessaly::lzh {
namespace {

namespace support = ::tessaly::testing;
using testing::RunShell;
using testing::ShellQuote;
using testing::StoredArchive;
using testing::StoredMember;

int Oracle(const std::string& command, const std::string& archive) {
  std::string output;
  return RunShell("LC_ALL=C.UTF-8 " + command + " " + ShellQuote(archive) + " >/dev/null", &output);
}

TEST(TestArchive, AcceptsWholeArchivesAndCallsEveryDamagedOneDamaged) {
  support::TempDir dir;
  // A foreign archive, written by jlha (level 2, -lh7-), and one of ours through the bridge.
  support::WriteFile(dir / "src/a.txt", std::string(5000, 'a') + "end");
  support::WriteFile(dir / "src/b.txt", "bee");
  std::string output;
  ASSERT_EQ(RunShell("cd " + ShellQuote(dir / "src") + " && LC_ALL=C.UTF-8 jlha a2o7q ../jlha.lzh a.txt b.txt", &output), 0)
      << output;
  support::ScriptedUi ui;
  ASSERT_TRUE(CompressFileList(testing::RealEnv(), ui, 1, {dir / "src/a.txt", dir / "src/b.txt"}, dir / "ours.lzh").ok());
  const std::vector<StoredMember> members = {{"one.txt", "first member"}, {"two.txt", std::string(300, 't')}};
  const std::string stored = StoredArchive(members);
  const std::string afterFirst = StoredArchive({members[0]}).substr(0, StoredArchive({members[0]}).size() - 1);
  std::string flipped = stored;
  flipped[afterFirst.size() - 3] ^= 0x20;  // a data byte of the first member

  const struct {
    const char* what;
    std::string bytes;  // empty: the file named by `file`
    std::string file;
    bool whole;
    bool badCrc = false;
  } cases[] = {
      {"written by jlha", "", dir / "jlha.lzh", true},
      {"written by us", "", dir / "ours.lzh", true},
      {"stored members", stored, "", true},
      {"no members, just the end mark", std::string(1, '\0'), "", true},
      {"a data byte flipped", flipped, "", false, true},
      {"a wrong CRC recorded", StoredArchive({members[0], {"bad.txt", "data", true}}), "", false, true},
      {"cut after the first member", afterFirst, "", false},
      {"cut before the end mark", stored.substr(0, stored.size() - 1), "", false},
      {"cut inside a member", stored.substr(0, afterFirst.size() + 40), "", false},
      {"cut inside the first header", stored.substr(0, 10), "", false},
      {"an empty file", "", "", false},
      {"a text file", "this is not an archive\r\n", "", false},
      {"bytes that start with a zero", std::string("\0\0\0\x18" "ftypisom\0\0\2\0", 16), "", false},
  };
  for (const auto& c : cases) {
    std::string path = c.file;
    if (path.empty()) {
      path = dir / "case.lzh";
      support::WriteFile(path, c.bytes);
    }
    Status status = TestArchive(testing::RealEnv(), 9, path);
    EXPECT_EQ(status.ok(), c.whole) << c.what << ": " << status.reason();
    if (!c.whole) {
      EXPECT_NE(status.reason().find(path + " is damaged: "), std::string::npos) << c.what << ": " << status.reason();
    }
    // lhasa agrees on the whole archives and on the bad CRCs; it passes over cuts at a member
    // boundary and bytes that merely start with a zero, which is why the test is ours.
    if (c.whole) {
      EXPECT_EQ(Oracle("lhasa t", path), 0) << c.what;
    }
    if (c.badCrc) {
      EXPECT_NE(Oracle("lhasa t", path), 0) << c.what;
    }
    if (c.whole && c.bytes.size() != 1) {  // 7zz does not open a one-byte archive at all
      EXPECT_EQ(Oracle("7zz t", path), 0) << c.what;
    }
  }
}

TEST(TestArchive, NamesTheMemberWhoseCrcIsWrong) {
  support::TempDir dir;
  support::WriteFile(dir / "a.lzh", StoredArchive({{"good.txt", "fine"}, {"sub/bad.txt", "data", true}}));
  Status status = TestArchive(testing::RealEnv(), 9, dir / "a.lzh");
  EXPECT_FALSE(status.ok());
  EXPECT_NE(status.reason().find("sub/bad.txt: CRC mismatch"), std::string::npos) << status.reason();

  // Among many members, tested on several threads: the first damaged one in the archive's order
  // is named, whichever is found first.
  std::vector<StoredMember> many;
  for (int i = 0; i < 400; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "m%03d.txt", i);
    many.push_back({name, std::string(100 + i, char('a' + i % 26)), i == 390 || i == 37});
  }
  support::WriteFile(dir / "many.lzh", StoredArchive(many));
  status = TestArchive(testing::RealEnv(), 9, dir / "many.lzh");
  EXPECT_FALSE(status.ok());
  EXPECT_NE(status.reason().find("m037.txt: CRC mismatch"), std::string::npos) << status.reason();
  EXPECT_EQ(status.reason().find("m390.txt"), std::string::npos) << status.reason();
}

}  // namespace
}  // namespace tessaly::lzh
