#include "archiver/codec/match_finder.h"

#include <algorithm>
#include <cstring>

#include "archiver/codec/format.h"

namespace tessaly::archiver::codec {

namespace {

constexpr std::size_t kHashSize = std::size_t{1} << 16;
// The nearest 3-byte match is found only while its slot still names it. Over a 64 KiB window of
// data with many distinct 3-byte strings (programs, compressed files) a smaller table let other
// strings take most slots first, and those matches were lost.
constexpr int kHash3Bits = 18;
constexpr int kPrefetchAhead = 4;  // twice that and a hash's 4 bytes stay in the 16 of slack
constexpr std::size_t kHash3Size = std::size_t{1} << kHash3Bits;

std::uint32_t Load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
std::uint32_t Hash3(const std::uint8_t* p) { return ((Load32(p) & 0xFFFFFF) * 2246822519u) >> (32 - kHash3Bits); }
std::uint32_t Hash4(const std::uint8_t* p) { return (Load32(p) * 2654435761u) >> 16; }

// Common prefix of `a` and `b`, from `n` on, at most `limit`; both may be read 8 bytes past it.
int ExtendMatch(const std::uint8_t* a, const std::uint8_t* b, int n, int limit) {
  while (n < limit) {
    std::uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x != y) return std::min(limit, n + (__builtin_ctzll(x ^ y) >> 3));
    n += 8;
  }
  return limit;
}

}  // namespace

MatchFinder::MatchFinder()
    : head_(new std::int32_t[kHashSize]), head3_(new std::int32_t[kHash3Size]), tree_(new std::uint16_t[2 * kCyclic]) {
  std::fill(head_.get(), head_.get() + kHashSize, -1);
  std::fill(head3_.get(), head3_.get() + kHash3Size, -1);
}

// A stream starts more than the largest dictionary past the last position of the one before.
// Tree links need no reset: a search starts from a head in reach, and every link it follows
// was written when its position was entered.
void MatchFinder::Start(std::int32_t dictSize, int depth, int nice) {
  dictSize_ = dictSize;
  depth_ = depth;
  nice_ = std::clamp(nice, kMinMatch, kMaxMatch);
  base_ = next_ + (1 << 16) + 1;
  if (base_ >= kRenumberAt) Renumber(base_);
}

void MatchFinder::Moved(std::int32_t shift) {
  base_ += shift;
  if (base_ >= kRenumberAt) Renumber(base_ / kCyclic * kCyclic);
}

// Subtracts `shift` (a multiple of kCyclic) from every count; those below it are forgotten.
// Tree links are relative to their owner and stay as they are.
void MatchFinder::Renumber(std::int32_t shift) {
  auto renumber = [shift](std::int32_t& v) { v = v >= shift ? v - shift : -1; };
  std::for_each(head_.get(), head_.get() + kHashSize, renumber);
  std::for_each(head3_.get(), head3_.get() + kHash3Size, renumber);
  base_ -= shift;
  next_ = std::max(0, next_ - shift);
}

// The walk keeps two open links: where the next node smaller than the current string goes
// (`smaller`) and where the next greater one goes (`greater`), and the prefix length each side
// is known to share with it, so each comparison starts past the bytes already matched.
template <bool kReport>
int MatchFinder::Search(const std::uint8_t* buf, std::int32_t pos, std::int32_t end, MatchCandidate* out) {
  const int limit = std::min<std::int32_t>(nice_, end - pos);
  const std::uint8_t* const cur = buf + pos;
  const std::uint8_t* const counted = buf - base_;  // the byte of a count
  const std::int32_t at = pos + base_;
  next_ = at + 1;
  // The heads of a position a little ahead are fetched now; loaded cold they would stall
  // every search at its start.
  __builtin_prefetch(&head3_[Hash3(cur + 2 * kPrefetchAhead)]);
  __builtin_prefetch(&head_[Hash4(cur + 2 * kPrefetchAhead)]);
  // The head of a position nearer ahead was fetched that way a few searches ago: the tree node
  // and the bytes it names are fetched now, for the search there to start from.
  const std::int32_t ahead = head_[Hash4(cur + kPrefetchAhead)];
  __builtin_prefetch(&tree_[2 * (ahead & (kCyclic - 1))]);
  __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(counted) + ahead));
  int smallerLen = 0, greaterLen = 0, best = kMinMatch - 1, found = 0;
  // The newest position with the same first three bytes gives the nearest 3-byte match; the
  // tree holds the positions whose first four bytes share a hash.
  std::int32_t& head3 = head3_[Hash3(cur)];
  if (kReport && head3 >= 0 && at - head3 <= dictSize_ &&
      (Load32(counted + head3) & 0xFFFFFF) == (Load32(cur) & 0xFFFFFF)) {
    const int len = ExtendMatch(counted + head3, cur, 3, limit);
    best = len;
    out[found++] = {static_cast<std::uint16_t>(len), static_cast<std::uint16_t>(at - head3 - 1)};
  }
  head3 = at;
  std::int32_t& head = head_[Hash4(cur)];
  std::int32_t node = head;
  head = at;
  // Each open link is written in its owner's pair, relative to the owner (Link).
  std::uint16_t* smaller = &tree_[2 * (at & (kCyclic - 1))];
  std::uint16_t* greater = smaller + 1;
  std::int32_t smallerOwner = at, greaterOwner = at;
  for (int left = depth_;; --left) {
    if (node < 0 || at - node > dictSize_ || left == 0) {
      *smaller = *greater = kNoLink;
      break;
    }
    std::uint16_t* pair = &tree_[2 * (node & (kCyclic - 1))];
    const std::uint8_t* m = counted + node;
    const std::int32_t child0 = Target(node, pair[0]), child1 = Target(node, pair[1]);
    // The strings are compared eight bytes at a time from the prefix both sides share; the
    // first differing byte gives the length and which side the node goes to.
    int len = std::min(smallerLen, greaterLen);
    std::uint64_t x, y;
    for (;;) {
      std::memcpy(&x, m + len, 8);
      std::memcpy(&y, cur + len, 8);
      if (x != y || len + 8 >= limit) break;
      len += 8;
    }
    const int bit = x != y ? __builtin_ctzll(x ^ y) & ~7 : 64;
    len = std::min(limit, len + (bit >> 3));
    if (kReport && len > best) {
      best = len;
      out[found++] = {static_cast<std::uint16_t>(len), static_cast<std::uint16_t>(at - node - 1)};
    }
    if (len == limit) {  // the node's string equals ours as far as we look: ours replaces it
      *smaller = Link(smallerOwner, child0);
      *greater = Link(greaterOwner, child1);
      break;
    }
    if (((x >> bit) & 0xFF) < ((y >> bit) & 0xFF)) {
      *smaller = Link(smallerOwner, node);
      smaller = pair + 1;
      smallerOwner = node;
      node = child1;
      smallerLen = len;
    } else {
      *greater = Link(greaterOwner, node);
      greater = pair;
      greaterOwner = node;
      node = child0;
      greaterLen = len;
    }
  }
  if (kReport && best == nice_ && found > 0) {
    MatchCandidate& last = out[found - 1];
    const int far = std::min<std::int32_t>(kMaxMatch, end - pos);
    last.length = static_cast<std::uint16_t>(ExtendMatch(cur - last.distance - 1, cur, best, far));
  }
  return found;
}

int MatchFinder::Find(const std::uint8_t* buf, std::int32_t pos, std::int32_t end, MatchCandidate* out) {
  return Search<true>(buf, pos, end, out);
}

void MatchFinder::Skip(const std::uint8_t* buf, std::int32_t pos, std::int32_t end) {
  Search<false>(buf, pos, end, nullptr);
}

}  // namespace tessaly::archiver::codec
