// The tessaly-lha tool: the same command lines from a shell, plus l and t, exit status 0 on success.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "archiver_test_util.h"
#include "temp_dir.h"

namespace tessaly::archiver {
namespace {

namespace fs = std::filesystem;
using tessaly::testing::ReadFile;
using tessaly::testing::TempDir;
using tessaly::testing::WriteFile;
using namespace tessaly::archiver::testing;

const std::string kTool = TESSALY_LHA_TOOL;

TEST(LhaTool, BuildsListsTestsAndExtracts) {
  TempDir dir;
  WriteFile(dir / "src/my file.txt", "content of my file");
  WriteListFile(dir / "list", {dir / "src/my file.txt"});
  // The archive name is relative to the working directory given as the second argument. The folder
  // argument is cut from each listed path, so the file is stored as "src/my file.txt", the name
  // the listing must show.
  RunResult r = RunTool({kTool, "u", "-a1", "-r2", "-x", "-x1", "-l1", "-jp1", "-o2", "a.lzh", dir.path() + "/", "@" + dir / "list"}, dir.path());
  // A fatal check, because every later step reads a.lzh.
  ASSERT_EQ(r.rc, 0) << r.output;
  r = RunTool({kTool, "l", "a.lzh"}, dir.path());
  EXPECT_EQ(r.rc, 0);
  EXPECT_NE(r.output.find("src/my file.txt"), std::string::npos) << r.output;
  r = RunTool({kTool, "t", "a.lzh"}, dir.path());
  EXPECT_EQ(r.rc, 0) << r.output;
  fs::create_directory(dir / "out");
  r = RunTool({kTool, "x", "-c", "a.lzh", "out/"}, dir.path());
  ASSERT_EQ(r.rc, 0) << r.output;
  EXPECT_EQ(ReadFile(dir / "out/src/my file.txt"), "content of my file");
}

TEST(LhaTool, FailsWithAReasonOnDamageAndOnBadLines) {
  TempDir dir;
  std::string member = Level2Member("f.txt", "payload");
  member.back() ^= 1;
  // The bit is flipped before the zero byte is added, so the damage hits the member itself and not
  // the end mark of the archive.
  WriteFile(dir / "bad.lzh", member + '\0');
  const struct {
    std::vector<std::string> args;
    const char* reason;
  } cases[] = {
      {{"t", "bad.lzh"}, "CRC mismatch"},
      {{"x", "-c", "bad.lzh", "."}, "CRC mismatch"},
      {{"l", "missing.lzh"}, "missing.lzh"},
      {{"u", "-q", "a.lzh", "/", "@list"}, "unknown switch -q"},
      {{"frobnicate"}, "unknown command"},
      {{}, "usage: tessaly-lha"},
  };
  for (const auto& c : cases) {
    // The row without arguments runs the bare tool, which must then print its usage and still
    // fail.
    std::vector<std::string> argv = {kTool};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult r = RunTool(argv, dir.path());
    EXPECT_NE(r.rc, 0) << c.reason;
    EXPECT_NE(r.output.find(c.reason), std::string::npos) << r.output;
  }
  // Extraction into "." would put f.txt in this folder, so a failed CRC must leave no file behind.
  EXPECT_FALSE(fs::exists(dir / "f.txt"));
}

TEST(LhaTool, RefusesAFifoAsArchiveOrListInsteadOfWaitingForAWriter) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  WriteFile(dir / "src/a.txt", "a");
  WriteListFile(dir / "list", {dir / "src/a.txt"});
  fs::create_directory(dir / "out");
  // The FIFO stands in turn as the archive to update, the list file, and the archive to extract,
  // test and list.
  const std::vector<std::vector<std::string>> cases = {
      {"u", "-a1", "-r2", "-x", "-x1", "-l1", "-jp1", "-o2", "fifo", "/", "@" + dir / "list"},
      {"u", "-a1", "-r2", "-x", "-x1", "-l1", "-jp1", "-o2", "new.lzh", "/", "@" + dir / "fifo"},
      {"x", "-c", "fifo", "out/"},
      {"t", "fifo"},
      {"l", "fifo"},
  };
  for (const auto& args : cases) {
    // Opening a FIFO to read waits until someone opens it to write, and nobody does here. The
    // limit of 20 s turns such a hang into a failure.
    std::vector<std::string> argv = {"timeout", "20", kTool};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = RunTool(argv, dir.path());
    // timeout exits with 124 when it ends the command, which the nonzero check below would accept
    // as a refusal. The index size() - 2 is valid because the shortest row has two arguments.
    EXPECT_NE(r.rc, 124) << args[0] << " " << args[args.size() - 2] << ": blocked on the FIFO";
    EXPECT_NE(r.rc, 0) << args[0];
    EXPECT_NE(r.output.find("fifo: not a regular file"), std::string::npos) << r.output;
  }
  // Only the row with the FIFO as list names new.lzh; its refusal must come without creating an
  // archive.
  EXPECT_FALSE(fs::exists(dir / "new.lzh"));
}

}  // namespace
}  // namespace tessaly::archiver
