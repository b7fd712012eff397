// The archiver's command lines on Windows paths: build, test and extract one archive.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "archiver/archive_reader.h"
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

// Names are stored in the ANSI code page (932 here) when all of a name fits and reads back as
// itself, else as UTF-8; either way the listing and the extracted files carry the same name.
TEST(ArchiverOnWindows, StoresNamesInTheAnsiCodePageWhenTheyFitElseUtf8) {
  ASSERT_EQ(GetACP(), 932u) << "the tests run with the Japanese code page";
  struct Case {
    std::string name;  // stored path below the base folder, UTF-8
    std::string raw;   // the bytes the header must hold, folders separated by 0xFF
  };
  const std::vector<Case> cases = {
      {"ascii.txt", "ascii.txt"},
      // 表 is 95 5C and ソ is 83 5C: the second bytes are "\" and must not split the name.
      {"表/ソフト.txt", "\x95\x5C\xFF\x83\x5C\x83\x74\x83\x67.txt"},
      {"表/ASCII.txt", "\x95\x5C\xFF" "ASCII.txt"},
      {"한글.txt", "한글.txt"},                 // not in 932
      {"😀.txt", "😀.txt"},                     // outside the BMP
      {"表/한.txt", "表\xFF한.txt"},           // one part does not fit: the whole name is UTF-8
      {"ﾃｽ.txt", "ﾃｽ.txt"},                     // C3 BD in 932, which reads as the UTF-8 "ý"
  };
  TempFolder dir;
  MakeFolder(dir / "src");
  MakeFolder(dir / "src\\表");
  std::string list;
  for (const Case& c : cases) {
    std::string path = c.name;
    for (char& ch : path) ch = ch == '/' ? '\\' : ch;
    WriteFile(dir / ("src\\" + path), "content of " + c.name);
    list += (dir / ("src\\" + path)) + "\r\n";
  }
  WriteFile(dir / "list.txt", list);
  platform::Env& env = *platform::Env::Default();
  std::string output;
  ASSERT_EQ(archiver::RunCommand(env, "u -o2 " + (dir / "a.lzh") + " " + (dir / "src\\") + " @" + (dir / "list.txt"), &output), 0)
      << output;

  std::vector<archiver::MemberEntry> members;
  ASSERT_TRUE(archiver::ScanArchive(env, dir / "a.lzh", &members).ok());
  std::set<std::string> stored;
  for (const auto& m : members) stored.insert(m.header.rawName);
  ASSERT_EQ(archiver::RunCommand(env, "l " + (dir / "a.lzh"), &output), 0) << output;
  MakeFolder(dir / "out");
  std::string extracted;
  ASSERT_EQ(archiver::RunCommand(env, "x -c " + (dir / "a.lzh") + " " + (dir / "out\\"), &extracted), 0) << extracted;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stored.count(c.raw), 1u) << "stored with other bytes";
    EXPECT_NE(output.find(" " + c.name + "\n"), std::string::npos) << output;
    std::string path = c.name;
    for (char& ch : path) ch = ch == '/' ? '\\' : ch;
    EXPECT_EQ(ReadFile(dir / ("out\\" + path)), "content of " + c.name);
  }
  EXPECT_EQ(output.find('?'), std::string::npos) << output;
}

// The bridge always builds with the base folder C:\; a target on another drive (wine's Z: is the
// Linux root) is stored by its path below that drive's root instead of failing the build.
TEST(ArchiverOnWindows, StoresAFileOnAnotherDriveBelowItsOwnRoot) {
  if (!wintest::UnderWine()) GTEST_SKIP() << "uses wine's Z: drive";
  TempFolder dir;  // on C:
  char unique[32];
  std::snprintf(unique, sizeof unique, "tessaly-drive-%lu", GetCurrentProcessId());
  const std::string other = std::string("Z:\\tmp\\") + unique;
  MakeFolder(other);
  WriteFile(other + "\\d.txt", "on another drive");
  WriteFile(dir / "c.txt", "on C:");
  WriteFile(dir / "list.txt", (dir / "c.txt") + "\r\n" + other + "\\d.txt\r\n");
  platform::Env& env = *platform::Env::Default();
  std::string output;
  const int built = archiver::RunCommand(env, "u -o2 " + (dir / "a.lzh") + " C:\\ @" + (dir / "list.txt"), &output);
  DeleteFileW(wintest::W(other + "\\d.txt").c_str());
  RemoveDirectoryW(wintest::W(other).c_str());
  ASSERT_EQ(built, 0) << output;
  std::vector<archiver::MemberEntry> members;
  ASSERT_TRUE(archiver::ScanArchive(env, dir / "a.lzh", &members).ok());
  std::set<std::string> stored;
  for (const auto& m : members) stored.insert(m.header.rawName);
  EXPECT_EQ(stored.count(std::string("tmp\xFF") + unique + "\xFF" "d.txt"), 1u);
  EXPECT_EQ(members.size(), 2u);
}

}  // namespace
}  // namespace tessaly
