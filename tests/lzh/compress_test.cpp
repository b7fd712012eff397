// CompressFileList: the list file's bytes, the command line, the old archive, the message box,
// and the failures around the archiver, with an archiver that records what it receives.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "compress_fixture.h"
#include "lzh/lzh_bridge.h"
#include "lzh_test_support.h"
#include "platform/fs.h"
#include "temp_dir.h"

namespace tessaly::lzh {
namespace {

namespace support = ::tessaly::testing;
using testing::EntriesIn;
using testing::RecordingArchiver;

const std::string kSwitches = "u -a1 -r2 -x -x1 -l1 -jp1 -o2 ";

using testing::CompressFileListTest;

// The one list file the archiver saw (name, bytes); fails the test unless there was exactly one.
std::pair<std::string, std::string> OnlyListFile(const RecordingArchiver& archiver) {
  EXPECT_EQ(archiver.calls().size(), 1u);
  if (archiver.calls().size() != 1) return {};
  const auto& files = archiver.calls()[0].tempFiles;
  EXPECT_EQ(files.size(), 1u);
  if (files.empty()) return {};
  return *files.begin();
}

TEST_F(CompressFileListTest, WritesTheListFileAndNamesItOnTheCommandLine) {
  struct Case {
    std::vector<std::string> files;
    std::string listBytes;
  };
  const Case cases[] = {
      {{"/d/data/a.txt", "/d/my docs/b.txt"}, "/d/data/a.txt\r\n\"/d/my docs/b.txt\"\r\n\r\n"},
      {{"/d/a,b.txt", "/d/a\tb.txt"}, "\"/d/a,b.txt\"\r\n/d/a\tb.txt\r\n\r\n"},
      {{}, "\r\n"},
  };
  std::string archive = dir_ / "alll.lzh";
  for (const auto& c : cases) {
    RecordingArchiver archiver(0);
    Status status = CompressFileList(ui_, 42, c.files, archive, archiver.Fn());
    EXPECT_TRUE(status.ok()) << status.reason();
    auto [name, bytes] = OnlyListFile(archiver);
    EXPECT_EQ(bytes, c.listBytes);
    EXPECT_EQ(name.substr(0, 1), "0");
    EXPECT_EQ(archiver.calls()[0].commandLine,
              kSwitches + archive + " / @" + tempFolder_ + name + " ");
    EXPECT_EQ(archiver.calls()[0].window, 42u);
    EXPECT_TRUE(EntriesIn(tempFolder_).empty()) << "list file left behind";
  }
  EXPECT_TRUE(ui_.messages().empty());
}

TEST_F(CompressFileListTest, QuotesTheArchiveAndTheListFieldWithTheirBlanks) {
  UseTempFolder("tmp dir");
  std::string archive = dir_ / "my backups/alll.lzh";
  RecordingArchiver archiver(0);
  EXPECT_TRUE(CompressFileList(ui_, 1, {"/d/a.txt"}, archive, archiver.Fn()).ok());
  auto [name, bytes] = OnlyListFile(archiver);
  EXPECT_EQ(archiver.calls()[0].commandLine,
            kSwitches + "\"" + archive + "\" / \"@" + tempFolder_ + name + "\" ");
}

TEST_F(CompressFileListTest, DeletesTheOldArchiveBeforeTheArchiverRunsEvenForAnEmptyList) {
  std::string archive = dir_ / "alll.lzh";
  support::WriteFile(archive, "old archive");
  RecordingArchiver archiver(0);
  std::optional<bool> archiveThere;
  archiver.during = [&] { archiveThere = platform::AnythingExists(archive); };
  EXPECT_TRUE(CompressFileList(ui_, 1, {}, archive, archiver.Fn()).ok());
  ASSERT_TRUE(archiveThere.has_value()) << "archiver not called";
  EXPECT_FALSE(*archiveThere);
}

TEST_F(CompressFileListTest, ShowsOneMessageForEachRefusalAndReportsTheArchiversReason) {
  const struct {
    int answer;
    size_t messages;
  } cases[] = {{0, 0}, {1, 1}, {-7, 1}, {0x10000, 1}};
  for (const auto& c : cases) {
    ui_.Clear();
    RecordingArchiver archiver(c.answer, "no space left");
    Status status = CompressFileList(ui_, 1, {"/d/a.txt"}, dir_ / "alll.lzh", archiver.Fn());
    EXPECT_EQ(status.ok(), c.answer == 0) << c.answer;
    ASSERT_EQ(ui_.messages().size(), c.messages) << c.answer;
    if (c.messages == 1) {
      EXPECT_EQ(ui_.messages()[0].text, "圧縮失敗\r\n" + status.reason());
      EXPECT_EQ(ui_.messages()[0].buttons, platform::MsgButtons::Ok);
      EXPECT_EQ(ui_.messages()[0].icon, platform::MsgIcon::None);
      EXPECT_NE(status.reason().find("no space left"), std::string::npos) << status.reason();
    }
    EXPECT_TRUE(EntriesIn(tempFolder_).empty()) << "list file left behind, answer " << c.answer;
  }
}

TEST_F(CompressFileListTest, FailuresBeforeTheListFileKeepTheOldArchiveAndCallNothing) {
  const struct {
    std::string what;
    std::vector<std::string> files;
    bool missingTempFolder;
  } cases[] = {
      {"missing temporary folder", {"/d/a.txt"}, true},
      {"line feed in a name", {"/d/a.txt", "/d/x\n/etc/passwd"}, false},
      {"carriage return in a name", {"/d/x\r.txt"}, false},
  };
  const std::string archive = dir_ / "alll.lzh";
  for (const auto& c : cases) {
    support::WriteFile(archive, "old archive");
    UseTempFolder("tmp");
    if (c.missingTempFolder) scoped_.emplace(dir_ / "no such folder");
    RecordingArchiver archiver(0);
    ui_.Clear();
    Status status = CompressFileList(ui_, 1, c.files, archive, archiver.Fn());
    EXPECT_FALSE(status.ok()) << c.what;
    EXPECT_TRUE(archiver.calls().empty()) << c.what;
    EXPECT_EQ(support::ReadFile(archive), "old archive") << c.what;
    EXPECT_TRUE(EntriesIn(tempFolder_).empty()) << c.what << ": list file left behind";
    ASSERT_EQ(ui_.messages().size(), 1u) << c.what;
    EXPECT_EQ(ui_.messages()[0].text, "圧縮失敗\r\n" + status.reason()) << c.what;
  }
}

TEST_F(CompressFileListTest, ReportsAnOldArchiveThatCannotBeDeleted) {
  // A regular file that nobody, not even root, can unlink; it is never written.
  const std::string undeletable = "/proc/self/status";
  ASSERT_TRUE(platform::NormalFileExists(undeletable));
  RecordingArchiver archiver(0);
  Status status = CompressFileList(ui_, 1, {"/d/a.txt"}, undeletable, archiver.Fn());
  EXPECT_FALSE(status.ok());
  EXPECT_NE(status.reason().find("old archive"), std::string::npos) << status.reason();
  EXPECT_TRUE(archiver.calls().empty());
  EXPECT_TRUE(EntriesIn(tempFolder_).empty()) << "list file left behind";
}

TEST_F(CompressFileListTest, ReportsAListFileThatCannotBeRemovedAfterASuccessfulBuild) {
  RecordingArchiver archiver(0);
  // While the archiver runs, a non-empty folder takes the list file's place: unlink must fail.
  archiver.during = [&] {
    for (const auto& name : EntriesIn(tempFolder_)) {
      std::filesystem::remove(tempFolder_ + name);
      support::WriteFile(tempFolder_ + name + "/inside", "x");
    }
  };
  Status status = CompressFileList(ui_, 1, {"/d/a.txt"}, dir_ / "alll.lzh", archiver.Fn());
  EXPECT_FALSE(status.ok());
  EXPECT_NE(status.reason().find("list file"), std::string::npos) << status.reason();
  ASSERT_EQ(ui_.messages().size(), 1u);
  EXPECT_EQ(ui_.messages()[0].text, "圧縮失敗\r\n" + status.reason());
}

}  // namespace
}  // namespace tessaly::lzh
