// Hostile and damaged archives: nothing lands outside the target, nothing half-written stays.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "archiver/crc16.h"
#include "archiver/header.h"
#include "archiver_test_util.h"
#include "temp_dir.h"

namespace tessaly::archiver {
namespace {

namespace fs = std::filesystem;
using tessaly::testing::ReadFile;
using tessaly::testing::SetModifiedTime;
using tessaly::testing::TempDir;
using tessaly::testing::WriteFile;
using namespace tessaly::archiver::testing;

// Extracts archives that are mostly hostile, cut or altered, then checks the return code, the
// target folder and the places around it. ExtractMembers is the usual route: it joins member blobs
// into box/a.lzh and extracts into box/out/, so a name that climbs one folder would land in box/
// and one that climbs two in the temporary folder, where a test can look. Names of level-2 members
// are joined with kSep, the byte 0xFF. NumbersMember and Reseal let a test damage a member taken
// from a fixture, while Names and Snapshot record folders for comparison before and after.
const std::string kSep(1, '\xFF');

// Builds an archive from member blobs and extracts it into <dir>/box/out/.
RunResult ExtractMembers(const TempDir& dir, const std::vector<std::string>& members, bool endMark = true) {
  std::string archive;
  for (const std::string& m : members) archive += m;
  // Tests that cut the last member short pass false, because this zero would otherwise follow the
  // cut data and count as one more byte of it.
  if (endMark) archive += '\0';
  WriteFile(dir / "box/a.lzh", archive);
  // Does nothing if the folder exists, so a test can plant files or links in box/out before
  // calling this.
  fs::create_directories(dir / "box/out");
  return Extract(dir / "box/a.lzh", dir / "box/out/");
}

TEST(LhaSafety, RefusesMembersThatWouldLandOutsideAndExtractsTheRest) {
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
      {"link to its own folder", Level2Member("link|.", "", 0120777)},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The good member comes second, so finding good.txt proves that extraction went on after the
    // refusal.
    const RunResult r = ExtractMembers(dir, {c.member, Level2Member("good.txt", "fine")});
    EXPECT_NE(r.rc, 0) << c.what;
    EXPECT_FALSE(r.output.empty()) << c.what;
    EXPECT_EQ(ReadFile(dir / "box/out/good.txt"), "fine") << c.what;
    EXPECT_FALSE(fs::exists(dir / "box/escape.txt")) << c.what;
    EXPECT_FALSE(fs::exists(dir / "escape.txt")) << c.what;
    // symlink_status looks at the link itself. A plain exists would follow it and report a
    // dangling link as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "box/out/link"))) << c.what;
  }
}

TEST(LhaSafety, NeverWritesThroughALinkInTheTarget) {
  TempDir dir;
  fs::create_directories(dir / "elsewhere");
  fs::create_directories(dir / "box/out");
  // The link stands before extraction starts, so the name sub/planted.txt is harmless by itself
  // and leads outside only through what is on disk.
  fs::create_directory_symlink(dir / "elsewhere", dir / "box/out/sub");
  const RunResult r = ExtractMembers(dir, {Level2Member("sub" + kSep + "planted.txt", "x")});
  EXPECT_NE(r.rc, 0);
  EXPECT_NE(r.output.find("symbolic link"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(dir / "elsewhere/planted.txt"));
}

TEST(LhaSafety, LinkMembersAreRefusedByNameAndTheRestIsExtracted) {
  // Our own archives never hold links; one from elsewhere could point anywhere, or at a folder
  // that a later member walks through.
  for (const char* link : {"ln|t.txt", "here|.", "up|here/..", "abs|/etc"}) {
    TempDir dir;
    // The file comes first, so folder d and the target of ln|t.txt both exist when the link member
    // is reached. That link stays inside the folder and is still refused: the refusal does not
    // depend on where a link points.
    const RunResult r = ExtractMembers(dir, {Level2Member("d" + kSep + "t.txt", "t"), Level2Member("d" + kSep + link, "", 0120777)});
    EXPECT_NE(r.rc, 0) << link;
    // The part before the bar is the link's name and the rest its target: "up|here/.." gives "up",
    // and the message must contain "d/up: symbolic link refused".
    const std::string name = std::string(link).substr(0, std::string(link).find('|'));
    EXPECT_NE(r.output.find("d/" + name + ": symbolic link refused"), std::string::npos) << r.output;
    EXPECT_EQ(ReadFile(dir / "box/out/d/t.txt"), "t") << link;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / ("box/out/d/" + name)))) << link;
  }
}

// The names directly in `folder`, sorted.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // A directory iterator gives names in no fixed order, so they are sorted to make two listings
  // comparable.
  std::sort(names.begin(), names.end());
  return names;
}

// The mode and time of `path` and the names inside it, to compare before and after.
std::string Snapshot(const std::string& path) {
  struct stat st {};
  // lstat describes a link itself instead of what it points to. Returning here also keeps Names
  // from throwing on a folder that does not exist.
  if (lstat(path.c_str(), &st) != 0) return "missing";
  std::string s = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtime);
  for (const std::string& n : Names(path)) s += " " + n;
  return s;
}

TEST(LhaSafety, LinksAlreadyOnDiskNeverLeadOutside) {
  // out/a -> "." and out/b -> "a/.." make out/b the target's parent folder, box/. Members that
  // walk through b must change nothing there, neither when the links came from an earlier
  // archive nor when they stood in the target before; nor through a link that points outside.
  const std::vector<std::string> throughB = {
      Level2Folder("b" + kSep + "x", 040777, 2000000000), Level2Member("b" + kSep + "x" + kSep + "f.txt", "f"),
      Level2Member("b" + kSep + "g.txt", "g"), Level2Folder("b", 040777, 2000000000),
      Level2Folder("c", 040777, 2000000000), Level2Member("c" + kSep + "h.txt", "h")};
  const struct {
    const char* what;
    bool byArchive;
  } cases[] = {{"links from an earlier archive", true}, {"links planted on disk", false}};
  for (const auto& c : cases) {
    TempDir dir;
    fs::create_directories(dir / "box/out");
    fs::create_directories(dir / "box/x");
    fs::create_directories(dir / "outside");
    chmod((dir / "box/x").c_str(), 0700);
    // The mode 0700 and this old time differ from the 0777 and 2000000000 carried by the folder
    // members, so applying either one to box/x through the link b would change its snapshot.
    SetModifiedTime(dir / "box/x", 1000000000);
    SetModifiedTime(dir / "outside", 1000000000);
    fs::create_directory_symlink(dir / "outside", dir / "box/out/c");
    if (c.byArchive) {
      // The result is ignored because link members are refused, which makes this call fail. What
      // matters is what the second extraction does afterwards.
      ExtractMembers(dir, {Level2Member("a|.", "", 0120777), Level2Member("b|a/..", "", 0120777)});
    } else {
      fs::create_directory_symlink(".", dir / "box/out/a");
      fs::create_directory_symlink("a/..", dir / "box/out/b");
    }
    // Taken once the links are in place and just before the extraction under test, so the setup
    // itself cannot count as a change.
    const std::string before = Snapshot(dir / "box/x") + "|" + Snapshot(dir / "outside");
    const RunResult r = ExtractMembers(dir, throughB);
    // The link c to the outside folder is on disk in both cases, so its members must fail even
    // where a and b were refused and b can become an ordinary folder.
    EXPECT_NE(r.rc, 0) << c.what;
    EXPECT_EQ(Snapshot(dir / "box/x") + "|" + Snapshot(dir / "outside"), before) << c.what;
    EXPECT_FALSE(fs::exists(dir / "box/g.txt")) << c.what;
    EXPECT_EQ(Names(dir / "box"), (std::vector<std::string>{"a.lzh", "out", "x"})) << c.what;
  }
}

TEST(LhaSafety, FoldersThatStoodThereKeepTheirModeAndTime) {
  TempDir dir;
  fs::create_directories(dir / "box/out/kept");
  chmod((dir / "box/out/kept").c_str(), 0750);
  SetModifiedTime(dir / "box/out/kept", 1000000000);
  // Both folder members carry the time 2000000000, but kept already exists with mode 0750 and an
  // older time. Only new may take its values from the archive.
  ASSERT_EQ(ExtractMembers(dir, {Level2Folder("kept", 040777, 2000000000), Level2Folder("new", 040751, 2000000000)}).rc, 0);
  struct stat kept {}, made {};
  stat((dir / "box/out/kept").c_str(), &kept);
  stat((dir / "box/out/new").c_str(), &made);
  EXPECT_EQ(kept.st_mode & 07777, 0750u);
  EXPECT_EQ(kept.st_mtime, 1000000000);
  // 0751 holds none of the bits in 022, so the expected mode is 0751 itself. This assumes a umask
  // that takes no more than 022; 077 would leave 0700.
  EXPECT_EQ(made.st_mode & 07777, 0751u & ~022u);
  EXPECT_EQ(made.st_mtime, 2000000000);
}

TEST(LhaSafety, StoredModesLoseWhatTheUmaskTakesAway) {
  // Built from real files by our own archiver, then extracted under each mask.
  TempDir dir;
  const struct {
    const char* name;
    mode_t mode;
    bool folder;
  } sources[] = {{"open.sh", 0777, false}, {"setid", 06755, false}, {"private", 0600, false},
                 {"shared", 0777, true},   {"readonly", 0444, false}};
  std::vector<std::string> list;
  for (const auto& f : sources) {
    const std::string path = dir / "src/" + f.name;
    if (f.folder) fs::create_directories(path);
    else WriteFile(path, f.name);
    // chmod sets the exact mode, which creating the file would not do because the umask applies
    // there.
    chmod(path.c_str(), f.mode);
    list.push_back(path);
  }
  WriteListFile(dir / "list", list);
  ASSERT_EQ(Update(dir / "a.lzh", dir / "list").rc, 0);
  for (mode_t mask : {022, 077, 002}) {
    // The mask is printed in decimal, so 022, 077 and 002 give the separate targets out18/, out63/
    // and out2/.
    const std::string out = dir / ("out" + std::to_string(mask)) + "/";
    fs::create_directories(out);
    // The umask belongs to the whole process. It is put back right after the extraction, before an
    // assertion can leave the test with the mask still changed.
    const mode_t old = umask(mask);
    const RunResult r = Extract(dir / "a.lzh", out);
    umask(old);
    ASSERT_EQ(r.rc, 0) << r.output;
    for (const auto& f : sources) {
      struct stat st {};
      ASSERT_EQ(stat((out + dir.path() + "/src/" + f.name).c_str(), &st), 0) << f.name;
      // The set-id bits go first, then those in the mask: setid with 06755 becomes 0755 under 022
      // and 0700 under 077, and readonly with 0444 becomes 0400 under 077. A folder keeps its
      // owner's three bits whatever the mask.
      const mode_t expected = (f.mode & 0777 & ~mask) | (f.folder ? 0700 : 0);
      EXPECT_EQ(st.st_mode & 07777, expected) << f.name << " under umask " << std::oct << mask;
    }
  }
}

TEST(LhaSafety, AFileMemberReplacesALinkInsteadOfWritingThroughIt) {
  TempDir dir;
  WriteFile(dir / "victim.txt", "precious");
  fs::create_directories(dir / "box/out");
  // Opening f.txt for writing would follow this link and overwrite victim.txt, so the extractor
  // has to replace the link itself.
  fs::create_symlink(dir / "victim.txt", dir / "box/out/f.txt");
  ASSERT_EQ(ExtractMembers(dir, {Level2Member("f.txt", "new")}).rc, 0);
  EXPECT_EQ(ReadFile(dir / "victim.txt"), "precious");
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dir / "box/out/f.txt")));
  EXPECT_EQ(ReadFile(dir / "box/out/f.txt"), "new");
}

TEST(LhaSafety, DamagedMembersLeaveNoFileAndKeepWhatWasThere) {
  const std::string good = Level2Member("good.txt", "fine");
  // The third argument is stored as the CRC in place of the real one, while the data stays whole.
  std::string badCrc = Level0Member("bad.txt", "payload", 0x1234);
  std::string truncated = Level2Member("bad.txt", std::string(1000, 'z'));
  // The header still promises 1000 bytes but 990 remain. This case is extracted without an end
  // mark, so the archive stops inside the data.
  truncated.resize(truncated.size() - 10);
  std::string flipped = Level2Member("bad.txt", "payload");
  // The second byte from the end is the last "a" of "payload". 0x61 with bit 0x40 flipped is 0x21,
  // so the data reads "paylo!d".
  flipped[flipped.size() - 2] ^= 0x40;  // data differs from its CRC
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
    // The old bad.txt must outlive the failed member of that name, which rules out writing to the
    // final name before the data has been checked.
    WriteFile(dir / "box/out/bad.txt", "old content");
    const RunResult r = ExtractMembers(dir, c.members, c.endMark);
    EXPECT_NE(r.rc, 0) << c.what;
    EXPECT_EQ(ReadFile(dir / "box/out/good.txt"), "fine") << c.what;
    EXPECT_EQ(ReadFile(dir / "box/out/bad.txt"), "old content") << c.what;
    EXPECT_EQ(TreeOf(dir / "box/out").size(), 2u) << c.what;  // no temporary file left behind
  }
}

// The member (header and data) of docs/numbers.txt in a fixture; its data starts at *dataAt.
std::string NumbersMember(const std::string& fixture, std::size_t* dataAt) {
  for (const ArchiveMember& m : MembersOf(std::string(TESSALY_LHA_FIXTURES) + "/" + fixture)) {
    // The member is found by its original size. The numbers 1 to 5000, each with a newline, take
    // 9*2 + 90*3 + 900*4 + 4001*5 = 23893 bytes.
    if (m.header.originalSize == 23893) {
      *dataAt = m.dataAt;
      return m.bytes;
    }
  }
  // An empty string means that no member had this size. *dataAt is then left as it was, so a
  // caller must test the result before using the offset.
  return std::string();
}

// Mends the header's check after a change: the byte sum of levels 0 and 1, the header CRC that
// jlha's library puts first in a level-3 header.
void Reseal(std::string& member, std::size_t headerSize) {
  const int level = static_cast<std::uint8_t>(member[20]);
  if (level <= 1) {
    unsigned sum = 0;
    // Byte 0 holds the header size without the first two bytes, so the sum runs from byte 2 to
    // byte size + 1: a value of 32 covers bytes 2 to 33. The casts keep bytes above 0x7F from
    // being added as negative numbers.
    for (std::size_t i = 2; i < static_cast<std::uint8_t>(member[0]) + 2u; ++i) sum += static_cast<std::uint8_t>(member[i]);
    member[1] = static_cast<char>(sum & 0xFF);
  } else {
    // The CRC is computed over the header with its own field at zero, so the old value has to be
    // cleared first. These offsets fit level 3 with the CRC as its first extension, not level 2.
    member[33] = member[34] = '\0';
    const std::uint16_t crc = UpdateCrc16(0, reinterpret_cast<const std::uint8_t*>(member.data()), headerSize);
    // Stored low byte first: a CRC of 0x1234 becomes 0x34, then 0x12.
    member[33] = static_cast<char>(crc & 0xFF);
    member[34] = static_cast<char>(crc >> 8);
  }
}

TEST(LhaSafety, DamagedMembersOfTheOlderMethodsLeaveNoFile) {
  const std::string good = Level2Member("good.txt", "fine");
  for (const char* fixture : {"lh1_level0.lzh", "lh4_level1.lzh", "lzs_level0.lzh", "lz5_level0.lzh",
                              "lz4_level1.lzh", "level3_lh5.lzh"}) {
    std::size_t dataAt = 0;
    const std::string member = NumbersMember(fixture, &dataAt);
    ASSERT_FALSE(member.empty()) << fixture;
    // Keeps the header and half of the packed data: with data at 60 in a member of 10060 bytes,
    // 5060 remain.
    std::string cut = member.substr(0, dataAt + (member.size() - dataAt) / 2);
    std::string flipped = member;
    // Starting at dataAt leaves the header and its check intact, so the failure has to come from
    // the data, at decoding or at the CRC.
    for (std::size_t at = dataAt; at < flipped.size(); at += 97) flipped[at] = static_cast<char>(flipped[at] ^ 0xA5);
    std::string longer = member;  // claims 64 times the original size
    // Bytes 11 to 14 hold the original size, low byte first. They now read 0x00175400, or
    // 1,528,832 bytes, against the 23,893 that the data decodes to.
    for (int i = 0; i < 4; ++i) longer[11 + i] = "\x00\x54\x17\x00"[i];
    // Without a matching header check the member could be refused for its header, and the decoder
    // would not be put to the test with the false size.
    Reseal(longer, dataAt);
    const struct {
      const char* what;
      const std::string& member;
      bool endMark;
    } cases[] = {{"cut short", cut, false}, {"flipped bytes", flipped, true}, {"claims a longer size", longer, true}};
    for (const auto& c : cases) {
      TempDir dir;
      const RunResult r = ExtractMembers(dir, {good, c.member}, c.endMark);
      EXPECT_NE(r.rc, 0) << fixture << " " << c.what;
      EXPECT_EQ(ReadFile(dir / "box/out/good.txt"), "fine") << fixture << " " << c.what;
      EXPECT_EQ(TreeOf(dir / "box/out").size(), 1u) << fixture << " " << c.what << ": " << r.output;
    }
  }
}

TEST(LhaSafety, NamesTooLongForAWholePartFileNameAreStillExtracted) {
  // The part file beside a member takes only the start of a name this long.
  for (std::size_t length : {234u, 240u, 255u}) {
    TempDir dir;
    // 255 bytes is the usual limit for one file name on Linux, so anything added to the longest
    // name here would make it too long to create.
    const std::string name(length, 'n');
    const RunResult r = ExtractMembers(dir, {Level2Member("d" + kSep + name, "long")});
    EXPECT_EQ(r.rc, 0) << length << ": " << r.output;
    EXPECT_EQ(ReadFile(dir / ("box/out/d/" + name)), "long") << length;
    EXPECT_EQ(TreeOf(dir / "box/out").size(), 1u) << length << ": a part file stayed";
  }
}

TEST(LhaSafety, HugeSizesInHeadersAreNotTrusted) {
  TempDir dir;
  // The original size lies in bytes 11 to 14, so the claim becomes 4294967295 bytes, while the
  // packed size in bytes 7 to 10 still says 4.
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
  // An ordinary user cannot open a file of mode 0444 for writing, so extraction must replace the
  // file instead of writing into it.
  chmod((dir / "box/out/r.txt").c_str(), 0444);
  ASSERT_EQ(ExtractMembers(dir, {Level2Member("r.txt", "new", 0100444)}).rc, 0);
  EXPECT_EQ(ReadFile(dir / "box/out/r.txt"), "new");
}

TEST(LhaSafety, EveryCutAndFlippedByteOfSmallArchivesIsHandled) {
  // A cheap, deterministic sweep beside the fuzz target: each variant must extract or fail
  // cleanly, leaving nothing outside the target and no temporary file inside it.
  for (const char* name : {"level1_sjis.lzh", "level2_sjis.lzh"}) {
    const std::string original = ReadFile(std::string(TESSALY_LHA_FIXTURES) + "/" + name);
    ASSERT_NE(original, "<missing>");
    std::vector<std::string> variants;
    // Cuts run from the empty file to one byte short of the whole. With the three flips for each
    // byte below, a fixture of n bytes gives 4n variants.
    for (std::size_t cut = 0; cut < original.size(); ++cut) variants.push_back(original.substr(0, cut));
    for (std::size_t at = 0; at < original.size(); ++at) {
      // The masks flip the lowest bit, the highest bit and all eight bits. None is zero, so each
      // variant differs from the original.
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
      // The return code is not checked, since some variants may still extract. The checks below
      // hold for success and failure alike.
      Extract(dir / "box/a.lzh", dir / "box/out/");
      std::size_t entries = 0;
      for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "box")) ++entries;
      EXPECT_EQ(entries, 2u) << name;  // a.lzh and out/
      for (const auto& e : fs::recursive_directory_iterator(dir / "box/out")) {
        // Part files carry ".tessaly-" in their names, so one left behind is found at whatever
        // depth it was made.
        EXPECT_EQ(e.path().filename().string().find(".tessaly-"), std::string::npos) << name;
      }
    }
  }
}

}  // namespace
}  // namespace tessaly::archiver
