// ExtractArchive: the target folder named after the archive, the command line, the archives it
// leaves alone and the failures it reports, with an archiver that records what it receives.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "lzh/lzh_bridge.h"
#include "lzh_test_support.h"
#include "platform/env.h"
#include "temp_dir.h"

namespace tessaly::lzh {
namespace {

namespace support = ::tessaly::testing;
using testing::EntriesIn;
using testing::RecordingArchiver;

// Calls ExtractArchive with a recording archiver and checks the folder made beside the archive,
// the command line and the Status. The target is the archive's path without its last extension,
// and it is made before the archiver is called, so it stays when the archiver refuses. A path that
// is missing, is a folder, has no dot or begins its name with one is passed over: the Status is
// ok, and the archiver is not called. Each test makes its files first, as the outcome depends on
// what is on disk.
class ExtractArchiveTest : public ::testing::Test {
 protected:
  support::TempDir dir_;
};

TEST_F(ExtractArchiveTest, MakesTheFolderNamedAfterTheArchiveAndNamesItOnTheCommandLine) {
  struct Case {
    std::string archive;  // below the test's folder
    std::string target;   // below the test's folder
    bool quoted;          // the paths hold a blank
    bool targetExistsAlready;
  };
  // Only the last extension goes: set.2006.lzh gives set.2006/. A target that already exists is
  // used as it is.
  const Case cases[] = {
      {"alll.lzh", "alll/", false, false},
      {"set.2006.lzh", "set.2006/", false, false},
      {"my docs/alll.lzh", "my docs/alll/", true, false},
      {"again/alll.lzh", "again/alll/", false, true},
  };
  for (const auto& c : cases) {
    const std::string archive = dir_ / c.archive;
    const std::string target = dir_ / c.target;
    support::WriteFile(archive, "archive");
    if (c.targetExistsAlready) std::filesystem::create_directories(target);
    RecordingArchiver archiver(0);
    // Stays empty if the archiver is never called, so the check at the end fails in that case too.
    std::optional<bool> targetThere;
    archiver.during = [&] { targetThere = std::filesystem::is_directory(target); };

    Status status = ExtractArchive(testing::RealEnv(), 0xBEEF, archive, archiver.Fn());
    EXPECT_TRUE(status.ok()) << c.archive << ": " << status.reason();
    ASSERT_EQ(archiver.calls().size(), 1u) << c.archive;
    const auto& call = archiver.calls()[0];
    const std::string q = c.quoted ? "\"" : "";
    // Archive and target are quoted one by one, and the target keeps its closing separator inside
    // the quotes: x -c "/t/my docs/alll.lzh" "/t/my docs/alll/" for a test folder /t.
    EXPECT_EQ(call.commandLine, "x -c " + q + archive + q + " " + q + target + q) << c.archive;
    EXPECT_EQ(call.window, 0xBEEFu);
    // The extract call hands over a zeroed buffer of 255 bytes, smaller than the 1024 of the
    // update call.
    EXPECT_EQ(call.outputSize, 255u);
    EXPECT_TRUE(call.outputAllNul);
    EXPECT_EQ(targetThere, true) << c.archive << ": target folder not made before the call";
  }
}

TEST_F(ExtractArchiveTest, LeavesAloneWhatIsNoArchiveWithADot) {
  const struct {
    std::string name;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"alll.lzh", [](const std::string&) {}},  // missing
      {"backup", [](const std::string& p) { support::WriteFile(p, "archive"); }},
      {"folder.lzh", [](const std::string& p) { std::filesystem::create_directories(p); }},
      {".hidden.lzh", [](const std::string& p) { support::WriteFile(p, "archive"); }},
  };
  for (const auto& c : cases) {
    // A folder for each case, so that the listing holds nothing but what make put there.
    support::TempDir folder;
    c.make(folder / c.name);
    // Taken after make and before the call, so any folder or file that ExtractArchive adds shows
    // as a difference.
    const auto before = EntriesIn(folder.path());
    RecordingArchiver archiver(0);
    Status status = ExtractArchive(testing::RealEnv(), 1, folder / c.name, archiver.Fn());
    EXPECT_TRUE(status.ok()) << c.name;
    EXPECT_TRUE(archiver.calls().empty()) << c.name;
    EXPECT_EQ(EntriesIn(folder.path()), before) << c.name << ": something was made";
  }
}

TEST_F(ExtractArchiveTest, ReportsTheArchiversRefusalAndKeepsTheTargetFolder) {
  support::WriteFile(dir_ / "alll.lzh", "archive");
  RecordingArchiver archiver(2, "bad header");
  Status status = ExtractArchive(testing::RealEnv(), 1, dir_ / "alll.lzh", archiver.Fn());
  EXPECT_FALSE(status.ok());
  EXPECT_NE(status.reason().find("bad header"), std::string::npos) << status.reason();
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "alll"));
}

TEST_F(ExtractArchiveTest, ReportsATargetFolderThatCannotBeMade) {
  support::WriteFile(dir_ / "alll.lzh", "archive");
  // A plain file already holds the name alll, so no folder can be made there and the call must end
  // before it reaches the archiver.
  support::WriteFile(dir_ / "alll", "a file where the folder should go");
  RecordingArchiver archiver(0);
  Status status = ExtractArchive(testing::RealEnv(), 1, dir_ / "alll.lzh", archiver.Fn());
  EXPECT_FALSE(status.ok());
  EXPECT_NE(status.reason().find("alll"), std::string::npos) << status.reason();
  EXPECT_TRUE(archiver.calls().empty());
}

}  // namespace
}  // namespace tessaly::lzh
