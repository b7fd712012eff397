#pragma once
// A binary-tree match finder over the encoder's sliding window. The positions whose first four
// bytes share a hash form a tree ordered by the strings that start there, with newer positions
// nearer the root; a search walks down from the newest and enters the current position as the
// new root on its way. A search reports the matches of every length up to the longest it meets,
// each at the nearest position it saw for that length; the newest position with the same first
// three bytes adds the nearest 3-byte match.
#include <cstdint>
#include <memory>

namespace tessaly::lha::codec {

struct MatchCandidate {
  std::uint16_t length;    // kMinMatch..kMaxMatch
  std::uint16_t distance;  // minus one: 0..dictionary size - 1
};

class MatchFinder {
 public:
  // Window positions are indexed modulo kCyclic, so links stay valid while their position is in
  // reach of a 64 KiB dictionary; the window may only move by whole multiples of it (Rebase).
  static constexpr std::int32_t kCyclic = 1 << 17;

  MatchFinder();
  // Forgets every position; `dictSize` is the farthest distance a match may reach, `depth` the
  // most tree nodes one search visits, `nice` the length at which a search stops (3..256).
  void Reset(std::int32_t dictSize, int depth, int nice);

  // Enters `pos` and writes its matches to `out` by ascending length (and distance); returns
  // how many (at most nice - 2). The longest one is extended past `nice` up to 256 bytes when
  // the data goes on matching. Needs at least 3 bytes from `pos` to `end`, and 16 readable
  // bytes past `end`.
  int Find(const std::uint8_t* buf, std::int32_t pos, std::int32_t end, MatchCandidate* out);
  // Enters `pos` without reporting matches (same needs as Find).
  void Skip(const std::uint8_t* buf, std::int32_t pos, std::int32_t end);
  // Subtracts `shift` from every position held; positions below it are forgotten.
  void Rebase(std::int32_t shift);

 private:
  template <bool kReport>
  int Search(const std::uint8_t* buf, std::int32_t pos, std::int32_t end, MatchCandidate* out);

  std::unique_ptr<std::int32_t[]> head_;   // newest position per hash of 4 bytes, or -1
  std::unique_ptr<std::int32_t[]> head3_;  // newest position per hash of 3 bytes, or -1
  std::unique_ptr<std::int32_t[]> tree_;   // per position: its smaller and greater subtree, or -1
  std::int32_t dictSize_ = 1 << 16;
  int depth_ = 16, nice_ = 128;
};

}  // namespace tessaly::lha::codec
