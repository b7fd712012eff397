// The archiver's command lines on Windows paths: build, test and extract one archive.
#include <gtest/gtest.h>

#include "archiver/run_command.h"
#include "win_fixture.h"

namespace tessaly {
namespace {

using wintest::MakeFolder;
using wintest::ReadFile;
using wintest::TempFolder;
using wintest::WriteFile;

TEST(ArchiverOnWindows, BuildsTestsAndExtractsWithBackslashPaths) {
  TempFolder dir;
  MakeFolder(dir / "src");
  MakeFolder(dir / "src\\sub");
  WriteFile(dir / "src\\a.txt", "alpha\r\n");
  WriteFile(dir / "src\\sub\\b.bin", std::string(100000, 'b') + "end");
  WriteFile(dir / "list.txt", (dir / "src\\a.txt") + "\r\n" + (dir / "src\\sub\\b.bin") + "\r\n");
  std::string output;
  ASSERT_EQ(archiver::RunCommand(*platform::Env::Default(), "u -o2 " + (dir / "alll.lzh") + " " + (dir / "src\\") + " @" + (dir / "list.txt"), &output), 0)
      << output;
  ASSERT_EQ(archiver::RunCommand(*platform::Env::Default(), "t " + (dir / "alll.lzh"), &output), 0) << output;
  ASSERT_EQ(archiver::RunCommand(*platform::Env::Default(), "l " + (dir / "alll.lzh"), &output), 0) << output;
  EXPECT_NE(output.find("sub/b.bin"), std::string::npos) << output;  // stored with "/" inside the archive
  MakeFolder(dir / "alll");
  ASSERT_EQ(archiver::RunCommand(*platform::Env::Default(), "x -c " + (dir / "alll.lzh") + " " + (dir / "alll\\"), &output), 0) << output;
  EXPECT_EQ(ReadFile(dir / "alll\\a.txt"), "alpha\r\n");
  EXPECT_EQ(ReadFile(dir / "alll\\sub\\b.bin"), std::string(100000, 'b') + "end");
}

}  // namespace
}  // namespace tessaly
