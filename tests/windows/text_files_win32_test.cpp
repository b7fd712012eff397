// Data files on Windows: the system's ANSI code page (932 here), UTF-8 after a byte-order mark
// where that code page cannot hold the text; and CP932 names from archives.
#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "platform/env.h"
#include "util/text_files.h"
#include "win_fixture.h"

namespace tessaly {
namespace {

using platform::DataFileBytes;
using platform::DataFileText;
using platform::kUtf8Bom;
using wintest::ReadFile;
using wintest::TempFolder;
using wintest::WriteFile;

std::string Hex(const std::string& bytes) {
  std::string out;
  char buf[4];
  for (unsigned char c : bytes) std::snprintf(buf, sizeof buf, "%02X ", c), out += buf;
  return out;
}

class AnsiCodePage932 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(GetACP(), 932u) << "run under wine with LC_ALL=ja_JP.UTF-8 (scripts/test-windows)";
  }
};

TEST_F(AnsiCodePage932, DataFilesRoundTrip) {
  const std::string bom(kUtf8Bom);
  struct Row {
    const char* text;
    std::string bytes;  // in the file
  };
  const Row rows[] = {
      {"", ""},
      {"abc\r\n", "abc\r\n"},
      {"設定", "\x90\xDD\x92\xE8"},
      {"C:\\表\\a.lzh", "C:\\\x95\x5C\\a.lzh"},  // 表's second byte is "\"
      {"①～ｱ", "\x87\x40\x81\x60\xB1"},        // NEC special, full-width tilde, half-width kana
      {"¥100", bom + "¥100"},                      // best fit would make it "\"
      {"〜", bom + "〜"},                          // WAVE DASH: CP932 has only the full-width tilde
      {"한국어", bom + "한국어"},
      {"C:\\\xF0\x9F\x98\x80\\", bom + "C:\\\xF0\x9F\x98\x80\\"},
      {"表と한", bom + "表と한"},                  // one character outside makes the whole file UTF-8
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Hex(DataFileBytes(row.text)), Hex(row.bytes)) << row.text;
    EXPECT_EQ(DataFileText(row.bytes), row.text) << row.text;
  }
  // A byte-order mark always means UTF-8, whatever the text.
  EXPECT_EQ(DataFileText(bom + "設定"), "設定");
  EXPECT_EQ(DataFileText(bom), "");
}

TEST_F(AnsiCodePage932, TextFilesAreWrittenInTheCodePageAndSplitAfterDecoding) {
  TempFolder dir;
  std::string path = dir / "表\\backuplist.txt";  // the folder is made on the way
  ASSERT_TRUE(util::ReplaceTextFileLines(*platform::Env::Default(), path, {"C:\\表\\", "D:\\データ\\"}).ok());
  EXPECT_EQ(Hex(ReadFile(path)), Hex("C:\\\x95\x5C\\\r\nD:\\\x83\x66\x81\x5B\x83\x5E\\\r\n"));
  std::string text;
  ASSERT_TRUE(util::ReadTextFile(*platform::Env::Default(), path, text));
  const std::vector<std::string> lines = util::SplitAtCrLf(text);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "C:\\表\\");
  // Decoded first, a 0x5C second byte is never taken for a separator.
  EXPECT_EQ(util::SplitAtLast("C:\\表\\alll.lzh", '\\', false), "alll.lzh");
  EXPECT_EQ(util::SplitAtLast("C:\\表", '\\', false), "表");

  std::string marker = dir / "checkfile.txt";
  ASSERT_TRUE(util::WriteTextFile(*platform::Env::Default(), marker, "").ok());
  EXPECT_EQ(ReadFile(marker), "\r\n");

  std::string wide = dir / "ftp.txt";
  ASSERT_TRUE(util::ReplaceTextFileLines(*platform::Env::Default(), wide, {"ftp.example", "사용자", "C:\\表\\alll.lzh"}).ok());
  EXPECT_EQ(ReadFile(wide).substr(0, 3), kUtf8Bom);
  ASSERT_TRUE(util::ReadTextFile(*platform::Env::Default(), wide, text));
  EXPECT_EQ(text, "ftp.example\r\n사용자\r\nC:\\表\\alll.lzh\r\n");
}

TEST_F(AnsiCodePage932, AFileFromAnotherEditorIsReadByItsMark) {
  TempFolder dir;
  std::string ansi = dir / "ansi.txt", utf8 = dir / "utf8.txt";
  WriteFile(ansi, "\x95\x5C\r\n");
  WriteFile(utf8, std::string(kUtf8Bom) + "表\r\n");
  std::string a, b;
  ASSERT_TRUE(util::ReadTextFile(*platform::Env::Default(), ansi, a));
  ASSERT_TRUE(util::ReadTextFile(*platform::Env::Default(), utf8, b));
  EXPECT_EQ(a, "表\r\n");
  EXPECT_EQ(b, "表\r\n");
}

TEST(Cp932Names, DecodeOnlyValidCp932) {
  std::string text = "unchanged";
  EXPECT_TRUE(platform::Cp932ToUtf8("\x95\x5C\x8E\xA6", &text));
  EXPECT_EQ(text, "表示");
  EXPECT_TRUE(platform::Cp932ToUtf8("\x87\x40", &text));
  EXPECT_EQ(text, "①");
  text = "unchanged";
  EXPECT_FALSE(platform::Cp932ToUtf8("\x95", &text));  // a lead byte without its second byte
  EXPECT_EQ(text, "unchanged");
}

}  // namespace
}  // namespace tessaly
