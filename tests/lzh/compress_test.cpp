// CompressFileList: the list file's bytes, the command line, the old archive, the message box,
// and the failures around the archiver, with an archiver that records what it receives.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "compress_fixture.h"
#include "lzh/lzh_bridge.h"
#include "lzh_test_support.h"
#include "platform/env.h"
#include "temp_dir.h"

namespace tessaly::lzh {
namespace {

namespace support = ::tessaly::testing;
using testing::EntriesIn;
using testing::RecordingArchiver;

// Calls CompressFileList with a RecordingArchiver, then compares what the archiver received with
// the Status, the messages in ui_ and the folders on disk. The list file is normally gone when the
// call returns, so its name and bytes come from the recorded call. A test that has to look or
// meddle while the archiver runs sets archiver.during before the call. Only the test of the old
// archive lets a real archive be built. kSwitches ends in a blank, so the archive's field follows
// it directly.
const std::string kSwitches = "u -a1 -r2 -x -x1 -l1 -jp1 -o2 ";

using testing::CompressFileListTest;

// The one list file the archiver saw (name, bytes); fails the test unless there was exactly one.
std::pair<std::string, std::string> OnlyListFile(const RecordingArchiver& archiver) {
  // ASSERT macros need a function returning void, so the checks here are EXPECTs, and the plain
  // ifs after them keep the code from indexing an empty container. The caller then gets two empty
  // strings.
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
  // Each name takes one line ending in CR LF, and an empty line closes the list, so an empty list
  // is that closing line alone. A comma or a blank brings quotes; a tab does not.
  const Case cases[] = {
      {{"/d/data/a.txt", "/d/my docs/b.txt"}, "/d/data/a.txt\r\n\"/d/my docs/b.txt\"\r\n\r\n"},
      {{"/d/a,b.txt", "/d/a\tb.txt"}, "\"/d/a,b.txt\"\r\n/d/a\tb.txt\r\n\r\n"},
      {{}, "\r\n"},
  };
  std::string archive = dir_ / "alll.lzh";
  for (const auto& c : cases) {
    RecordingArchiver archiver(0);
    Status status = CompressFileList(testing::RealEnv(), ui_, 42, c.files, archive, archiver.Fn());
    EXPECT_TRUE(status.ok()) << status.reason();
    auto [name, bytes] = OnlyListFile(archiver);
    EXPECT_EQ(bytes, c.listBytes);
    EXPECT_EQ(name.substr(0, 9), "0tessaly-");
    // No quotes are expected here, so the test's own folder must lie at a path without blanks or
    // commas.
    EXPECT_EQ(archiver.calls()[0].commandLine,
              kSwitches + archive + " / @" + tempFolder_ + name + " ");
    EXPECT_EQ(archiver.calls()[0].window, 42u);
    EXPECT_TRUE(EntriesIn(tempFolder_).empty()) << "list file left behind";
  }
  EXPECT_TRUE(ui_.messages().empty());
}

TEST_F(CompressFileListTest, QuotesTheArchiveAndTheListFieldWithTheirBlanks) {
  // Points TMPDIR at a folder with a blank in its name, so the list field needs quotes as well as
  // the archive.
  UseTempFolder("tmp dir");
  std::string archive = dir_ / "my backups/alll.lzh";
  RecordingArchiver archiver(0);
  EXPECT_TRUE(CompressFileList(testing::RealEnv(), ui_, 1, {"/d/a.txt"}, archive, archiver.Fn()).ok());
  auto [name, bytes] = OnlyListFile(archiver);
  // The quotes enclose the @ together with the path, as in "@/x/tmp dir/name", not the path alone.
  EXPECT_EQ(archiver.calls()[0].commandLine,
            kSwitches + "\"" + archive + "\" / \"@" + tempFolder_ + name + "\" ");
}

TEST_F(CompressFileListTest, TheOldArchiveStaysUntilTheArchiverReplacesIt) {
  // The archiver builds beside it and renames over it: while it runs the old one is still there,
  // and after an empty list the archive is an empty one, not the old one added to.
  const std::string archive = dir_ / "alll.lzh";
  support::WriteFile(dir_ / "src/old.txt", "old");
  // Leaving out the archiver argument uses the default one, which builds a real archive holding
  // old.txt.
  ASSERT_TRUE(CompressFileList(testing::RealEnv(), ui_, 1, {dir_ / "src/old.txt"}, archive).ok());
  const std::string old = support::ReadFile(archive);
  RecordingArchiver archiver = RecordingArchiver::Forwarding();
  // An optional tells a hook that never ran from one that read an empty file; only a read equal to
  // the old bytes passes.
  std::optional<std::string> during;
  archiver.during = [&] { during = support::ReadFile(archive); };
  EXPECT_TRUE(CompressFileList(testing::RealEnv(), ui_, 1, {}, archive, archiver.Fn()).ok());
  EXPECT_EQ(during, old);
  // An archive without members is just its closing zero byte.
  EXPECT_EQ(support::ReadFile(archive), std::string(1, '\0'));
}

TEST_F(CompressFileListTest, ShowsOneMessageForEachRefusalAndReportsTheArchiversReason) {
  const struct {
    int answer;
    // Any answer but 0 is a refusal, negative ones included. 0x10000 has its low 16 bits clear, so
    // it would pass for success if the answer were narrowed to 16 bits.
    size_t messages;
  } cases[] = {{0, 0}, {1, 1}, {-7, 1}, {0x10000, 1}};
  for (const auto& c : cases) {
    ui_.Clear();
    RecordingArchiver archiver(c.answer, "no space left");
    Status status = CompressFileList(testing::RealEnv(), ui_, 1, {"/d/a.txt"}, dir_ / "alll.lzh", archiver.Fn());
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
  // Names that all have to be left out make the call fail, whereas a list that was empty from the
  // start succeeds and gives an empty archive.
  const struct {
    std::string what;
    std::vector<std::string> files;
    bool missingTempFolder;
  } cases[] = {
      {"missing temporary folder", {"/d/a.txt"}, true},
      {"only names with line breaks", {"/d/x\r.txt", "/d/x\n/etc/passwd"}, false},
  };
  const std::string archive = dir_ / "alll.lzh";
  for (const auto& c : cases) {
    support::WriteFile(archive, "old archive");
    // Needed in each round, because the first case leaves TMPDIR pointing at the missing folder.
    UseTempFolder("tmp");
    // Replaces the scoped setting only: tempFolder_ still names tmp, which is the folder searched
    // for leftovers below.
    if (c.missingTempFolder) scoped_.emplace(dir_ / "no such folder");
    RecordingArchiver archiver(0);
    ui_.Clear();
    Status status = CompressFileList(testing::RealEnv(), ui_, 1, c.files, archive, archiver.Fn());
    EXPECT_FALSE(status.ok()) << c.what;
    EXPECT_TRUE(archiver.calls().empty()) << c.what;
    EXPECT_EQ(support::ReadFile(archive), "old archive") << c.what;
    EXPECT_TRUE(EntriesIn(tempFolder_).empty()) << c.what << ": list file left behind";
    ASSERT_EQ(ui_.messages().size(), 1u) << c.what;
    EXPECT_EQ(ui_.messages()[0].text, "圧縮失敗\r\n" + status.reason()) << c.what;
  }
}

TEST_F(CompressFileListTest, NamesWithALineBreakAreLeftOutOfTheListAndHandedBack) {
  RecordingArchiver archiver(0);
  std::vector<SkippedFile> skipped;
  CompressOptions options;
  // Names left out are reported through this pointer, so the vector has to live until the call
  // returns.
  options.skipped = &skipped;
  Status status =
      CompressFileList(testing::RealEnv(), ui_, 1, {"/d/a.txt", "/d/x\n/etc/passwd", "/d/y\r.txt", "/d/b.txt"}, dir_ / "alll.lzh", options,
                       archiver.Fn());
  EXPECT_TRUE(status.ok()) << status.reason();
  // Written as it stands, "/d/x\n/etc/passwd" would become two lines, the second naming a file
  // nobody asked for. The remaining names keep their order.
  EXPECT_EQ(OnlyListFile(archiver).second, "/d/a.txt\r\n/d/b.txt\r\n\r\n");
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[0].path, "/d/x\n/etc/passwd");
  EXPECT_EQ(skipped[1].path, "/d/y\r.txt");
  EXPECT_NE(skipped[0].reason.find("line break"), std::string::npos) << skipped[0].reason;
  EXPECT_TRUE(ui_.messages().empty());
}

TEST_F(CompressFileListTest, ReportsAListFileThatCannotBeRemovedAfterASuccessfulBuild) {
  RecordingArchiver archiver(0);
  // While the archiver runs, a non-empty folder takes the list file's place: unlink must fail.
  archiver.during = [&] {
    for (const auto& name : EntriesIn(tempFolder_)) {
      std::filesystem::remove(tempFolder_ + name);
      // The file inside matters: an empty folder could still be removed by a call that takes files
      // and folders alike.
      support::WriteFile(tempFolder_ + name + "/inside", "x");
    }
  };
  Status status = CompressFileList(testing::RealEnv(), ui_, 1, {"/d/a.txt"}, dir_ / "alll.lzh", archiver.Fn());
  // The archiver answered 0, yet the list file left behind turns the whole call into a failure
  // with its own message.
  EXPECT_FALSE(status.ok());
  EXPECT_NE(status.reason().find("list file"), std::string::npos) << status.reason();
  ASSERT_EQ(ui_.messages().size(), 1u);
  EXPECT_EQ(ui_.messages()[0].text, "圧縮失敗\r\n" + status.reason());
}

}  // namespace
}  // namespace tessaly::lzh
