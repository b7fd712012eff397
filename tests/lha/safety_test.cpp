// Hostile and damaged archives: nothing lands outside the target, nothing half-written stays.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "lha_test_util.h"
#include "temp_dir.h"

namespace tessaly::lha {
namespace {

namespace fs = std::filesystem;
using tessaly::testing::ReadFile;
using tessaly::testing::TempDir;
using tessaly::testing::WriteFile;
using namespace tessaly::lha::testing;

// Builds small archives in memory, runs the extractor on them and checks its exit code together
// with what lies on disk afterwards. Hand-made members go through ExtractMembers, which puts the
// archive at box/a.lzh and the target at box/out inside a TempDir, so a member that climbs one or
// two levels lands where the test can look for it. Tests that need something in the target
// beforehand create it before that call. The last test works on stored archives instead and
// damages them byte by byte. kSep is the 0xFF byte that parts the folder names in a level-2
// member.
const std::string kSep(1, '\xFF');

// Builds an archive from member blobs and extracts it into <dir>/box/out/.
RunResult ExtractMembers(const TempDir& dir, const std::vector<std::string>& members, bool endMark = true) {
  std::string archive;
  for (const std::string& m : members) archive += m;
  // A zero byte where the next header would start ends an archive. The case with data cut short
  // goes without it, since the extra byte would otherwise be taken as part of the missing data.
  if (endMark) archive += '\0';
  WriteFile(dir / "box/a.lzh", archive);
  // Succeeds when the folder is already there, so a test may fill box/out first.
  fs::create_directories(dir / "box/out");
  return Extract(dir / "box/a.lzh", dir / "box/out/");
}

TEST(LhaSafety, RefusesMembersThatWouldLandOutsideAndExtractsTheRest) {
  // From box/out one step up is box and two are the TempDir: "a/../../escape.txt" enters a,
  // returns to out and ends at box/escape.txt. Mode 0120777 marks a symbolic link, whose name and
  // target stand on either side of the bar.
  const struct {
    const char* what;
    std::string member;
  } cases[] = {
      {"level-0 dot-dot", Level0Member("..\\escape.txt", "x")},
      {"level-0 absolute", Level0Member("/tmp/escape.txt", "x")},
      {"level-0 drive letter", Level0Member("C:\\escape.txt", "x")},
      {"level-2 dot-dot folder", Level2Member(".." + kSep + "escape.txt", "x")},
      {"level-2 deep dot-dot", Level2Member("a" + kSep + ".." + kSep + ".." + kSep + "escape.txt", "x")},
      {"level-2 slashes inside a component", Level2Member("a/../../escape.txt", "x")},
      {"link out", Level2Member("link|../..", "", 0120777)},
      {"absolute link", Level2Member("link|/etc", "", 0120777)},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The refused member comes first, so good.txt can only appear if extraction goes on after a
    // refusal.
    const RunResult r = ExtractMembers(dir, {c.member, Level2Member("good.txt", "fine")});
    EXPECT_NE(r.rc, 0) << c.what;
    EXPECT_FALSE(r.output.empty()) << c.what;
    EXPECT_EQ(ReadFile(dir / "box/out/good.txt"), "fine") << c.what;
    EXPECT_FALSE(fs::exists(dir / "box/escape.txt")) << c.what;
    EXPECT_FALSE(fs::exists(dir / "escape.txt")) << c.what;
    // symlink_status looks at the link itself, while a plain exists would follow it and answer for
    // its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "box/out/link"))) << c.what;
  }
}

TEST(LhaSafety, NeverWritesThroughALinkInTheTarget) {
  TempDir dir;
  fs::create_directories(dir / "elsewhere");
  fs::create_directories(dir / "box/out");
  // The link stands where the member's folder should be: followed, box/out/sub/planted.txt would
  // be written as elsewhere/planted.txt.
  fs::create_directory_symlink(dir / "elsewhere", dir / "box/out/sub");
  const RunResult r = ExtractMembers(dir, {Level2Member("sub" + kSep + "planted.txt", "x")});
  EXPECT_NE(r.rc, 0);
  EXPECT_NE(r.output.find("symbolic link"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(dir / "elsewhere/planted.txt"));
}

TEST(LhaSafety, ALinkThatStaysInsideIsMade) {
  TempDir dir;
  // The link's target counts from the link's own folder, so t.txt means d/t.txt, which the first
  // member has already made.
  const RunResult r = ExtractMembers(dir, {Level2Member("d" + kSep + "t.txt", "t"), Level2Member("d" + kSep + "ln|t.txt", "", 0120777)});
  ASSERT_EQ(r.rc, 0) << r.output;
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "box/out/d/ln")));
  EXPECT_EQ(ReadFile(dir / "box/out/d/ln"), "t");
}

TEST(LhaSafety, AFileMemberReplacesALinkInsteadOfWritingThroughIt) {
  TempDir dir;
  WriteFile(dir / "victim.txt", "precious");
  fs::create_directories(dir / "box/out");
  // Here the link is the last part of the path and is replaced, unlike a link in a folder's place,
  // which makes the member fail.
  fs::create_symlink(dir / "victim.txt", dir / "box/out/f.txt");
  ASSERT_EQ(ExtractMembers(dir, {Level2Member("f.txt", "new")}).rc, 0);
  EXPECT_EQ(ReadFile(dir / "victim.txt"), "precious");
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dir / "box/out/f.txt")));
  EXPECT_EQ(ReadFile(dir / "box/out/f.txt"), "new");
}

TEST(LhaSafety, DamagedMembersLeaveNoFileAndKeepWhatWasThere) {
  const std::string good = Level2Member("good.txt", "fine");
  // The third argument goes in as the CRC, so the data is whole and only the check fails.
  std::string badCrc = Level0Member("bad.txt", "payload", 0x1234);
  std::string truncated = Level2Member("bad.txt", std::string(1000, 'z'));
  // The data stands at the end of the member, so the header still promises 1000 bytes while ten of
  // them are gone.
  truncated.resize(truncated.size() - 10);
  std::string flipped = Level2Member("bad.txt", "payload");
  // The second last byte is the 'a' of "payload": 0x61 becomes 0x21, giving "paylo!d" at the same
  // length, so only the CRC can tell.
  flipped[flipped.size() - 2] ^= 0x40;  // data differs from its CRC
  // The garbage header is given with its length because its second byte is zero, where a plain C
  // string would end.
  const struct {
    const char* what;
    std::vector<std::string> members;
    bool endMark;
  } cases[] = {
      {"CRC mismatch", {good, badCrc}, true},
      {"flipped data byte", {good, flipped}, true},
      {"data cut short", {good, truncated}, false},
      {"garbage header", {good, std::string("\x30\x00-zz9-garbage garbage", 23)}, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The old file must outlive a failed member of the same name, so the new data may take its
    // place only once it has been checked.
    WriteFile(dir / "box/out/bad.txt", "old content");
    const RunResult r = ExtractMembers(dir, c.members, c.endMark);
    EXPECT_NE(r.rc, 0) << c.what;
    EXPECT_EQ(ReadFile(dir / "box/out/good.txt"), "fine") << c.what;
    EXPECT_EQ(ReadFile(dir / "box/out/bad.txt"), "old content") << c.what;
    EXPECT_EQ(TreeOf(dir / "box/out").size(), 2u) << c.what;  // no temporary file left behind
  }
}

TEST(LhaSafety, HugeSizesInHeadersAreNotTrusted) {
  TempDir dir;
  // The original size is the 32-bit field at offsets 11 to 14 of the header. The packed size at 7
  // to 10 is left as it was.
  std::string member = Level2Member("big.bin", "tiny");
  // Claim 4 GiB - 1 of original data for four stored bytes: the stored sizes disagree.
  for (int i = 11; i < 15; ++i) member[i] = '\xFF';
  const RunResult r = ExtractMembers(dir, {member});
  EXPECT_NE(r.rc, 0);
  EXPECT_FALSE(fs::exists(dir / "box/out/big.bin"));
}

TEST(LhaSafety, ReadOnlyFileInTheTargetIsOverwritten) {
  TempDir dir;
  WriteFile(dir / "box/out/r.txt", "old");
  // Opening a 0444 file for writing fails for an ordinary user, so extraction has to get past the
  // old file's mode.
  chmod((dir / "box/out/r.txt").c_str(), 0444);
  ASSERT_EQ(ExtractMembers(dir, {Level2Member("r.txt", "new", 0100444)}).rc, 0);
  EXPECT_EQ(ReadFile(dir / "box/out/r.txt"), "new");
}

TEST(LhaSafety, EveryCutAndFlippedByteOfSmallArchivesIsHandled) {
  // A cheap, deterministic sweep beside the fuzz target: each variant must extract or fail
  // cleanly, leaving nothing outside the target and no temporary file inside it.
  for (const char* name : {"level1_sjis.lzh", "level2_sjis.lzh"}) {
    const std::string original = ReadFile(std::string(TESSALY_LHA_FIXTURES) + "/" + name);
    // Without this stop the loops below would damage the text "<missing>" instead of an archive.
    ASSERT_NE(original, "<missing>");
    std::vector<std::string> variants;
    // Cuts run from the empty file to one byte short of the whole. With three flips for each byte,
    // an archive of 100 bytes gives 100 + 300 = 400 variants.
    for (std::size_t cut = 0; cut < original.size(); ++cut) variants.push_back(original.substr(0, cut));
    for (std::size_t at = 0; at < original.size(); ++at) {
      for (unsigned char x : {0x01, 0x80, 0xFF}) {
        std::string v = original;
        v[at] = static_cast<char>(v[at] ^ x);
        variants.push_back(v);
      }
    }
    for (const std::string& v : variants) {
      TempDir dir;
      WriteFile(dir / "box/a.lzh", v);
      fs::create_directories(dir / "box/out");
      // The result is not looked at, since a variant may either extract or fail; only the traces
      // on disk count.
      Extract(dir / "box/a.lzh", dir / "box/out/");
      std::size_t entries = 0;
      for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "box")) ++entries;
      EXPECT_EQ(entries, 2u) << name;  // a.lzh and out/
      for (const auto& e : fs::recursive_directory_iterator(dir / "box/out")) {
        EXPECT_EQ(e.path().filename().string().find(".tessaly-"), std::string::npos) << name;
      }
    }
  }
}

}  // namespace
}  // namespace tessaly::lha
