// The updated-file collection: which files count as updated, the paths and order it writes,
// the spare element at the end of updatedFiles, and what it skips and names.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "scan_fixture.h"

namespace tessaly::scan {
namespace {

using Paths = std::vector<std::string>;

// The constructor puts the marker file at kMarkerTime, and File() defaults to an offset of 1
// second, so a file made without an offset counts as updated. Tests that need a file that does not
// count pass an offset of 0 or less.
class CollectTest : public ScanTest {
 protected:
  CollectTest() { Marker(); }
  // updatedFiles without its spare element, after checking that the spare is there.
  Paths Collected() const {
    const Paths& all = scanner_.updatedFiles;
    EXPECT_FALSE(all.empty());
    // EXPECT_FALSE records a failure but lets the test run on, so this return keeps back() and
    // end() - 1 from being used on an empty vector.
    if (all.empty()) return {};
    EXPECT_EQ(all.back(), "") << "the last element is the spare one";
    return Paths(all.begin(), all.end() - 1);
  }
};

TEST_F(CollectTest, PathsJoinFolderAndNameWithOneSeparator) {
  File("data/a.txt");
  File("data/sub/b.txt");
  for (const std::string& target : {Target("data"), P("data")}) {
    // Collection appends to this list, so without the reset the second pass would still hold the
    // paths of the first.
    scanner_.updatedFiles = {""};
    Collect(target);
    EXPECT_EQ(Collected(), (Paths{P("data/a.txt"), P("data/sub/b.txt")})) << target;
  }
}

TEST_F(CollectTest, OnlyFilesOfALaterSecondThanTheMarkerCount) {
  struct Case {
    const char* name;
    std::int64_t offset;  // seconds after the marker's whole second
    long nanoseconds;
    bool collected;
  } cases[] = {
      {"one-second-later", 1, 0, true},
      {"same-second", 0, 0, false},
      {"same-second-but-fraction-later", 0, 900'000'000, false},
      {"one-second-earlier", -1, 0, false},
      {"much-later", 86'400 * 365, 0, true},
  };
  // The marker's own fraction must not count either.
  struct timespec markerTimes[2] = {{kMarkerTime, 100'000'000}, {kMarkerTime, 100'000'000}};
  // With the marker at .1 of its second, "one-second-later" is just 0.9 s newer yet counts,
  // because its whole second is higher. "same-second-but-fraction-later" is 0.8 s newer and does
  // not count.
  ASSERT_EQ(::utimensat(AT_FDCWD, scanner_.checkFilePath.c_str(), markerTimes, 0), 0);
  for (const Case& c : cases) {
    std::string path = P(std::string("data/") + c.name);
    testing::WriteFile(path, "x");
    struct timespec times[2] = {{time_t(kMarkerTime + c.offset), c.nanoseconds},
                                {time_t(kMarkerTime + c.offset), c.nanoseconds}};
    // The times are set after the write, since writing the file moves its modified time to the
    // present.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  Collect(Target("data"));
  Paths got = Collected();
  for (const Case& c : cases) {
    bool found = std::find(got.begin(), got.end(), P(std::string("data/") + c.name)) != got.end();
    EXPECT_EQ(found, c.collected) << c.name;
  }
}

TEST_F(CollectTest, HiddenSystemAndLinkedFilesAreNeverCollected) {
  File("data/plain.txt");
  File("data/.hidden");
  // This name has no leading dot; the file is left out because the folder holding it is hidden and
  // is not entered.
  File("data/.cache/inside.txt");
  File("elsewhere/target.txt");
  // The link's destination is newer than the marker, so following the link would add a second path
  // to the result.
  Link("data/link.txt", P("elsewhere/target.txt"));
  File("data/sub/.also-hidden");
  Link("data/sub/loop", "..");
  ASSERT_EQ(::mkfifo(P("data/fifo").c_str(), 0600), 0);
  Collect(Target("data"));
  EXPECT_EQ(Collected(), Paths{P("data/plain.txt")});
}

TEST_F(CollectTest, OrderIsTargetsThenFoldersInListOrderAndTheSpareFollows) {
  File("one/z.txt");
  File("one/B/y.txt");
  File("one/a/x.txt");
  File("one/a/old.txt", -5);
  File("two/w.txt");
  // The list starts as a previous target would leave it. New paths must take the place of the
  // spare, and a single spare must end the list again, however many targets follow.
  scanner_.updatedFiles = {"earlier", ""};
  Collect(Target("one"));
  Collect(Target("two"));
  // z.txt leads because a target's own files come before those of its subfolders. Folder a
  // precedes B although 'B' is the smaller byte, since the folder order ignores letter case.
  EXPECT_EQ(scanner_.updatedFiles, (Paths{"earlier", P("one/z.txt"), P("one/a/x.txt"),
                                          P("one/B/y.txt"), P("two/w.txt"), ""}));
}

TEST_F(CollectTest, FilesOfOneFolderAreAllCollectedOnce) {
  for (int i = 0; i < 200; ++i) File("data/f" + std::to_string(i));
  Collect(Target("data"));
  Paths got = Collected();
  ASSERT_EQ(got.size(), 200u);
  std::sort(got.begin(), got.end());
  // Sorting puts equal paths side by side, so 200 entries without an equal pair mean that no file
  // was taken twice and none was missed.
  EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
  EXPECT_EQ(scanner_.updatedFiles.size(), 201u);
}

TEST_F(CollectTest, NothingNewerLeavesUpdatedFilesAsItWas) {
  File("data/old.txt", -100);
  File("data/sub/same.txt", 0);
  scanner_.updatedFiles = {"kept", ""};
  Collect(Target("data"));
  // Comparing the whole list, not just its paths, also catches a second spare being added when
  // there is nothing to collect.
  EXPECT_EQ(scanner_.updatedFiles, (Paths{"kept", ""}));
}

// Targets are collected independently and no duplicates are removed between them, so the two files
// below inner appear at positions 2 and 3 and again at 4 and 5.
TEST_F(CollectTest, OverlappingTargetsGiveTheSharedFilesTwice) {
  File("data/top.txt");
  File("data/inner/a.txt");
  File("data/inner/deeper/b.txt");
  Collect(Target("data"));
  Collect(Target("data/inner"));
  EXPECT_EQ(Collected(),
            (Paths{P("data/top.txt"), P("data/inner/a.txt"), P("data/inner/deeper/b.txt"),
                   P("data/inner/a.txt"), P("data/inner/deeper/b.txt")}));
}

TEST_F(CollectTest, MissingTargetAddsNothingAndTheNextTargetStillCounts) {
  File("data/a.txt");
  Collect(Target("gone"));
  EXPECT_EQ(ui_.messages().size(), 1u);
  EXPECT_EQ(captions_, Paths{Target("gone")}) << "the target's path stays in the caption";
  EXPECT_EQ(ui_.doEventsCalls(), 1);
  EXPECT_TRUE(Collected().empty());
  Collect(Target("data"));
  EXPECT_EQ(Collected(), Paths{P("data/a.txt")});
  // The missing target never reached the walk's caption, so kWalkCaption appears once, after the
  // path of the target that exists.
  EXPECT_EQ(captions_, (Paths{Target("gone"), Target("data"), kWalkCaption}));
  EXPECT_EQ(ui_.doEventsCalls(), 2) << "events are processed once per target, before the walk";
  EXPECT_EQ(ui_.messages().size(), 1u);
}

TEST_F(CollectTest, WithoutAMarkerEveryFileCounts) {
  File("data/old.txt", -1'000'000);
  File("data/sub/new.txt", 10);
  // The constructor's marker still exists under another name; this path was never created, so
  // there is no time to compare with and even a file 1,000,000 s older is collected.
  scanner_.checkFilePath = P("marker/missing.txt");
  Collect(Target("data"));
  EXPECT_EQ(Collected(), (Paths{P("data/old.txt"), P("data/sub/new.txt")}));
}

// A folder whose names can be read but whose entries cannot be examined (no search right)
// stands for files that vanish between listing and examining: the same path in the code.
TEST_F(CollectTest, UnreadableFoldersAndUnexaminableFilesAreSkippedAndNamed) {
  File("data/a.txt");
  File("data/locked/hidden-by-mode.txt");
  File("data/noexec/seen-not-examined.txt");
  Folder("data/noexec/sub");
  File("data/z/b.txt");
  ASSERT_EQ(::chmod(P("data/locked").c_str(), 0), 0);
  // Mode 0444 grants reading without search: the names in the folder can be listed, but examining
  // an entry fails. Both modes are changed last, because the files inside could not be created
  // afterwards.
  ASSERT_EQ(::chmod(P("data/noexec").c_str(), 0444), 0);
  WithoutAccessOverride guard;
  if (!guard.ok()) GTEST_SKIP() << "cannot lower the access override of root here";
  Collect(Target("data"));
  EXPECT_EQ(Collected(), (Paths{P("data/a.txt"), P("data/z/b.txt")}));
  std::vector<std::pair<std::string, std::string>> skipped;
  for (const SkippedItem& item : scanner_.skipped()) skipped.push_back({item.path, item.reason});
  // Sorted because this test fixes which items are named and why, not the order in which they are
  // found.
  std::sort(skipped.begin(), skipped.end());
  EXPECT_EQ(skipped, (std::vector<std::pair<std::string, std::string>>{
                         {P("data/locked"), "Permission denied"},
                         {P("data/noexec/seen-not-examined.txt"), "Permission denied"},
                         {P("data/noexec/sub"), "Permission denied"}}))
      << "each named once, though the walk and the scan both meet the folders";
}

}  // namespace
}  // namespace tessaly::scan
