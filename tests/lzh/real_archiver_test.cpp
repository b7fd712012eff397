// The bridge over the real archiver: archives it builds are read back by lhasa, an independent
// tool; archives written by hand are unpacked, and hostile or damaged ones refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "compress_fixture.h"
#include "lzh/lzh_bridge.h"
#include "lzh_test_support.h"
#include "temp_dir.h"

namespace tessaly::lzh {
namespace {

namespace support = ::tessaly::testing;
using testing::EntriesIn;
using testing::FilesBelow;
using testing::RunShell;
using testing::ShellQuote;
using testing::StoredArchive;

using testing::CompressFileListTest;

// With the real archiver: what lhasa reads back is exactly the listed files, stored by their
// paths below the root folder; a second build replaces the first rather than adding to it.
TEST_F(CompressFileListTest, BuildsAnArchiveThatLhasaReadsBack) {
  // The space in the folder's name also puts one in the list file's path, which has to survive the
  // archiver's command line.
  UseTempFolder("tmp dir");
  const std::string src = dir_ / "src";
  // Names with a space, a comma and Japanese characters, and contents from empty to binary. The
  // explicit length 4 keeps the bytes after the leading NUL, where a plain C string would end.
  const std::vector<std::pair<std::string, std::string>> first = {
      {src + "/a.txt", "alpha\r\n"},
      {src + "/my docs/b.txt", std::string(3000, 'b')},
      {src + "/a,b.txt", std::string("\0\1\2\xff", 4)},
      {src + "/sub/deeper/c.bin", ""},
      {src + "/資料/メモ 1.txt", "memo"},
  };
  std::vector<std::string> listed;
  for (const auto& [path, bytes] : first) {
    support::WriteFile(path, bytes);
    listed.push_back(path);
  }
  // Sits beside listed files, so packing a whole folder instead of the list would show up as an
  // extra member.
  support::WriteFile(src + "/not listed.txt", "no");
  std::filesystem::create_directories(dir_ / "out dir");
  const std::string archive = dir_ / "out dir/alll.lzh";

  // Lets lhasa check the archive before unpacking it. Each call needs a fresh folder, or files
  // from an earlier unpacking would be counted too.
  auto readBack = [&](const std::string& into) {
    std::string output;
    EXPECT_EQ(RunShell("lhasa t " + ShellQuote(archive), &output), 0) << output;
    EXPECT_EQ(RunShell("lhasa " + ShellQuote("xqw=" + into) + " " + ShellQuote(archive), &output),
              0)
        << output;
    return FilesBelow(into);
  };

  Status status = CompressFileList(testing::RealEnv(), ui_, 1, listed, archive);
  ASSERT_TRUE(status.ok()) << status.reason();
  std::vector<std::string> expected;
  // Members are stored without the leading slash: /x/src/a.txt becomes x/src/a.txt.
  for (const auto& [path, bytes] : first) expected.push_back(path.substr(1));
  // FilesBelow returns sorted paths, so the expected ones must be sorted the same way.
  std::sort(expected.begin(), expected.end());
  const std::string out1 = dir_ / "read1";
  EXPECT_EQ(readBack(out1), expected);
  for (const auto& [path, bytes] : first) {
    EXPECT_EQ(support::ReadFile(out1 + path), bytes) << path;
  }

  // Lists one file where the first build had five. Had the archive been added to, the five would
  // be read back again.
  status = CompressFileList(testing::RealEnv(), ui_, 1, {src + "/a.txt"}, archive);
  ASSERT_TRUE(status.ok()) << status.reason();
  EXPECT_EQ(readBack(dir_ / "read2"), std::vector<std::string>{(src + "/a.txt").substr(1)});
  EXPECT_TRUE(ui_.messages().empty());
  EXPECT_TRUE(EntriesIn(tempFolder_).empty()) << "list file left behind";
}

TEST_F(CompressFileListTest, ARealRefusalShowsTheMessageAndReportsTheReason) {
  Status status = CompressFileList(testing::RealEnv(), ui_, 1, {dir_ / "missing.txt"}, dir_ / "alll.lzh");
  EXPECT_FALSE(status.ok());
  ASSERT_EQ(ui_.messages().size(), 1u);
  // rfind with position 0 can match only at the start, so this tests the message's beginning
  // without fixing the reason that follows.
  EXPECT_EQ(ui_.messages()[0].text.rfind("圧縮失敗\r\n", 0), 0u) << ui_.messages()[0].text;
  EXPECT_NE(status.reason().find("alll.lzh"), std::string::npos) << status.reason();
  EXPECT_TRUE(EntriesIn(tempFolder_).empty()) << "list file left behind";
}

class ExtractArchiveTest : public ::testing::Test {
 protected:
  support::TempDir dir_;
};

TEST_F(ExtractArchiveTest, UnpacksARealArchiveIntoTheFolderBesideIt) {
  // The target is the archive's path without its last suffix: set.2006.lzh goes to set.2006, not
  // to set.
  const struct {
    std::string archive, target;  // below the test's folder
  } cases[] = {
      {"my docs/set.2006.lzh", "my docs/set.2006"},
      {"a,b/alll.lzh", "a,b/alll"},
      {"plain/alll.lzh", "plain/alll"},
  };
  const auto archiveBytes = StoredArchive({{"a.txt", "alpha"}, {"sub/b.txt", "beta\r\n"}});
  for (const auto& c : cases) {
    const std::string archive = dir_ / c.archive;
    support::WriteFile(archive, archiveBytes);
    std::string output;
    // Proves with an independent tool that the hand-made archive is well formed, so a failure
    // further down points to the extraction.
    ASSERT_EQ(RunShell("lhasa t " + ShellQuote(archive), &output), 0) << "fixture: " << output;

    Status status = ExtractArchive(testing::RealEnv(), 1, archive);
    EXPECT_TRUE(status.ok()) << c.archive << ": " << status.reason();
    const std::string target = dir_ / c.target;
    EXPECT_EQ(FilesBelow(target), (std::vector<std::string>{"a.txt", "sub/b.txt"})) << c.archive;
    EXPECT_EQ(support::ReadFile(target + "/a.txt"), "alpha") << c.archive;
    EXPECT_EQ(support::ReadFile(target + "/sub/b.txt"), "beta\r\n") << c.archive;
  }
}

TEST_F(ExtractArchiveTest, RefusesMembersThatWouldLandOutsideTheTargetFolder) {
  const std::string absoluteOutside = dir_ / "absolute.txt";
  // The second name goes down one folder and up two. The third leads to alll2, whose path begins
  // with the text of the target's own path, so a bare prefix comparison would let it through. The
  // fourth uses a backslash as separator, and the last is an absolute path.
  const std::string names[] = {"../evil.txt", "sub/../../evil.txt", "../alll2/evil.txt",
                               "..\\evil.txt", absoluteOutside};
  for (const auto& name : names) {
    // A new folder for each name, so one round's files cannot hide or fake another's.
    support::TempDir round;
    const std::string archive = round / "alll.lzh";
    // The harmless member comes first, so the refusal is tried on an archive that begins normally.
    support::WriteFile(archive, StoredArchive({{"good.txt", "ok"}, {name, "evil"}}));
    Status status = ExtractArchive(testing::RealEnv(), 1, archive);
    EXPECT_FALSE(status.ok()) << name;
    // An escaped evil.txt or a new alll2 folder would appear in this listing.
    EXPECT_EQ(EntriesIn(round.path()), (std::vector<std::string>{"alll", "alll.lzh"})) << name;
    EXPECT_FALSE(std::filesystem::exists(absoluteOutside)) << name;
    // The bad member must not turn up inside the target under a changed name either. Whether
    // good.txt was unpacked is left open.
    for (const auto& file : FilesBelow(round / "alll")) {
      EXPECT_NE(support::ReadFile(round / "alll/" + file), "evil") << name << " -> " << file;
    }
  }
  EXPECT_EQ(EntriesIn(dir_.path()), std::vector<std::string>{});
}

TEST_F(ExtractArchiveTest, ReportsDamageAndLeavesNoHalfFile) {
  // In the first case the data is complete and only its recorded CRC is wrong. In the second the
  // header takes 29 bytes, so cutting at 1000 leaves 971 of the 4000 data bytes.
  const struct {
    std::string what;
    std::string bytes;
  } cases[] = {
      {"bad CRC", StoredArchive({{"a.txt", "hello", true}})},
      {"truncated", StoredArchive({{"a.txt", std::string(4000, 'x')}}).substr(0, 1000)},
  };
  for (const auto& c : cases) {
    support::TempDir round;
    support::WriteFile(round / "alll.lzh", c.bytes);
    Status status = ExtractArchive(testing::RealEnv(), 1, round / "alll.lzh");
    EXPECT_FALSE(status.ok()) << c.what;
    // FilesBelow is empty for a missing folder as well, so it does not matter whether the target
    // was created.
    EXPECT_EQ(FilesBelow(round / "alll"), std::vector<std::string>{}) << c.what;
  }
}

}  // namespace
}  // namespace tessaly::lzh
