// The sorted target list, AddItemUnique, and backuplist.txt's reader and writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "platform/env.h"
#include "targets/mdl_listbox.h"
#include "targets/target_list.h"
#include "temp_dir.h"

namespace tessaly::targets {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using V = std::vector<std::string>;

// Copies the list into a vector, so that a comparison covers the order as well and a failure
// prints both sides.
V Entries(const SortedList& list) { return V(list.begin(), list.end()); }

TEST(AddItemUnique, KeepsTheListSortedIgnoringCaseAndFreeOfExactTwins) {
  struct Row {
    const char* name;
    V added;
    V expected;
    // What AddItemUnique answers for each added item: true when an exact twin was already there
    // and nothing was added.
    std::vector<bool> results;
  } rows[] = {
      {"case-insensitive order", {"b", "A", "c", "B2"}, {"A", "b", "B2", "c"}, {0, 0, 0, 0}},
      {"an exact twin is refused", {"/x/data", "/x/data"}, {"/x/data"}, {0, 1}},
      {"case variants are both kept, newest first", {"/x/data", "/x/Data"}, {"/x/Data", "/x/data"}, {0, 0}},
      // The twin of the third entry is not the new entry's neighbour; it is still found.
      {"three variants", {"x", "X", "x", "X"}, {"X", "x"}, {0, 0, 1, 1}},
      {"a prefix sorts first", {"/ab", "/a", "/A/"}, {"/a", "/A/", "/ab"}, {0, 0, 0}},
      {"other bytes by their value", {"\xE8\xA8\xAD", "z", "\xC3\xA9", "\xC3\x89"},
       {"z", "\xC3\x89", "\xC3\xA9", "\xE8\xA8\xAD"}, {0, 0, 0, 0}},
      {"the empty text", {"", "a", ""}, {"", "a"}, {0, 0, 1}},
  };
  for (auto& r : rows) {
    // A new list for each row; within a row the items pile up in the order given.
    SortedList list;
    for (size_t i = 0; i < r.added.size(); ++i) {
      // Indexing a `std::vector<bool>` gives a proxy object, and the cast turns it into a plain
      // bool to compare and print.
      EXPECT_EQ(AddItemUnique(list, r.added[i]), bool(r.results[i])) << r.name << ", item " << i;
    }
    EXPECT_EQ(Entries(list), r.expected) << r.name;
  }
}

// The reader takes the last character off whatever it is, without checking for a separator:
// "/data" comes back as "/dat". A file edited by hand therefore needs the separator on every line.
TEST(ReadTargetList, TakesEachNonEmptyLineLessItsLastCharacter) {
  TempDir dir;
  std::string path = dir / "backuplist.txt";
  struct Row { const char* name; std::string text; V expected; } rows[] = {
      {"as written", "/data/\r\n/work/\r\n", {"/data", "/work"}},
      {"empty line between", "/data/\r\n\r\n/work/\r\n", {"/data", "/work"}},
      {"no separator at the end", "/data\r\n", {"/dat"}},
      {"last line open", "/work/\r\n/data/", {"/data", "/work"}},
      {"sorted and unique", "/b/\r\n/A/\r\n/b/\r\n", {"/A", "/b"}},
      {"a UTF-8 character goes whole", "/設定\r\n", {"/設"}},
      {"lone CR and LF stay", "/a\r/\r\n/b\n/\r\n", {"/a\r", "/b\n"}},
      {"bytes that are not UTF-8", std::string("/\xff\0/\r\n", 6), {std::string("/\xff\0", 3)}},
      {"a lone separator", "/\r\n", {""}},
      {"only line ends", "\r\n\r\n", {}},
      {"empty", "", {}},
  };
  for (auto& r : rows) {
    WriteFile(path, r.text);
    // The old entry must be gone afterwards: a read replaces the list and does not add to it.
    SortedList list = {"stale"};
    ReadTargetList(*tessaly::platform::Env::Default(), path, list);
    EXPECT_EQ(Entries(list), r.expected) << r.name;
  }
  SortedList list = {"stale"};
  ReadTargetList(*tessaly::platform::Env::Default(), dir / "missing.txt", list);
  // A missing file empties the list too, so nothing from an earlier load survives.
  EXPECT_TRUE(list.empty());
}

TEST(ReadTargetList, HasNoSixteenBitLimit) {
  TempDir dir;
  std::string path = dir / "backuplist.txt", text;
  // More than 32767, the largest signed 16-bit number.
  const int count = 40000;
  // Counts down, so the file's order is not the list's order and the reader has to sort.
  for (int i = count; i > 0; --i) text += "/t/" + std::to_string(i) + "/\r\n";
  WriteFile(path, text);
  SortedList list;
  ReadTargetList(*tessaly::platform::Env::Default(), path, list);
  ASSERT_EQ(list.size(), size_t(count));
  EXPECT_EQ(*list.begin(), "/t/1");
  // Entries are compared as text: "/t/9999" comes after "/t/40000" because "9" is greater than
  // "4".
  EXPECT_EQ(*list.rbegin(), "/t/9999");
  ASSERT_TRUE(WriteTargetList(*tessaly::platform::Env::Default(), path, list).ok());
  // The lines are written in another order than they were read, but they are the same lines, so
  // the size must match exactly.
  EXPECT_EQ(ReadFile(path).size(), text.size());
}

TEST(WriteTargetList, WritesEntryAndSeparatorPerLineOrDeletesForAnEmptyList) {
  TempDir dir;
  std::string path = dir / "backuplist.txt";
  // The explicit length keeps the zero byte, at which a plain literal would end.
  SortedList list = {"/work", "/data", std::string("/\xff\0", 3)};
  ASSERT_TRUE(WriteTargetList(*tessaly::platform::Env::Default(), path, list).ok());
  // 8 + 8 + 6 = 22 bytes: two lines of "/data/" length and one of three bytes plus separator and
  // CR LF. The byte FF sorts last.
  EXPECT_EQ(ReadFile(path), std::string("/data/\r\n/work/\r\n/\xff\0/\r\n", 22));
  SortedList back;
  ReadTargetList(*tessaly::platform::Env::Default(), path, back);
  EXPECT_EQ(back, list) << "a save and a load give the same list";

  ASSERT_TRUE(WriteTargetList(*tessaly::platform::Env::Default(), path, {}).ok());
  EXPECT_FALSE(std::filesystem::exists(path));
  // The file is already gone here, so deleting twice in a row succeeds.
  EXPECT_TRUE(WriteTargetList(*tessaly::platform::Env::Default(), path, {}).ok()) << "no file to delete is no failure";
}

TEST(WriteTargetList, AFailureIsReportedAndLeavesWhatWasThere) {
  TempDir dir;
  std::string path = dir / "backuplist.txt";
  // A folder at the list's own path makes the write fail whatever the user's permissions are.
  std::filesystem::create_directory(path);
  Status s = WriteTargetList(*tessaly::platform::Env::Default(), path, {"/data"});
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.reason().find("backuplist.txt"), std::string::npos) << s.reason();
  EXPECT_TRUE(std::filesystem::is_directory(path));
  EXPECT_TRUE(WriteTargetList(*tessaly::platform::Env::Default(), path, {}).ok()) << "a folder is no normal file: nothing to delete";
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

}  // namespace
}  // namespace tessaly::targets
