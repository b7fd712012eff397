// The text file and path utilities: separators, splitting, whole-file reads and CR LF writes.
#include "platform/env.h"
#include "util/text_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/env.h"
#include "temp_dir.h"

namespace tessaly::util {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(AddBackslash, AppendsOneSeparatorInTheCallersVariable) {
  struct Row { std::string in, out; } rows[] = {
      {"/home/u", "/home/u/"}, {"/home/u/", "/home/u/"}, {"/", "/"}, {"", "/"},
      {"C:\\", "C:\\/"},  // a backslash is an ordinary character here
  };
  for (auto& r : rows) {
    std::string text = r.in;
    std::string& result = AddBackslash(text);
    EXPECT_EQ(text, r.out) << r.in;
    // The addresses are compared, because a returned copy with equal text would pass the check
    // above.
    EXPECT_EQ(&result, &text) << "returns the caller's variable";
  }
}

// The flag picks the side: true gives the head, false the tail. Joined together they give the text
// back, and without a separator the head is empty and the whole text is the tail.
TEST(SplitAtLast, HeadKeepsTheSeparatorTailIsTheRest) {
  struct Row { std::string text, head, tail; } rows[] = {
      {"/home/u/alll.lzh", "/home/u/", "alll.lzh"},
      {"alll.lzh", "", "alll.lzh"},
      {"/", "/", ""},
      {"", "", ""},
      {"/a/b/", "/a/b/", ""},
  };
  for (auto& r : rows) {
    EXPECT_EQ(SplitAtLast(r.text, '/', true), r.head) << r.text;
    EXPECT_EQ(SplitAtLast(r.text, '/', false), r.tail) << r.text;
  }
}

TEST(ReadTextFile, ARelativeNameIsCompletedToTheApplicationFolder) {
  // The application folder is this test's own build folder; the name is private to this run.
  std::string name = "util_text_files_probe_" + std::to_string(::getpid()) + ".txt";
  std::string full = platform::Env::Default()->ApplicationFolder() + "/" + name;
  WriteFile(full, "設定\r\n");
  // `path` goes in as a bare name and is changed by the call: afterwards it holds the full path
  // that was read.
  std::string path = name, text;
  bool read = ReadTextFile(*tessaly::platform::Env::Default(), path, text);
  // Removed before the checks, so that the probe file does not stay in the application folder
  // whatever they find.
  std::filesystem::remove(full);
  EXPECT_TRUE(read);
  EXPECT_EQ(path, full);
  EXPECT_EQ(text, "設定\r\n");
}

TEST(ReadTextFile, AnythingButANormalFileAnswersFalseAndLeavesTheText) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  WriteFile(dir / ".hidden", "secret");
  // A folder, a missing name and a name with a leading dot are all treated alike: the answer is
  // false, and `text` keeps its old value rather than being emptied.
  for (std::string name : {"folder", "missing", ".hidden"}) {
    std::string path = dir / name, text = "before";
    EXPECT_FALSE(ReadTextFile(*tessaly::platform::Env::Default(), path, text)) << name;
    EXPECT_EQ(text, "before") << name;
  }
}

TEST(ReadTextFile, GivesTheBytesUnchanged) {
  TempDir dir;
  // The length 11 also takes in the literal's own terminating zero, so a zero byte stands both in
  // the middle and at the end. Neither may cut the text short.
  const std::string bytes("a\rb\nc\r\n\0\xff\xfe", 11);
  WriteFile(dir / "f.txt", bytes);
  std::string path = dir / "f.txt", text;
  EXPECT_TRUE(ReadTextFile(*tessaly::platform::Env::Default(), path, text));
  EXPECT_EQ(text, bytes);
}

TEST(WriteTextFile, WritesTheTextAndCrLfCreatingMissingFolders) {
  TempDir dir;
  std::string path = dir / "a/b/c.txt";
  // Neither "a" nor "a/b" exists yet; the write makes both.
  ASSERT_TRUE(WriteTextFile(*tessaly::platform::Env::Default(), path, "設定").ok());
  std::string text;
  ASSERT_TRUE(ReadTextFile(*tessaly::platform::Env::Default(), path, text));
  EXPECT_EQ(text, "設定\r\n");

  // Writes over the longer text from before. The result is two bytes, so a write replaces the file
  // and leaves no rest of the old one.
  ASSERT_TRUE(WriteTextFile(*tessaly::platform::Env::Default(), path, "").ok());
  EXPECT_EQ(ReadFile(path), "\r\n") << "the empty text leaves exactly CR LF";
}

TEST(WriteTextFile, FailsWhereAFolderStandsAtThePath) {
  TempDir dir;
  std::filesystem::create_directory(dir / "taken");
  std::string path = dir / "taken";
  Status s = WriteTextFile(*tessaly::platform::Env::Default(), path, "x");
  EXPECT_FALSE(s.ok());
  EXPECT_FALSE(s.reason().empty());
}

TEST(AppendTextFile, AddsLinesInCallOrderAndContinuesAnOpenLastLine) {
  TempDir dir;
  std::string path = dir / "new.txt";
  ASSERT_TRUE(AppendTextFile(*tessaly::platform::Env::Default(), path, "one").ok());
  EXPECT_EQ(ReadFile(path), "one\r\n");
  ASSERT_TRUE(AppendTextFile(*tessaly::platform::Env::Default(), path, "two").ok());
  EXPECT_EQ(ReadFile(path), "one\r\ntwo\r\n");

  std::string open = dir / "open.txt";
  // The last line has no CR LF. The append does not close it first, so "def" continues it, and the
  // CR LF comes only after the new text.
  WriteFile(open, "abc");
  ASSERT_TRUE(AppendTextFile(*tessaly::platform::Env::Default(), open, "def").ok());
  EXPECT_EQ(ReadFile(open), "abcdef\r\n");
}

TEST(ReplaceTextFileLines, WritesEachLineWithCrLfAndLeavesNoTemporaryFile) {
  TempDir dir;
  std::string path = dir / "list.txt";
  WriteFile(path, "old\r\n");
  // The empty item becomes an empty line of its own and is not skipped.
  ASSERT_TRUE(ReplaceTextFileLines(*tessaly::platform::Env::Default(), path, {"a", "", "b"}).ok());
  EXPECT_EQ(ReadFile(path), "a\r\n\r\nb\r\n");

  std::filesystem::create_directory(dir / "taken");
  std::string taken = dir / "taken";
  // A folder cannot be replaced by a file, so this fails after the earlier replace has succeeded
  // in the same place.
  EXPECT_FALSE(ReplaceTextFileLines(*tessaly::platform::Env::Default(), taken, {"x"}).ok());
  int entries = 0;
  // Adds one for each entry. A temporary file left by either call would make it three.
  for (auto& e : std::filesystem::directory_iterator(dir.path())) entries += !e.path().empty();
  EXPECT_EQ(entries, 2) << "only list.txt and the folder; a failed replace cleans up";
}

TEST(SplitAtCrLf, SplitsOnlyAtCrLfPairs) {
  using V = std::vector<std::string>;
  struct Row { std::string text; V pieces; } rows[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n", {"a", ""}},
      {"a\r\nb", {"a", "b"}},
      {"\r\n\r\n", {"", "", ""}},
      {"a\rb\nc", {"a\rb\nc"}},  // lone CR and LF belong to their piece
      {"a\r\r\nb", {"a\r", "b"}},
      {"\n\r", {"\n\r"}},
  };
  // Each CR LF separates two pieces, so one pair gives two pieces and two pairs give three, with
  // empty ones kept. The empty text is the exception: it gives no piece, not an empty one. In
  // "a\r\r\nb" only the second CR belongs to the pair.
  for (auto& r : rows) EXPECT_EQ(SplitAtCrLf(r.text), r.pieces) << ::testing::PrintToString(r.text);
}

TEST(RemoveLastCharacter, RemovesOneWholeUtf8CharacterOrOneStrayByte) {
  struct Row { std::string in, out; } rows[] = {
      {"", ""},
      {"/", ""},
      {"abc", "ab"},
      {"設定", "設"},
      {"a\xF0\x9F\x98\x80", "a"},     // four-byte sequence
      {"a\x80", "a"},                 // a stray continuation byte goes alone
      {"a\xE8\xA8", "a\xE8"},         // a cut sequence loses one byte
      {"a\xC3\xA9\xA9", "a\xC3\xA9"}, // one continuation byte too many
  };
  for (auto& r : rows) {
    std::string text = r.in;
    // Only a complete sequence at the end goes as a whole: "設定" loses three bytes. In
    // "a\xC3\xA9\xA9" the last byte completes nothing, so it goes alone and the character before
    // it stays.
    RemoveLastCharacter(text);
    EXPECT_EQ(text, r.out) << ::testing::PrintToString(r.in);
  }
}

}  // namespace
}  // namespace tessaly::util
