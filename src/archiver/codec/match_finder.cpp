#include "archiver/codec/match_finder.h"

#include <algorithm>
#include <cstring>

#include "archiver/codec/format.h"

namespace tessaly::archiver::codec {

namespace {

constexpr std::size_t kHashSize = std::size_t{1} << 16;
constexpr int kHash3Bits = 14;
constexpr int kPrefetchAhead = 4;  // within the 16 bytes of slack past the end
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
    : head_(new std::int32_t[kHashSize]), head3_(new std::int32_t[kHash3Size]), tree_(new std::int32_t[2 * kCyclic]) {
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
void MatchFinder::Renumber(std::int32_t shift) {
  auto renumber = [shift](std::int32_t& v) { v = v >= shift ? v - shift : -1; };
  std::for_each(head_.get(), head_.get() + kHashSize, renumber);
  std::for_each(head3_.get(), head3_.get() + kHash3Size, renumber);
  std::for_each(tree_.get(), tree_.get() + 2 * kCyclic, renumber);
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
  __builtin_prefetch(&head3_[Hash3(cur + kPrefetchAhead)]);
  __builtin_prefetch(&head_[Hash4(cur + kPrefetchAhead)]);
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
  std::int32_t* smaller = &tree_[2 * (at & (kCyclic - 1))];
  std::int32_t* greater = smaller + 1;
  for (int left = depth_;; --left) {
    if (node < 0 || at - node > dictSize_ || left == 0) {
      *smaller = *greater = -1;
      break;
    }
    std::int32_t* pair = &tree_[2 * (node & (kCyclic - 1))];
    const std::uint8_t* m = counted + node;
    int len = std::min(smallerLen, greaterLen);
    if (m[len] == cur[len]) {
      len = ExtendMatch(m, cur, len + 1, limit);
      if (kReport && len > best) {
        best = len;
        out[found++] = {static_cast<std::uint16_t>(len), static_cast<std::uint16_t>(at - node - 1)};
      }
      if (len == limit) {  // the node's string equals ours as far as we look: ours replaces it
        *smaller = pair[0];
        *greater = pair[1];
        break;
      }
    }
    if (m[len] < cur[len]) {
      *smaller = node;
      smaller = pair + 1;
      node = *smaller;
      smallerLen = len;
    } else {
      *greater = node;
      greater = pair;
      node = *greater;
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
