// The breadth-first folder walk: its sorted result, its lists between walks, its caption and
// message, and how it treats links, hidden folders and folders it cannot list.
#include <fcntl.h>

#include <algorithm>

#include "scan_fixture.h"

namespace tessaly::scan {
namespace {

using Paths = std::vector<std::string>;
using platform::MsgButtons;
using platform::MsgIcon;

// No marker is set up here: these tests call fldsch directly and check its list of folders, not
// the times of files.
class WalkTest : public ScanTest {
 protected:
  // The result of a walk stays in fldList2 until the next one, while these two lists must be empty
  // again whenever fldsch returns, also after a missing target.
  void ExpectListsEmptyBetweenWalks() const {
    EXPECT_TRUE(scanner_.fldList1().empty());
    EXPECT_TRUE(scanner_.fldList3().empty());
  }
};

TEST_F(WalkTest, WorkedExampleSortsEveryLevelIntoOneList) {
  Folder("data/b");
  Folder("data/a/x");
  File("data/a/file.txt");  // files are no folders
  scanner_.fldsch(Target("data"));
  // Breadth first, a and b are met before a/x, yet a/x stands between them because the result is
  // sorted by whole path. The target leads, as its path with the separator is a prefix of the
  // others.
  EXPECT_EQ(scanner_.fldList2(),
            (Paths{Target("data"), P("data/a"), P("data/a/x"), P("data/b")}));
  ExpectListsEmptyBetweenWalks();
  EXPECT_EQ(captions_, Paths{kWalkCaption});
  EXPECT_EQ(ui_.doEventsCalls(), 0) << "the walk processes no events";
  EXPECT_TRUE(ui_.messages().empty());
  EXPECT_TRUE(scanner_.skipped().empty());
}

TEST_F(WalkTest, TargetWithoutSubfoldersGivesItsOwnEntryOnly) {
  Folder("data");
  File("data/only.txt");
  scanner_.fldsch(Target("data"));
  EXPECT_EQ(scanner_.fldList2(), Paths{Target("data")});
  ExpectListsEmptyBetweenWalks();
  EXPECT_EQ(captions_, Paths{kWalkCaption});
}

TEST_F(WalkTest, MissingTargetShowsOneMessageAndLeavesTheResultEmpty) {
  Folder("found/sub");
  File("plain.txt");
  scanner_.fldsch(Target("found"));  // a result that the next walk must clear
  // The successful walk above recorded a caption; it is dropped so that the check after the loop
  // sees just what the missing targets do.
  captions_.clear();
  // The second target names an existing regular file with a separator behind it. It is no folder,
  // so it must be treated just like a path that does not exist.
  for (const std::string& missing : {Target("nowhere"), Target("plain.txt")}) {
    ui_.Clear();
    scanner_.fldsch(missing);
    ASSERT_EQ(ui_.messages().size(), 1u) << missing;
    EXPECT_EQ(ui_.messages()[0].text, kTargetNotFoundMessage);
    EXPECT_EQ(ui_.messages()[0].buttons, MsgButtons::Ok);
    EXPECT_EQ(ui_.messages()[0].icon, MsgIcon::None);
    EXPECT_TRUE(scanner_.fldList2().empty()) << missing;
    ExpectListsEmptyBetweenWalks();
  }
  EXPECT_TRUE(captions_.empty()) << "a missing target leaves the caption as it was";
}

TEST_F(WalkTest, SecondWalkHoldsNothingOfTheFirst) {
  Folder("one/a/deep");
  Folder("two/b");
  scanner_.fldsch(Target("one"));
  scanner_.fldsch(Target("two"));
  // Unlike updatedFiles, which grows from target to target, fldList2 is replaced by each walk.
  EXPECT_EQ(scanner_.fldList2(), (Paths{Target("two"), P("two/b")}));
  ExpectListsEmptyBetweenWalks();
}

TEST_F(WalkTest, OrderIgnoresLetterCaseAndNamesKeepTheirOwn) {
  // Alpha and alpha must become two folders, so the test needs a file system that tells letter
  // case apart. The ten entries expected below are these eight, Inner and the target.
  for (const char* name : {"beta", "Alpha", "ALPHA2", "alpha", "_under", "Gamma", "b-c", "b"})
    Folder(std::string("data/") + name);
  Folder("data/Alpha/Inner");
  scanner_.fldsch(Target("data"));
  const Paths& got = scanner_.fldList2();
  ASSERT_EQ(got.size(), 10u);
  EXPECT_EQ(got[0], Target("data"));
  EXPECT_EQ(got[1], P("data/_under")) << "folded to lower case, '_' ranks before the letters";
  // "Alpha" and "alpha" rank equal: which one comes first is the lister's order.
  Paths equal(got.begin() + 2, got.begin() + 4);
  std::sort(equal.begin(), equal.end());
  EXPECT_EQ(equal, (Paths{P("data/Alpha"), P("data/alpha")}));
  EXPECT_EQ(Paths(got.begin() + 4, got.end()),
            (Paths{P("data/Alpha/Inner"), P("data/ALPHA2"), P("data/b"), P("data/b-c"),
                   P("data/beta"), P("data/Gamma")}))
      << "'/' ranks before '2', '-' before 'e'";
}

// A wider tree checked against an independent listing: every folder exactly once, in order.
TEST_F(WalkTest, EveryFolderOnceInFoldedOrder) {
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 5; ++j)
      for (int k = 0; k < 3; ++k)
        Folder("data/L1_" + std::to_string(i) + "/l2_" + std::to_string(j) + "/L3_" +
               std::to_string(k));
  // The loops above give 6 + 30 + 90 folders. The chain adds 61 more, nested one in another, so
  // the walk must also go through many levels that hold a single folder.
  std::string chain = "data/chain";
  for (int depth = 0; depth < 60; ++depth) chain += "/d";
  Folder(chain);
  Paths expected{Target("data")};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(P("data")))
    expected.push_back(entry.path().string());
  // The target is already in its place at the front. No two of these paths are equal when folded,
  // so std::sort, which does not keep the order of ties, still gives one possible result.
  std::sort(expected.begin() + 1, expected.end(), FoldedLess());
  scanner_.fldsch(Target("data"));
  EXPECT_EQ(scanner_.fldList2(), expected);
  ExpectListsEmptyBetweenWalks();
}

TEST_F(WalkTest, LinksAndHiddenFoldersAreNotWalked) {
  Folder("data/a");
  // objects is not hidden itself; it stays out because the walk does not enter its parent.
  Folder("data/.git/objects");
  Folder("elsewhere/outside");
  Link("data/a/up", "..");              // a loop back to an ancestor
  Link("data/a/self", ".");             // a loop onto itself
  Link("data/out", P("elsewhere"));     // a folder outside the tree
  ASSERT_EQ(::mkfifo(P("data/fifo").c_str(), 0600), 0);
  scanner_.fldsch(Target("data"));
  EXPECT_EQ(scanner_.fldList2(), (Paths{Target("data"), P("data/a")}));
}

TEST_F(WalkTest, TargetWithoutTrailingSeparatorIsKeptAsPassed) {
  Folder("data/a");
  scanner_.fldsch(P("data"));
  // The target's entry gets no separator added, while the path of a subfolder still gets exactly
  // one between folder and name.
  EXPECT_EQ(scanner_.fldList2(), (Paths{P("data"), P("data/a")}));
}

TEST_F(WalkTest, FolderThatCannotBeListedIsKeptNamedAndNotEntered) {
  Folder("data/locked/inner");
  Folder("data/open/sub");
  ASSERT_EQ(::chmod(P("data/locked").c_str(), 0), 0);
  WithoutAccessOverride guard;
  if (!guard.ok()) GTEST_SKIP() << "cannot lower the access override of root here";
  scanner_.fldsch(Target("data"));
  // locked was found by listing data, so it keeps its entry although its own listing fails; inner
  // is never seen. The walk then goes on with open and its subfolder.
  EXPECT_EQ(scanner_.fldList2(),
            (Paths{Target("data"), P("data/locked"), P("data/open"), P("data/open/sub")}));
  ExpectListsEmptyBetweenWalks();
  ASSERT_EQ(scanner_.skipped().size(), 1u);
  EXPECT_EQ(scanner_.skipped()[0].path, P("data/locked"));
  EXPECT_EQ(scanner_.skipped()[0].reason, "Permission denied");
}

struct OrderCase {
  const char* a;
  const char* b;
  bool less;
};

TEST(FoldedLessTest, ComparesBytesWithAsciiLettersFolded) {
  // "A" and "a" are less in neither direction, so they tie. '_' lies between 'Z' and 'a' in ASCII,
  // so the "_" and "A" row holds only when folding goes to lower case. The last two rows need
  // bytes compared as unsigned and letters outside ASCII left unfolded. Since '-' ranks before
  // '/', a sibling such as a-b can stand between a folder a and its own subfolder a/x.
  const OrderCase cases[] = {
      {"a", "B", true},       {"B", "a", false},     {"A", "a", false},  {"a", "A", false},
      {"_", "a", true},       {"_", "A", true},      {"ab", "abc", true}, {"d/", "d/a", true},
      {"d/a-b", "d/a/x", true}, {"z", "\xc3\xa9", true}, {"\xc3\x89", "\xc3\xa9", true},
  };
  for (const OrderCase& c : cases)
    EXPECT_EQ(FoldedLess()(c.a, c.b), c.less) << '"' << c.a << "\" < \"" << c.b << '"';
}

TEST(FoldedSortedListTest, NewEntryGoesAheadOfEqualOnesAlsoAfterReading) {
  FoldedSortedList list;
  list.Insert("b");
  list.Insert("Apple");
  list.Insert("apple");
  // apple was inserted after Apple and ties with it, so it goes in front. That is why folders with
  // equal names come out in the reverse of their insertion order.
  EXPECT_EQ(list.Items(), (Paths{"apple", "Apple", "b"}));
  list.Insert("APPLE");  // after a read: the earlier entries keep their order
  list.Insert("0");
  EXPECT_EQ(list.Items(), (Paths{"0", "APPLE", "apple", "Apple", "b"}));
  list.Clear();
  EXPECT_TRUE(list.Items().empty());
}

}  // namespace
}  // namespace tessaly::scan
