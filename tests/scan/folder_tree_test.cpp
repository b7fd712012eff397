// The walk's tree of folder names: the paths it rebuilds, and its sorted order, which must be
// exactly the order of inserting every path into the sorted result list one by one.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "scan/folded_sorted_list.h"
#include "scan/folder_tree.h"

namespace tessaly::scan {
namespace {

using Index = FolderTree::Index;
using Paths = std::vector<std::string>;

TEST(FolderTreeTest, PathsAreTheRootAsGivenThenOneSeparatorBeforeEachName) {
  struct Row {
    const char* root;
    const char* child;
    const char* grandchild;
  } rows[] = {
      {"/data/", "/data/a", "/data/a/b"},
      {"/data", "/data/a", "/data/a/b"},
      {"data", "data/a", "data/a/b"},
      {"/", "/a", "/a/b"},
      {"", "/a", "/a/b"},
  };
  for (const Row& row : rows) {
    FolderTree tree;
    tree.Reset(row.root);
    const Index a = tree.Add(FolderTree::kRoot, "a");
    const Index b = tree.Add(a, "b");
    EXPECT_EQ(tree.Path(FolderTree::kRoot), row.root) << row.root;
    EXPECT_EQ(tree.Path(a), row.child) << row.root;
    EXPECT_EQ(tree.Path(b), row.grandchild) << row.root;
    std::string appended = "x";
    tree.AppendPath(b, &appended);
    EXPECT_EQ(appended, std::string("x") + row.grandchild) << row.root;
  }
}

// Names from bytes that rank around the separator ('-' and '.' before '/', '0' after it), letters
// in both cases, and UTF-8, so that prefixes, ties and the separator's place all occur.
std::string RandomName(std::mt19937& random) {
  static const char* const kPieces[] = {"a", "A", "b", "B", "-", ".", "_", " ", "0", "z", "\xc3\xa9", "\xc3\x89"};
  std::uniform_int_distribution<int> length(1, 3), piece(0, std::size(kPieces) - 1);
  std::string name;
  for (int n = length(random); n > 0; --n) name += kPieces[piece(random)];
  return name;
}

TEST(FolderTreeTest, SortedOrderIsTheOrderOfInsertingEachPathIntoTheSortedList) {
  for (const char* root : {"/t/", "/t"}) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
      std::mt19937 random(seed);
      FolderTree tree;
      tree.Reset(root);
      FoldedSortedList expected;
      for (int n = 0; n < 400; ++n) {
        // Mostly below recent folders, so that the tree grows deep as well as wide.
        std::uniform_int_distribution<Index> pick(tree.size() > 8 ? Index(tree.size() - 8) : 0, Index(tree.size() - 1));
        const Index parent = random() % 4 == 0 ? FolderTree::kRoot : pick(random);
        expected.Insert(tree.Path(tree.Add(parent, RandomName(random))));
      }
      expected.Insert(root);  // the walk inserts the target itself last
      Paths got;
      for (Index folder : tree.SortedOrder()) got.push_back(tree.Path(folder));
      ASSERT_EQ(got, expected.Items()) << "root " << root << ", seed " << seed;
    }
  }
}

TEST(FolderTreeTest, EmptyTreeHasNoOrderAndARootAloneIsItsOwnOrder) {
  FolderTree tree;
  EXPECT_TRUE(tree.SortedOrder().empty());
  tree.Reset("/only/");
  EXPECT_EQ(tree.SortedOrder(), std::vector<Index>{FolderTree::kRoot});
  tree.Clear();
  EXPECT_TRUE(tree.empty());
}

}  // namespace
}  // namespace tessaly::scan
