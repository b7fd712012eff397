// The one quoting rule of the command lines, and the split that reads them back.
#include "util/fields.h"

#include <gtest/gtest.h>

namespace tessaly::util {
namespace {

TEST(CommandFields, QuotedFieldsComeBackWhole) {
  const std::vector<std::string> fields = {"u", "-a1", "/my docs/a,b.lzh", "C:\\", "@/tmp/x y.tmp",
                                           "日本語 フォルダ", "tab\there"};
  std::string line;
  // Two blanks after each field: a run of blanks counts as one gap and the blanks at the end add
  // no empty field.
  for (const auto& field : fields) line += QuoteField(field) + "  ";
  // The split must replace what the vector held, not add to it.
  std::vector<std::string> back = {"left over"};
  ASSERT_TRUE(SplitFields(line, &back).ok()) << line;
  EXPECT_EQ(back, fields) << line;
}

TEST(CommandFields, QuotesOnlyForABlankOrAComma) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {{"plain", "plain"}, {"a b", "\"a b\""}, {"a,b", "\"a,b\""},
              {"tab\tno", "tab\tno"}, {"", ""}, {" ", "\" \""}};
  // A tab or an empty text stays unquoted, so an empty field has to be written as "" by hand to
  // survive a split.
  for (const auto& row : rows) EXPECT_EQ(QuoteField(row.in), row.out) << "[" << row.in << "]";
}

TEST(CommandFields, SplitEdges) {
  std::vector<std::string> fields;
  ASSERT_TRUE(SplitFields("GET \"\" x", &fields).ok());
  EXPECT_EQ(fields, (std::vector<std::string>{"GET", "", "x"}));  // an empty quoted field stays
  ASSERT_TRUE(SplitFields("   ", &fields).ok());
  EXPECT_TRUE(fields.empty());
  // The quote is never closed, which fails the whole split rather than yielding a guessed last
  // field.
  EXPECT_FALSE(SplitFields("x -c \"/a b.lzh /out/", &fields).ok());
}

}  // namespace
}  // namespace tessaly::util
