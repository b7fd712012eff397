// Building and extracting through Unlha, as the bridge calls it, over a table of files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "archiver/archive.h"
#include "archiver/unlha.h"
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

// Packs files through Update, unpacks them through Extract or lists them through ListArchive, and
// compares the result with what went in. Cases is the shared table: MakeSources writes it to disk
// and returns the paths in table order, so one index serves for both. The remaining tests build
// small trees of their own for the update rules, the switches, parallel calls and error output.
// Wherever Update is called, the sources and the list file must be on disk first, because the list
// is how the paths reach it.
struct SourceFile {
  std::string relative;
  std::string content;
  // Rows that name no mode get 0644. MakeSources sets it with chmod, so the umask of the run does
  // not alter the sources.
  mode_t mode = 0644;
};

// The table is rebuilt on each call, and the round-trip test compares extracted bytes with a
// second call, so SampleText and Noise must give the same bytes for the same arguments. The three
// 64k rows sit one byte below, on and above 65536.
std::vector<SourceFile> Cases() {
  return {
      {"empty", ""},
      {"one.byte", "x"},
      {"64k-1.txt", SampleText(65535)},
      {"64k.txt", SampleText(65536)},
      {"64k+1.txt", SampleText(65537)},
      {"noise.bin", Noise(300000, 1)},
      {"several.mib", SampleText(5 << 20)},
      {"d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/deep.txt", "deep"},
      {"my docs/a, b.txt", "blank and comma"},
      {"資料/表計算 ソフト.txt", "日本語"},
      {"readonly.txt", "locked", 0444},
      {"script.sh", "#!/bin/sh\n", 0755},
  };
}

// Writes the cases below `root` with distinct times and returns their absolute paths.
std::vector<std::string> MakeSources(const std::string& root) {
  std::vector<std::string> paths;
  std::int64_t t = 1500000000;
  for (const SourceFile& f : Cases()) {
    const std::string path = root + "/" + f.relative;
    WriteFile(path, f.content);
    // Mode and time come after the content: a file already at 0444 would refuse the write for an
    // ordinary user, and writing later would reset the time.
    chmod(path.c_str(), f.mode);
    // The first file gets 1500003601, the next 1500007202. Steps of an hour and a second make
    // times differ between files and alternate between odd and even seconds, so a swapped or
    // rounded time shows.
    SetModifiedTime(path, t += 3601);
    paths.push_back(path);
  }
  return paths;
}

TEST(LhaRoundTrip, ExtractsEveryCaseToIdenticalBytesTimesAndModes) {
  TempDir dir;
  const std::vector<std::string> sources = MakeSources(dir / "src");
  WriteListFile(dir / "list", sources);
  const RunResult built = Update(dir / "a.lzh", dir / "list");
  ASSERT_EQ(built.rc, 0) << built.output;
  fs::create_directory(dir / "out");
  const RunResult extracted = Extract(dir / "a.lzh", dir / "out/");
  ASSERT_EQ(extracted.rc, 0) << extracted.output;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    // The division binds before the plus, so the absolute source path is appended to the target as
    // text: /t/out plus /t/src/empty gives /t/out/t/src/empty.
    const std::string copy = dir / "out" + sources[i];  // stored names are relative to "/"
    EXPECT_EQ(ReadFile(copy), Cases()[i].content) << sources[i];
    EXPECT_EQ(MTime(copy), MTime(sources[i])) << sources[i];
    struct stat st{};
    stat(copy.c_str(), &st);
    // The mask drops the file type bits. Extraction applies the umask, so the expected modes hold
    // under 022; under 077 a 0644 file would come back as 0600.
    EXPECT_EQ(st.st_mode & 0777, Cases()[i].mode) << sources[i];
  }
  // Nothing but the members landed in the target: no temporary files left behind.
  EXPECT_EQ(TreeOf(dir / "out").size(), sources.size());
}

TEST(LhaRoundTrip, MultiThreadedBuildIsByteIdenticalToSingleThreaded) {
  TempDir dir;
  WriteListFile(dir / "list", MakeSources(dir / "src"));
  // Both builds read the same list and the same untouched sources, so a difference in the bytes
  // can come only from the switch.
  ASSERT_EQ(Update(dir / "one.lzh", dir / "list", " -jp0").rc, 0);
  ASSERT_EQ(Update(dir / "all.lzh", dir / "list").rc, 0);
  EXPECT_EQ(ReadFile(dir / "one.lzh"), ReadFile(dir / "all.lzh"));
}

TEST(LhaRoundTrip, CompressesWhatShrinksAndStoresTheRest) {
  TempDir dir;
  const std::vector<std::string> sources = MakeSources(dir / "src");
  WriteListFile(dir / "list", sources);
  ASSERT_EQ(Update(dir / "a.lzh", dir / "list").rc, 0);
  std::vector<MemberInfo> members;
  ASSERT_TRUE(ListArchive(RealEnv(), dir / "a.lzh", &members).ok());
  ASSERT_EQ(members.size(), sources.size());
  for (const MemberInfo& m : members) {
    // Names are matched by their ending because members are stored with their whole path. These
    // three are expected to be stored as they are; the other rows may use either form, as long as
    // they do not grow.
    if (m.name.ends_with("noise.bin") || m.name.ends_with("empty") || m.name.ends_with("one.byte")) {
      EXPECT_EQ(m.method, "-lh0-") << m.name;
    } else if (m.name.ends_with("several.mib")) {
      EXPECT_LT(m.packedSize, m.originalSize) << m.name;
    }
    EXPECT_LE(m.packedSize, m.originalSize) << m.name;
  }
}

TEST(LhaUpdate, KeepsOtherMembersAndReplacesOnlyNewerFiles) {
  TempDir dir;
  WriteFile(dir / "src/a.txt", "a1");
  WriteFile(dir / "src/b.txt", "b1");
  SetModifiedTime(dir / "src/a.txt", 1600000000);
  SetModifiedTime(dir / "src/b.txt", 1600000000);
  WriteListFile(dir / "list", {dir / "src/a.txt", dir / "src/b.txt"});
  ASSERT_EQ(Update(dir / "a.lzh", dir / "list").rc, 0);

  WriteFile(dir / "src/a.txt", "a2 newer");
  SetModifiedTime(dir / "src/a.txt", 1600000100);
  // The new text differs in length as well as content, so if the time were ignored, b.txt would
  // come out as "b2 same time" below.
  WriteFile(dir / "src/b.txt", "b2 same time");  // not newer: the member stays as it was
  SetModifiedTime(dir / "src/b.txt", 1600000000);
  WriteFile(dir / "src/c.txt", "c1");
  // The list starts with c.txt, yet the members are expected as a, b, c: the order of the list
  // does not decide the order in the archive.
  WriteListFile(dir / "list", {dir / "src/c.txt", dir / "src/a.txt", dir / "src/b.txt"});
  ASSERT_EQ(Update(dir / "a.lzh", dir / "list").rc, 0);

  std::vector<MemberInfo> members;
  ASSERT_TRUE(ListArchive(RealEnv(), dir / "a.lzh", &members).ok());
  std::vector<std::string> names;
  // Keeps the part after the last slash. For a name without one, rfind gives npos, which wraps to
  // 0 when 1 is added, so the whole name is kept.
  for (const MemberInfo& m : members) names.push_back(m.name.substr(m.name.rfind('/') + 1));
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  fs::create_directory(dir / "out");
  ASSERT_EQ(Extract(dir / "a.lzh", dir / "out/").rc, 0);
  const std::string out = dir / "out" + dir.path() + "/src/";
  EXPECT_EQ(ReadFile(out + "a.txt"), "a2 newer");
  EXPECT_EQ(ReadFile(out + "b.txt"), "b1");
  EXPECT_EQ(ReadFile(out + "c.txt"), "c1");
}

TEST(LhaUpdate, AFailedUpdateLeavesTheOldArchiveWhole) {
  TempDir dir;
  WriteFile(dir / "src/a.txt", "a");
  WriteListFile(dir / "list", {dir / "src/a.txt"});
  ASSERT_EQ(Update(dir / "a.lzh", dir / "list").rc, 0);
  const std::string before = ReadFile(dir / "a.lzh");
  // The same list file now names a file that was not created, so the second update has to fail
  // while an archive already stands at the destination.
  WriteListFile(dir / "list", {dir / "src/gone.txt"});
  EXPECT_NE(Update(dir / "a.lzh", dir / "list").rc, 0);
  EXPECT_EQ(ReadFile(dir / "a.lzh"), before);
}

// Each row builds one archive from a single list entry and compares the members as "method name".
// The -r2 row expects folders as -lhd- members beside the files, -r1 the files alone, -r0 the
// folder alone. In the last row -x0 turns both dup/a/same.txt and dup/b/same.txt into same.txt,
// and the build must fail.
TEST(LhaUnlha, EachSwitchHasItsDocumentedEffect) {
  TempDir dir;
  WriteFile(dir / "tree/sub/t.txt", SampleText(20000));
  WriteFile(dir / "tree/top.txt", "top");
  WriteFile(dir / "dup/a/same.txt", "a");
  WriteFile(dir / "dup/b/same.txt", "b");
  fs::create_symlink(dir / "tree/top.txt", dir / "link.txt");
  const std::string tree = dir / "tree";
  const struct {
    const char* line;  // %A archive, %B base folder, %L list; the list holds `entry`
    std::string entry;
    int rc;
    std::vector<std::string> listing;  // method and name of each member
  } cases[] = {
      {"u -r2 %A %B %L", tree, 0, {"-lhd- tree", "-lhd- tree/sub", "-lh7- tree/sub/t.txt", "-lh0- tree/top.txt"}},
      {"u -r1 %A %B %L", tree, 0, {"-lh7- tree/sub/t.txt", "-lh0- tree/top.txt"}},
      {"u -r0 %A %B %L", tree, 0, {"-lhd- tree"}},
      {"u -r1 -x0 %A %B %L", tree, 0, {"-lh7- t.txt", "-lh0- top.txt"}},
      {"u -r1 -o0 %A %B %L", tree, 0, {"-lh0- tree/sub/t.txt", "-lh0- tree/top.txt"}},
      {"u -r1 -o1 %A %B %L", tree, 0, {"-lh5- tree/sub/t.txt", "-lh0- tree/top.txt"}},
      {"u -l1 %A %B %L", dir / "link.txt", 0, {"-lh0- link.txt"}},
      {"u -l0 %A %B %L", dir / "link.txt", 1, {}},
      {"u %A %B %L", "tree/top.txt", 0, {"-lh0- tree/top.txt"}},  // relative to the base folder
      {"u %A %B %L", "/etc/hostname", 1, {}},                      // outside the base folder
      {"u -r1 -x0 %A %B %L", dir / "dup", 1, {}},                   // two files, one stored name
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // An archive left by the row before would be updated instead of built anew, and its members
    // would show in the listing. The error code overload keeps a failed removal from throwing.
    fs::remove(dir / "a.lzh", ec);
    WriteListFile(dir / "list", {c.entry});
    std::string line = c.line;
    // Each mark must occur in the line once: replace changes the first one found and throws if
    // find returns npos.
    line.replace(line.find("%A"), 2, dir / "a.lzh");
    line.replace(line.find("%B"), 2, dir.path() + "/");
    line.replace(line.find("%L"), 2, "@" + dir / "list");
    const RunResult r = RunUnlha(line);
    EXPECT_EQ(r.rc, c.rc) << c.line << " " << c.entry << ": " << r.output;
    std::vector<MemberInfo> members;
    std::vector<std::string> listing;
    // Rows that expect a failure leave no archive, so the listing stays empty and matches their
    // empty list.
    if (fs::exists(dir / "a.lzh")) {
      ASSERT_TRUE(ListArchive(RealEnv(), dir / "a.lzh", &members).ok());
    }
    for (const MemberInfo& m : members) listing.push_back(m.method + " " + m.name);
    EXPECT_EQ(listing, c.listing) << c.line << " " << c.entry;
  }
}

TEST(LhaUnlha, ConcurrentCallsDoNotInterfere) {
  TempDir dir;
  std::vector<std::thread> threads;
  // The vector has its full size before a thread starts and each thread writes its own element, so
  // no lock is needed. A slot still at -1 would mean its thread stored no result.
  std::vector<int> results(6, -1);
  for (int t = 0; t < 6; ++t) {
    // The number t is captured by value, since the loop changes it while threads run. The rest is
    // captured by reference and has to outlive the join below.
    threads.emplace_back([&, t] {
      const std::string own = dir / ("t" + std::to_string(t));
      // Sizes run from 100000 to 100005, so data that strayed from one call into another would not
      // compare equal.
      WriteFile(own + "/f.txt", SampleText(100000 + t));
      WriteListFile(own + "/list", {own + "/f.txt"});
      fs::create_directory(own + "/out");
      const bool ok = Update(own + "/a.lzh", own + "/list").rc == 0 && Extract(own + "/a.lzh", own + "/out/").rc == 0 &&
                      ReadFile(own + "/out" + own + "/f.txt") == SampleText(100000 + t);
      results[t] = ok ? 0 : 1;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(results, std::vector<int>(6, 0));
}

TEST(LhaUnlha, ReportsMalformedLinesInTheOutputBufferTruncatedToItsSize) {
  for (const char* bad : {"u -a1 -zz a.lzh / @l ", "x -c \"unclosed", "z", ""}) {
    const RunResult r = RunUnlha(bad);
    EXPECT_NE(r.rc, 0) << bad;
    EXPECT_FALSE(r.output.empty()) << bad;
  }
  char small[8];
  // Filling with X leaves no zero byte in the buffer, so the length of 7 checked below needs a
  // message cut to seven characters and a terminator written in the eighth place.
  std::memset(small, 'X', sizeof small);
  EXPECT_NE(Unlha(0, "u -bogus a.lzh / @l", small, sizeof small), 0);
  EXPECT_EQ(std::strlen(small), 7u);
  // With no command and no buffer the call must still return an error code, and has nowhere to put
  // a message.
  EXPECT_EQ(Unlha(0, nullptr, nullptr, 0) != 0, true);
}

TEST(LhaUnlha, EmptyListGivesAnEmptyArchiveThatToolsAccept) {
  TempDir dir;
  WriteListFile(dir / "list", {});
  ASSERT_EQ(Update(dir / "a.lzh", dir / "list").rc, 0);
  // The single zero byte is the end mark, which is all an archive without members consists of.
  EXPECT_EQ(ReadFile(dir / "a.lzh"), std::string(1, '\0'));
  fs::create_directory(dir / "out");
  EXPECT_EQ(Extract(dir / "a.lzh", dir / "out/").rc, 0);
}

}  // namespace
}  // namespace tessaly::archiver
