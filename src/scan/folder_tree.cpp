#include "scan/folder_tree.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "platform/path.h"
#include "scan/folded_sorted_list.h"

namespace tessaly::scan {
namespace {

using Index = FolderTree::Index;

// Reads the path of the last folder of `chain` from the name of chain[component] on, byte by
// byte, folded as FoldedLess folds them: the names with one separator between them.
class TextCursor {
 public:
  TextCursor(const FolderTree& tree, const std::vector<Index>& chain, std::size_t component)
      : tree_(tree), chain_(chain), component_(component), name_(tree.Name(chain[component])) {}
  // The next folded byte, or -1 at the end of the path.
  int Next() {
    if (offset_ < name_.size()) return FoldedByte(name_[offset_++]);
    if (component_ + 1 == chain_.size()) return -1;
    name_ = tree_.Name(chain_[++component_]);
    offset_ = 0;
    return FoldedByte(platform::kSep);
  }

 private:
  const FolderTree& tree_;
  const std::vector<Index>& chain_;
  std::size_t component_;
  std::string_view name_;
  std::size_t offset_ = 0;
};

}  // namespace

void FolderTree::Reset(const std::string& root) {
  Clear();
  root_ = root;
  nodes_.push_back({kRoot, 0});
}

void FolderTree::Clear() {
  std::string().swap(root_);
  std::vector<Node>().swap(nodes_);
  std::string().swap(names_);
}

void FolderTree::Reserve(std::size_t folders, std::size_t nameBytes) {
  nodes_.reserve(nodes_.size() + folders);
  names_.reserve(names_.size() + nameBytes);
}

FolderTree::Index FolderTree::Add(Index parent, std::string_view name) {
  constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
  if (nodes_.size() >= kMax || names_.size() + name.size() > kMax)
    throw std::length_error("a folder tree of more than 4 GiB of names or 2^32 folders");
  nodes_.push_back({parent, std::uint32_t(names_.size())});
  names_.append(name);
  return Index(nodes_.size() - 1);
}

void FolderTree::ChainOf(Index folder, std::vector<Index>* chain) const {
  chain->clear();
  for (Index at = folder; at != kRoot; at = nodes_[at].parent) chain->push_back(at);
  std::reverse(chain->begin(), chain->end());
}

bool FolderTree::SeparatorBefore(Index folder) const {
  return nodes_[folder].parent != kRoot || root_.empty() || root_.back() != platform::kSep;
}

std::size_t FolderTree::PathLength(Index folder) const {
  std::size_t length = root_.size();
  for (Index at = folder; at != kRoot; at = nodes_[at].parent)
    length += NameLength(at) + (SeparatorBefore(at) ? 1 : 0);
  return length;
}

void FolderTree::AppendPath(Index folder, std::string* out) const {
  // Sized first, then filled from its end up the parents: no list of the folders in between.
  const std::size_t start = out->size();
  const std::size_t length = PathLength(folder);
  out->resize(start + length);
  char* end = out->data() + start + length;
  for (Index at = folder; at != kRoot; at = nodes_[at].parent) {
    const std::string_view name = Name(at);
    end = std::copy_backward(name.begin(), name.end(), end);
    if (SeparatorBefore(at)) *--end = platform::kSep;
  }
  std::copy(root_.begin(), root_.end(), out->data() + start);
}

std::string FolderTree::Path(Index folder) const {
  // Made at the path's length, so that it holds no more than the path, then filled.
  std::string path(PathLength(folder), '\0');
  path.clear();
  AppendPath(folder, &path);
  return path;
}

bool FolderTree::PathLess(Index a, Index b, std::vector<Index>* chainA, std::vector<Index>* chainB) const {
  // Every path starts with the root's text; what follows it decides.
  if (nodes_[a].parent == nodes_[b].parent) {
    // Siblings: the paths differ only in their last names, which end both paths.
    const std::string_view x = Name(a), y = Name(b);
    if (FoldedLess()(x, y)) return true;
    if (FoldedLess()(y, x)) return false;
    return a > b;
  }
  ChainOf(a, chainA);
  ChainOf(b, chainB);
  std::size_t shared = 0;
  while (shared < chainA->size() && shared < chainB->size() && (*chainA)[shared] == (*chainB)[shared]) ++shared;
  // An ancestor's path is a prefix of its descendants' paths.
  if (shared == chainA->size()) return true;
  if (shared == chainB->size()) return false;
  TextCursor x(*this, *chainA, shared), y(*this, *chainB, shared);
  for (;;) {
    const int p = x.Next(), q = y.Next();
    if (p != q) return p < q;
    if (p < 0) return a > b;
  }
}

std::vector<FolderTree::Index> FolderTree::SortedOrder() const {
  std::vector<Index> order(nodes_.size());
  if (order.empty()) return order;
  std::iota(order.begin(), order.end(), kRoot);
  // The root's path is a prefix of every other, so it stays first.
  std::vector<Index> chainA, chainB;
  std::sort(order.begin() + 1, order.end(),
            [&](Index a, Index b) { return PathLess(a, b, &chainA, &chainB); });
  return order;
}

}  // namespace tessaly::scan
