// The command-line fields and the update command line, on the examples the program relies on.
#include <gtest/gtest.h>

#include <climits>

#include "lzh/lzh_bridge.h"
#include "lzh_test_support.h"

namespace tessaly::lzh {
namespace {

using testing::RecordingArchiver;

// Checks the functions that turn paths into command-line fields, and then RunLhaUpdate, which
// joins such fields behind fixed switches. A TextCase pairs one input with the exact text
// expected. The base folder passes through both steps in order, first the closing separator and
// then the quotes, so "/my base" becomes "/my base/" with the separator inside the quotes.
struct TextCase {
  std::string in;
  std::string out;
};

TEST(QuoteIfNeeded, QuotesForACommaOrABlankOnly) {
  const TextCase cases[] = {
      {"/d/data/a.txt", "/d/data/a.txt"},
      {"/d/my docs/b.txt", "\"/d/my docs/b.txt\""},
      {"/d/a,b.txt", "\"/d/a,b.txt\""},
      {"/d/a\tb.txt", "/d/a\tb.txt"},            // a tab is not a blank
      {"\"/d/x y\"", "\"\"/d/x y\"\""},          // already quoted: a second pair
      {"/d/say\"hi\".txt", "/d/say\"hi\".txt"},  // nothing escaped
      {"", ""},
      {" ", "\" \""},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteIfNeeded(c.in), c.out) << "[" << c.in << "]";
}

TEST(WithTrailingBackslash, DropsTrailingBlanksAndEndsInOneSeparator) {
  // Blanks go before the separator is looked for: "/tmp/ " shrinks to "/tmp/" and needs nothing
  // more, while "/tmp  " shrinks to "/tmp" and gains one. Separators already there are not merged.
  const TextCase cases[] = {
      {"/", "/"},
      {"/tmp  ", "/tmp/"},
      {"", "/"},
      {"   ", "/"},
      {"/tmp/ ", "/tmp/"},
      {"  /tmp", "  /tmp/"},  // leading blanks stay
      {"/a b", "/a b/"},
      {"/tmp//", "/tmp//"},
  };
  for (const auto& c : cases) EXPECT_EQ(WithTrailingBackslash(c.in), c.out) << "[" << c.in << "]";
}

TEST(ToShortPath, GivesThePathAsOneField) {
  EXPECT_EQ(ToShortPath(testing::RealEnv(), "/d/alll.lzh"), "/d/alll.lzh");
  // The path comes back at full length, quoted by the same rule as QuoteIfNeeded.
  EXPECT_EQ(ToShortPath(testing::RealEnv(), "/d/my docs/alll/"), "\"/d/my docs/alll/\"");
}

TEST(RunLhaUpdate, BuildsTheUpdateCommandLine) {
  struct Case {
    std::string archive, base, list, commandLine;
  };
  // The list argument arrives with its @, so the quotes go round both. The base "/base  " loses
  // its blanks first and then needs no quotes. Each line ends in a blank.
  const Case cases[] = {
      {"/d/alll.lzh", "/", "@/tmp/01A3F",
       "u -a1 -r2 -x -x1 -l1 -jp1 -o2 /d/alll.lzh / @/tmp/01A3F "},
      {"/d/my docs/alll.lzh", "/", "@/tmp/01A3F",
       "u -a1 -r2 -x -x1 -l1 -jp1 -o2 \"/d/my docs/alll.lzh\" / @/tmp/01A3F "},
      {"/d/alll.lzh", "/", "@/Temp Files/01A3F",
       "u -a1 -r2 -x -x1 -l1 -jp1 -o2 /d/alll.lzh / \"@/Temp Files/01A3F\" "},
      {"/d/a,b.lzh", "/base  ", "@/t,x/0",
       "u -a1 -r2 -x -x1 -l1 -jp1 -o2 \"/d/a,b.lzh\" /base/ \"@/t,x/0\" "},
      {"/d/alll.lzh", "/my base", "@/t/0",
       "u -a1 -r2 -x -x1 -l1 -jp1 -o2 /d/alll.lzh \"/my base/\" @/t/0 "},
  };
  for (const auto& c : cases) {
    RecordingArchiver archiver(0);
    EXPECT_TRUE(RunLhaUpdate(77, c.archive, c.base, c.list, archiver.Fn()));
    ASSERT_EQ(archiver.calls().size(), 1u);
    EXPECT_EQ(archiver.calls()[0].commandLine, c.commandLine);
  }
}

TEST(RunLhaUpdate, IsTrueOnlyForZeroAndPassesTheHandleAndA1024ByteBuffer) {
  const struct {
    int answer;
    // 256 has a zero low byte, so it would count as success if only that byte were compared.
    bool result;
  } cases[] = {{0, true}, {1, false}, {-1, false}, {256, false}, {INT_MIN, false}};
  for (const auto& c : cases) {
    RecordingArchiver archiver(c.answer);
    EXPECT_EQ(RunLhaUpdate(0x12345678, "/d/a.lzh", "/", "@/t/0", archiver.Fn()), c.result)
        << c.answer;
    ASSERT_EQ(archiver.calls().size(), 1u);
    EXPECT_EQ(archiver.calls()[0].window, 0x12345678u);
    EXPECT_EQ(archiver.calls()[0].outputSize, 1024u);
    EXPECT_TRUE(archiver.calls()[0].outputAllNul);
  }
}

}  // namespace
}  // namespace tessaly::lzh
