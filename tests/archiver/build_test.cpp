// Building archives when the files do not hold still: what cannot be read is left out and
// named, the rest is packed; a build can be cancelled, and reports how far it got.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "access_override.h"
#include "archiver/archive.h"
#include "archiver/call_context.h"
#include "archiver/unlha.h"
#include "archiver_test_util.h"
#include "temp_dir.h"

namespace tessaly::archiver {
namespace {

namespace fs = std::filesystem;
using tessaly::testing::ReadFile;
using tessaly::testing::TempDir;
using tessaly::testing::WithoutAccessOverride;
using tessaly::testing::WriteFile;
using namespace tessaly::archiver::testing;

const std::string kTool = TESSALY_LHA_TOOL;
const std::string kFailReadShim = TESSALY_FAIL_READ_SHIM;

std::vector<std::string> MemberNames(const std::string& archive) {
  std::vector<MemberInfo> members;
  ListArchive(RealEnv(), archive, &members);
  std::vector<std::string> names;
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
  for (const MemberInfo& m : members) names.push_back(m.name.substr(m.name.rfind('/') + 1));
  return names;
}

int Lhasa(const std::string& how, const std::string& archive) {
  // A separate LZH implementation judges the archive, so a mistake our writer and reader share
  // still shows. env sets the locale for this child alone.
  return RunTool({"env", "LC_ALL=C.UTF-8", "lhasa", how, archive}, "/").rc;
}

TEST(LhaBuild, LeavesOutWhatCannotBeReadNamesItAndPacksTheRest) {
  // A process that may override permissions, such as root, opens files of mode 0 all the same, and
  // the two "Permission denied" cases would then find nothing to skip.
  WithoutAccessOverride guard;
  ASSERT_TRUE(guard.ok());
  const struct {
    const char* what;
    std::function<void(const std::string&)> make;  // makes the bad entry at the path
    const char* reason;
    // Filled just for the folder that cannot be listed: the folder itself is stored, though its
    // contents cannot be.
    std::vector<std::string> members;  // besides first.txt and last.txt, in order
  } cases[] = {
      {"unreadable file", [](const std::string& p) { WriteFile(p, "secret"); chmod(p.c_str(), 0); },
       "cannot open: Permission denied", {}},
      {"vanished file", [](const std::string&) {}, "cannot read: No such file or directory", {}},
      {"FIFO", [](const std::string& p) { mkfifo(p.c_str(), 0644); }, "not a regular file", {}},
      {"dangling link", [](const std::string& p) { fs::create_symlink("/nonexistent/x", p); },
       "cannot read: No such file or directory", {}},
      {"folder that cannot be listed", [](const std::string& p) { WriteFile(p + "/inside.txt", "i"); chmod(p.c_str(), 0); },
       "cannot list: Permission denied", {"bad"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir / "src/first.txt", "first");
    WriteFile(dir / "src/last.txt", SampleText(50000));
    const std::string bad = dir / "src/bad";
    c.make(bad);
    // The bad entry stands between two good ones, so stopping at it would lose last.txt.
    WriteListFile(dir / "list", {dir / "src/first.txt", bad, dir / "src/last.txt"});
    const RunResult r = Update(dir / "a.lzh", dir / "list");
    // A folder of mode 0 cannot be emptied, so it gets its access back before the temporary folder
    // goes. For the vanished file and the dangling link this chmod simply fails.
    chmod(bad.c_str(), 0755);
    EXPECT_EQ(r.rc, 0) << c.what << ": " << r.output;
    std::vector<std::string> expected = {"first.txt"};
    expected.insert(expected.end(), c.members.begin(), c.members.end());
    expected.push_back("last.txt");
    EXPECT_EQ(MemberNames(dir / "a.lzh"), expected) << c.what;
    EXPECT_NE(r.output.find(bad + ": " + c.reason), std::string::npos) << c.what << ": " << r.output;
    EXPECT_EQ(Lhasa("t", dir / "a.lzh"), 0) << c.what;
  }
}

TEST(LhaBuild, SkippedEntriesReachTheCallerWhateverTheirNumber) {
  // More than any output buffer holds: the caller gets each one with its reason.
  TempDir dir;
  std::vector<std::string> list = {dir / "src/kept.txt"};
  WriteFile(list[0], "kept");
  // The reasons alone make 200 * 38 = 7600 characters, against the 1024 bytes of output.
  for (int i = 0; i < 200; ++i) list.push_back(dir / ("src/gone-" + std::to_string(i) + ".txt"));
  WriteListFile(dir / "list", list);
  CallContext context;
  context.env = &RealEnv();
  // The 4242 here and in the call to Unlha must agree, as that number leads the call to this
  // context and its skipped list.
  const ScopedCallContext registered(4242, &context);
  char output[1024];
  // The / binds tighter than +, so each path is joined first. The paths go in unquoted, which
  // works as long as the temporary folder's path has no blank or comma.
  const std::string line = "u -a1 -r2 -x -x1 -l1 -jp1 -o2 " + dir / "a.lzh" + " / @" + dir / "list" + " ";
  ASSERT_EQ(Unlha(4242, line.c_str(), output, sizeof output), 0) << output;
  ASSERT_EQ(context.skipped.size(), 200u);
  for (int i = 0; i < 200; ++i) {
    // list[0] is the kept file, so skipped entry i is list[i + 1]; they arrive in list order.
    EXPECT_EQ(context.skipped[i].path, list[i + 1]);
    EXPECT_EQ(context.skipped[i].reason, "cannot read: No such file or directory");
  }
  EXPECT_EQ(MemberNames(dir / "a.lzh"), std::vector<std::string>{"kept.txt"});
}

TEST(LhaBuild, AReadErrorInsideAFileDropsThatMemberWhole) {
  // The system's read fails 300,000 bytes into the file, as a bad sector would.
  TempDir dir;
  // Only broken.txt (1048576 bytes) and noise.bin (400000) reach past the failing offset; the
  // other two, at 20000 and 30000, end before it.
  for (const auto& [name, bytes] : {std::pair{"before.txt", SampleText(20000)}, {"broken.txt", SampleText(1 << 20, 3)},
                                     {"noise.bin", Noise(400000, 7)}, {"after.txt", SampleText(30000, 5)}}) {
    WriteFile(dir / name, bytes);
  }
  const std::string broken = dir / "broken.txt";
  for (const std::string& failing : {broken, dir / "noise.bin"}) {
    WriteListFile(dir / "list", {dir / "before.txt", dir / "broken.txt", dir / "noise.bin", dir / "after.txt"});
    // Otherwise the second round could pass on members left by the first.
    fs::remove(dir / "a.lzh");
    // LD_PRELOAD acts when a program is loaded, so the build runs in a child process, with the
    // same switches as Update. AddressSanitizer would refuse to start with another library loaded
    // ahead of it, hence ASAN_OPTIONS.
    const RunResult r = RunTool({"env", "LD_PRELOAD=" + kFailReadShim, "TESSALY_FAIL_READ_PATH=" + failing,
                                 "TESSALY_FAIL_READ_AT=300000", "ASAN_OPTIONS=verify_asan_link_order=0", kTool, "u",
                                 "-a1", "-r2", "-x", "-x1", "-l1", "-jp1", "-o2", dir / "a.lzh", "/", "@" + dir / "list"},
                                dir.path());
    EXPECT_EQ(r.rc, 0) << r.output;
    EXPECT_NE(r.output.find("skipped " + failing + ": read error: Input/output error"), std::string::npos) << r.output;
    std::vector<std::string> expected = {"before.txt", "broken.txt", "noise.bin", "after.txt"};
    std::erase(expected, fs::path(failing).filename().string());
    EXPECT_EQ(MemberNames(dir / "a.lzh"), expected) << failing;
    EXPECT_EQ(Lhasa("t", dir / "a.lzh"), 0) << failing;
  }
}

TEST(LhaBuild, NothingReadableFailsAndKeepsTheOldArchive) {
  TempDir dir;
  WriteFile(dir / "src/a.txt", "a");
  WriteListFile(dir / "list", {dir / "src/a.txt"});
  ASSERT_EQ(Update(dir / "a.lzh", dir / "list").rc, 0);
  const std::string before = ReadFile(dir / "a.lzh");
  // With no entry left to pack the call must fail, whereas one readable entry among the missing is
  // enough for 0.
  WriteListFile(dir / "list", {dir / "src/gone.txt", dir / "src/also gone.txt"});
  const RunResult r = Update(dir / "a.lzh", dir / "list");
  EXPECT_NE(r.rc, 0);
  EXPECT_NE(r.output.find("nothing could be read"), std::string::npos) << r.output;
  EXPECT_EQ(ReadFile(dir / "a.lzh"), before);
  EXPECT_EQ(TreeOf(dir.path()).size(), 3u);  // a.txt, the list, the archive: no half archive
}

// Builds `files` into a new archive with `context`, replacing the old archive at dir/a.lzh.
Status BuildWith(const TempDir& dir, const std::vector<std::string>& files, CallContext* context) {
  BuildOptions options;
  // Set on every call, so a test may pass one context to several builds.
  context->replaceArchive = true;
  return UpdateArchive(RealEnv(), dir / "a.lzh", "/", files, options, context);
}

TEST(LhaBuild, TheNewArchiveKeepsTheOldOnesPermissionsOrGetsThoseOfANewFile) {
  TempDir dir;
  WriteFile(dir / "src/a.txt", "a");
  CallContext context;
  ASSERT_TRUE(BuildWith(dir, {dir / "src/a.txt"}, &context).ok());
  struct stat st {};
  ASSERT_EQ(stat((dir / "a.lzh").c_str(), &st), 0);
  // The mask drops the file type bits. With a umask of 022 this expects 0666 & ~022 = 0644.
  EXPECT_EQ(st.st_mode & 07777, 0666 & ~RealEnv().Umask()) << "a new file's";
  ASSERT_EQ(chmod((dir / "a.lzh").c_str(), 0600), 0);  // the user keeps the backup private
  ASSERT_TRUE(BuildWith(dir, {dir / "src/a.txt"}, &context).ok());
  ASSERT_EQ(stat((dir / "a.lzh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "the old archive's";
}

TEST(LhaBuild, ACancelStopsInsideALongMemberOrBetweenMembersAndKeepsTheOldArchive) {
  const struct {
    const char* what;
    // The single 48 MiB member has no next member to stop at, so only a check inside it can see
    // the cancel; the 400 files make 25 MiB in short members.
    std::size_t files, size;
  } cases[] = {{"one long member", 1, 48 << 20}, {"many small members", 400, 64 << 10}};
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir / "a.lzh", "the old archive");
    std::vector<std::string> files;
    for (std::size_t i = 0; i < c.files; ++i) {
      files.push_back(dir / ("src/f" + std::to_string(i)));
      WriteFile(files.back(), SampleText(c.size, static_cast<unsigned>(i)));
    }
    std::atomic<bool> cancel{false};
    CallContext context;
    context.cancel = &cancel;
    // Waits for the first bytes to be read, so the cancel lands during the build and not before
    // it.
    std::thread canceller([&] {
      while (context.bytesRead.load() == 0) std::this_thread::yield();
      cancel = true;
    });
    const Status s = BuildWith(dir, files, &context);
    // The thread uses context and cancel, so it must end before they go out of scope.
    canceller.join();
    EXPECT_FALSE(s.ok()) << c.what;
    EXPECT_NE(s.reason().find("cancelled"), std::string::npos) << c.what << ": " << s.reason();
    EXPECT_LT(context.bytesRead.load(), context.bytesTotal.load()) << c.what << ": it read everything";
    EXPECT_EQ(ReadFile(dir / "a.lzh"), "the old archive") << c.what;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names.size(), 2u) << c.what << ": a partial archive stayed";  // a.lzh and src
  }
}

TEST(LhaBuild, ProgressClimbsToTheTotalOfWhatIsRead) {
  // An incompressible file is read twice (compressed, then stored); it still counts once.
  TempDir dir;
  std::vector<std::string> files;
  std::uint64_t total = 0;
  for (int i = 0; i < 30; ++i) {
    // Every third file is noise, 10 of the 30, and sizes differ by i, so a file counted twice or
    // left out changes the sum.
    const std::string bytes = i % 3 == 0 ? Noise(300000 + i, 7) : SampleText(700000 + i, i);
    files.push_back(dir / ("src/f" + std::to_string(i)));
    WriteFile(files.back(), bytes);
    total += bytes.size();
  }
  CallContext context;
  std::atomic<bool> done{false};
  // Only the sampler touches this until the join, so it needs no lock.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> samples;
  std::thread sampler([&] {
    while (!done) {
      samples.emplace_back(context.bytesRead.load(), context.bytesTotal.load());
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const Status s = BuildWith(dir, files, &context);
  done = true;
  // Joined before the ASSERT, which may return early: destroying a thread that is still joinable
  // ends the program.
  sampler.join();
  ASSERT_TRUE(s.ok()) << s.reason();
  EXPECT_EQ(context.bytesTotal.load(), total);
  EXPECT_EQ(context.bytesRead.load(), total);
  for (std::size_t i = 1; i < samples.size(); ++i) {
    EXPECT_GE(samples[i].first, samples[i - 1].first) << "sample " << i;
    // A total of 0 is taken as a sample from before the total was known.
    if (samples[i].second != 0) {
      EXPECT_LE(samples[i].first, samples[i].second) << "sample " << i;
    }
  }
  // A counter that jumped from 0 straight to the total would pass the checks above, so at least
  // one sample must lie strictly between.
  EXPECT_GT(std::count_if(samples.begin(), samples.end(), [&](auto& p) { return p.first > 0 && p.first < total; }), 0)
      << "no progress seen between start and end";
}

}  // namespace
}  // namespace tessaly::archiver
