// ftp.txt: the settings reader's rule on short, odd and damaged files, and the writer's layout.
#include "platform/env.h"
#include "settings/ftp_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "temp_dir.h"
#include "util/text_files.h"

namespace tessaly::settings {
namespace {

using platform::SecretStore;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Six different values, in the order of the lines in ftp.txt, so a field the reader left alone can
// be told from one it set, even one it set to "".
FtpSettings Old() { return {"oS", "oU", "oP", "oF", "oN", "oL"}; }

class FtpSettingsFile : public ::testing::Test {
 protected:
  // The reader and writer get the program folder with its trailing slash, while ftpTxt() names the
  // same file for the test's own reads and writes.
  std::string appDir() const { return dir_.path() + "/"; }
  std::string ftpTxt() const { return dir_ / "ftp.txt"; }
  // Must stay above secrets_, whose path is built from it during construction.
  TempDir dir_;
  SecretStore secrets_{dir_ / "config/tessaly"};
};

TEST_F(FtpSettingsFile, TheReaderSetsTheLinesTheTextHasAndKeepsTheRest) {
  // count is the number of fields set, at most six. CR LF separates lines, so text with four of
  // them has five lines: "four, closed" sets ftpFile to "" and leaves lzhPath at "oL", while
  // "four, open" leaves both. A lone CR or LF stays inside its value.
  struct Row {
    const char* name;
    std::string text;
    int count;
    FtpSettings expected;
  } rows[] = {
      {"empty", "", 0, Old()},
      {"as written", "s\r\nu\r\np\r\nf\r\nn\r\nl\r\n", 6, {"s", "u", "p", "f", "n", "l"}},
      {"no final line end", "s\r\nu\r\np\r\nf\r\nn\r\nl", 6, {"s", "u", "p", "f", "n", "l"}},
      {"four, open", "s\r\nu\r\np\r\nf", 4, {"s", "u", "p", "f", "oN", "oL"}},
      {"four, closed", "s\r\nu\r\np\r\nf\r\n", 5, {"s", "u", "p", "f", "", "oL"}},
      {"five, closed", "s\r\nu\r\np\r\nf\r\nn\r\n", 6, {"s", "u", "p", "f", "n", ""}},
      {"five, open", "s\r\nu\r\np\r\nf\r\nn", 5, {"s", "u", "p", "f", "n", "oL"}},
      {"extra lines", "s\r\nu\r\np\r\nf\r\nn\r\nl\r\nx\r\ny", 6, {"s", "u", "p", "f", "n", "l"}},
      {"only CR LF", "\r\n", 2, {"", "", "oP", "oF", "oN", "oL"}},
      {"lone CR and LF", "a\rb\nc\r\nu\n\r\n", 3, {"a\rb\nc", "u\n", "", "oF", "oN", "oL"}},
      {"bytes that are not UTF-8", std::string("\xff\xfe\0\x80", 4) + "\r\n\xc3", 2,
       {std::string("\xff\xfe\0\x80", 4), "\xc3", "oP", "oF", "oN", "oL"}},
  };
  for (auto& r : rows) {
    WriteFile(ftpTxt(), r.text);
    // Starting each row from fresh old values keeps one row's result from hiding a field the next
    // row failed to set.
    FtpSettings s = Old();
    EXPECT_EQ(ReadFtpSettings(*tessaly::platform::Env::Default(), appDir(), secrets_, s), r.count) << r.name;
    EXPECT_EQ(s, r.expected) << r.name;
  }
}

TEST_F(FtpSettingsFile, AMissingOrUnreadableFileChangesNothing) {
  FtpSettings s = Old();
  EXPECT_EQ(ReadFtpSettings(*tessaly::platform::Env::Default(), appDir(), secrets_, s), 0);
  std::filesystem::create_directory(ftpTxt());  // a folder where the file should be
  EXPECT_EQ(ReadFtpSettings(*tessaly::platform::Env::Default(), appDir(), secrets_, s), 0);
  // The same object went through both calls, so one comparison covers the missing file and the
  // folder in its place.
  EXPECT_EQ(s, Old());
}

TEST_F(FtpSettingsFile, AHugeLineIsReadWhole) {
  // 8 << 20 is 8,388,608 bytes, far past what a fixed line buffer would take.
  std::string huge(8 << 20, 'h');
  WriteFile(ftpTxt(), huge + "\r\nu");
  FtpSettings s = Old();
  EXPECT_EQ(ReadFtpSettings(*tessaly::platform::Env::Default(), appDir(), secrets_, s), 2);
  // Comparing sizes keeps a failure from printing millions of characters.
  EXPECT_EQ(s.ftpServer.size(), huge.size());
  EXPECT_EQ(s.ftpUser, "u");
}

TEST_F(FtpSettingsFile, WritesSixCrLfLinesWithTheProtectedPasswordThird) {
  // The password holds a byte that is not UTF-8, which must survive sealing and opening. The space
  // after \xff also ends the hex escape.
  FtpSettings s{"ftp.example.test", "ユーザ", "pass\xff word", "/htdocs", "alll.lzh", "/home/u/alll.lzh"};
  ASSERT_TRUE(WriteFtpSettings(*tessaly::platform::Env::Default(), appDir(), secrets_, s).ok());
  std::string bytes = ReadFile(ftpTxt());
  std::vector<std::string> lines = util::SplitAtCrLf(bytes);
  // ASSERT stops the test here, so the indexing up to lines[6] below stays in range.
  ASSERT_EQ(lines.size(), 7u) << "six lines, each ending in CR LF";
  EXPECT_EQ(lines[6], "");
  EXPECT_EQ(lines[0], s.ftpServer);
  EXPECT_EQ(lines[1], s.ftpUser);
  EXPECT_TRUE(SecretStore::IsProtected(lines[2])) << lines[2];
  // The search covers the whole file, not just the third line.
  EXPECT_EQ(bytes.find("pass"), std::string::npos) << "the password is never in the clear";
  EXPECT_EQ(lines[3], s.ftpFolder);
  EXPECT_EQ(lines[4], s.ftpFile);
  EXPECT_EQ(lines[5], s.lzhPath);

  // Starts out empty, so equality with s can only come from what was read.
  FtpSettings back;
  EXPECT_EQ(ReadFtpSettings(*tessaly::platform::Env::Default(), appDir(), secrets_, back), 6);
  EXPECT_EQ(back, s);
}

TEST_F(FtpSettingsFile, APlainThirdLineIsThePasswordAndAForeignOneIsEmpty) {
  WriteFile(ftpTxt(), "s\r\nu\r\nplain pw\r\nf\r\nn\r\nl\r\n");
  FtpSettings s;
  ReadFtpSettings(*tessaly::platform::Env::Default(), appDir(), secrets_, s);
  EXPECT_EQ(s.ftpPassword, "plain pw");

  // A different key folder means a different key, which stands in for another user's ftp.txt.
  SecretStore otherUser(dir_ / "other/tessaly");
  s.ftpPassword = "theirs";
  ASSERT_TRUE(WriteFtpSettings(*tessaly::platform::Env::Default(), appDir(), otherUser, s).ok());
  FtpSettings mine = Old();
  // The count is still six because the third line exists. Its field is set to "" and does not keep
  // "oP", so an unreadable password never leaves an older one in force.
  EXPECT_EQ(ReadFtpSettings(*tessaly::platform::Env::Default(), appDir(), secrets_, mine), 6);
  EXPECT_EQ(mine.ftpPassword, "");
  EXPECT_EQ(mine.ftpServer, "s") << "the other lines are read as usual";
}

TEST_F(FtpSettingsFile, AFailedSaveLeavesTheOldFileWhole) {
  const std::string old = "old\r\nfile\r\n";
  WriteFile(ftpTxt(), old);
  FtpSettings s{"s", "u", "pw", "f", "n", "l"};

  // secrets_ keeps its key under config/tessaly, so a plain file named config stops the key folder
  // from being made. Sealing then fails before ftp.txt is touched.
  WriteFile(dir_ / "config", "a file where the key folder should be");
  Status noKey = WriteFtpSettings(*tessaly::platform::Env::Default(), appDir(), secrets_, s);
  EXPECT_FALSE(noKey.ok());
  EXPECT_EQ(noKey.reason().find("pw"), std::string::npos);
  EXPECT_EQ(ReadFile(ftpTxt()), old) << "no key, no file: never the password in the clear";

  // With a working key store, the failures below can only come from the value or from the path.
  SecretStore good(dir_ / "good");
  // Written as it is, this value would be read back as two lines, and the password would land in
  // the folder's place.
  s.ftpUser = "two\r\nlines";
  EXPECT_FALSE(WriteFtpSettings(*tessaly::platform::Env::Default(), appDir(), good, s).ok()) << "a value holding CR LF would shift the lines";
  EXPECT_EQ(ReadFile(ftpTxt()), old);

  s.ftpUser = "u";
  std::filesystem::remove(ftpTxt());
  std::filesystem::create_directory(ftpTxt());
  EXPECT_FALSE(WriteFtpSettings(*tessaly::platform::Env::Default(), appDir(), good, s).ok()) << "a folder stands where ftp.txt goes";
  EXPECT_TRUE(std::filesystem::is_directory(ftpTxt()));
}

TEST(FtpSettingsPaths, FileNameAndDefaultArchivePath) {
  // The result is what follows the last slash: the whole text when there is none, and "" when the
  // slash comes last.
  EXPECT_EQ(FtpFileOf("/home/u/alll.lzh"), "alll.lzh");
  EXPECT_EQ(FtpFileOf("alll.lzh"), "alll.lzh");
  EXPECT_EQ(FtpFileOf("/home/u/"), "");

  const char* saved = std::getenv("HOME");
  // The text is copied before setenv runs, because the pointer from getenv may not stay valid
  // after the variable is changed.
  std::string home = saved ? saved : "";
  ::setenv("HOME", "/home/u/", 1);
  // The slash is added only where HOME does not already end in one, so neither "/home/u/" nor "/"
  // gives a double slash.
  EXPECT_EQ(DefaultLzhPath(*tessaly::platform::Env::Default()), "/home/u/alll.lzh");
  ::setenv("HOME", "/", 1);
  EXPECT_EQ(DefaultLzhPath(*tessaly::platform::Env::Default()), "/alll.lzh");
  // An unset HOME is removed again and not set to "", since the two mean different things to later
  // tests in this process.
  saved ? ::setenv("HOME", home.c_str(), 1) : ::unsetenv("HOME");
}

}  // namespace
}  // namespace tessaly::settings
