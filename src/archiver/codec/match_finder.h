#pragma once
// A binary-tree match finder over the encoder's sliding window. The positions whose first four
// bytes share a hash form a tree ordered by the strings that start there, with newer positions
// nearer the root; a search walks down from the newest and enters the current position as the
// new root on its way. A search reports the matches of every length up to the longest it meets,
// each at the nearest position it saw for that length; the newest position with the same first
// three bytes adds the nearest 3-byte match.
#include <cstdint>
#include <memory>

namespace tessaly::archiver::codec {

struct MatchCandidate {
  std::uint16_t length;    // kMinMatch..kMaxMatch
  std::uint16_t distance;  // minus one: 0..dictionary size - 1
};

class MatchFinder {
 public:
  MatchFinder();
  // Starts a stream: nothing entered before is in reach from now on. `dictSize` is the
  // farthest distance a match may reach (at most 64 KiB), `depth` the most tree nodes one
  // search visits, `nice` the length at which a search stops (3..256).
  void Start(std::int32_t dictSize, int depth, int nice);
  // The window's bytes were moved `shift` bytes down in the buffer.
  void Moved(std::int32_t shift);

  // Enters `pos` and writes its matches to `out` by ascending length (and distance); returns
  // how many (at most nice - 2). The longest one is extended past `nice` up to 256 bytes when
  // the data goes on matching. Needs at least 3 bytes from `pos` to `end`, and 16 readable
  // bytes past `end`.
  int Find(const std::uint8_t* buf, std::int32_t pos, std::int32_t end, MatchCandidate* out);
  // Enters `pos` without reporting matches (same needs as Find).
  void Skip(const std::uint8_t* buf, std::int32_t pos, std::int32_t end);

 private:
  // Positions are held as a count of bytes that keeps going from stream to stream (buffer index
  // plus base_), so neither a new stream nor a move of the window rewrites the tables; only
  // when the count nears its range are they renumbered. A position's tree links sit at its
  // count modulo kCyclic, which keeps them while it is in reach of a 64 KiB dictionary.
  static constexpr std::int32_t kCyclic = 1 << 17;
  static constexpr std::int32_t kRenumberAt = 1 << 30;
  void Renumber(std::int32_t shift);

  template <bool kReport>
  int Search(const std::uint8_t* buf, std::int32_t pos, std::int32_t end, MatchCandidate* out);

  std::unique_ptr<std::int32_t[]> head_;   // newest count per hash of 4 bytes, or -1
  std::unique_ptr<std::int32_t[]> head3_;  // newest count per hash of 3 bytes, or -1
  // A tree link is held as the distance from the position that owns it back to the one it
  // names (always an older one), or kNoLink. A distance of 64 KiB or more is never followed
  // again: any later search stands farther than the largest dictionary from its target. So
  // 16 bits do, and the tree takes half the cache a count would.
  static constexpr std::uint16_t kNoLink = 0;
  static std::uint16_t Link(std::int32_t owner, std::int32_t target) {
    const std::int32_t d = owner - target;
    return d < 0x10000 ? static_cast<std::uint16_t>(d) : kNoLink;
  }
  // The count a link of `owner` names; kNoLink gives one out of every search's reach.
  static std::int32_t Target(std::int32_t owner, std::uint16_t link) {
    return owner - (link != kNoLink ? std::int32_t{link} : 2 * kCyclic);
  }
  std::unique_ptr<std::uint16_t[]> tree_;  // per count: its smaller and greater subtree
  std::int32_t base_ = 0, next_ = 0;  // count of buffer index 0; count after the last entered
  std::int32_t dictSize_ = 1 << 16;
  int depth_ = 16, nice_ = 128;
};

}  // namespace tessaly::archiver::codec
