#pragma once
// The folders of one walk, held as names under their parents: a folder costs its name and eight
// bytes, never its full path, which is rebuilt only where it is needed. The walk's sorted result
// is an order over this tree (SortedOrder), not a list of path texts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::scan {

class FolderTree {
 public:
  using Index = std::uint32_t;
  static constexpr Index kRoot = 0;

  // Starts a new tree whose root is `root`, the target exactly as the walk was given it.
  void Reset(const std::string& root);
  // Empties the tree and gives its memory back.
  void Clear();
  bool empty() const { return nodes_.empty(); }
  // Folders in the tree, the root included. Indexes run from 0 (the root) in the order of Add.
  std::size_t size() const { return nodes_.size(); }

  // Room for `folders` more folders whose names hold `nameBytes` bytes in all, so that adding a
  // level grows the tree once, to its exact size.
  void Reserve(std::size_t folders, std::size_t nameBytes);
  // Adds the subfolder `name` (no separator in it) of `parent`; returns its index.
  Index Add(Index parent, std::string_view name);
  std::string_view Name(Index folder) const {
    return std::string_view(names_.data() + nodes_[folder].nameOffset, NameLength(folder));
  }

  // Appends the full path of `folder` to *out: the root as given; any other folder as its
  // parent's path, one separator (none after a root that already ends in one) and its name.
  void AppendPath(Index folder, std::string* out) const;
  std::string Path(Index folder) const;

  // Every folder once, the root first, the others in FoldedLess order of their paths; folders
  // whose paths rank equal stand newest (highest index) first, as insertion into a sorted list
  // puts each new entry ahead of those that rank equal to it.
  std::vector<Index> SortedOrder() const;

 private:
  struct Node {
    Index parent;
    std::uint32_t nameOffset;  // into names_; the name ends where the next folder's begins
  };
  std::size_t NameLength(Index folder) const {
    const std::size_t end = folder + 1 < nodes_.size() ? nodes_[folder + 1].nameOffset : names_.size();
    return end - nodes_[folder].nameOffset;
  }
  // Whether a separator stands before the name of `folder` (not the root) in its path.
  bool SeparatorBefore(Index folder) const;
  std::size_t PathLength(Index folder) const;
  // The folders from the root's child down to `folder` (the root left out).
  void ChainOf(Index folder, std::vector<Index>* chain) const;
  // FoldedLess on the paths of two different non-root folders; ties broken newest first.
  bool PathLess(Index a, Index b, std::vector<Index>* chainA, std::vector<Index>* chainB) const;

  std::string root_;
  std::vector<Node> nodes_;
  std::string names_;  // every name but the root's, one after another
};

}  // namespace tessaly::scan
