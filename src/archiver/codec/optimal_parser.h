#pragma once
// The cheapest way, by a price table, to code a stretch of input as literals and matches (a
// shortest path over the match candidates of each position), and price tables taken from a
// parse's own symbol counts, so that each parse can be priced by the codes of the one before.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "archiver/codec/block_encoder.h"
#include "archiver/codec/format.h"
#include "archiver/codec/match_finder.h"

namespace tessaly::archiver::codec {

// What each symbol costs, in 1/16 bits.
struct Prices {
  std::uint32_t literal[256];
  std::uint32_t length[kMaxMatch + 4];  // by match length; the ones no match has priced out
  std::uint32_t position[kMaxNP];       // by position symbol, extra bits included
};

// Prices by the symbol counts of a parse: what its symbols would cost in a block of their own
// (the lengths of its Huffman codes, without their rounding to whole bits), extra bits
// included; a symbol it does not use is priced a little above a rare one, so the next parse may
// still take it up. `np` is the method's number of position symbols.
Prices PricesOf(const Frequencies& freq, int np);
// Prices for a stream's first stretch, before any counts are known.
Prices InitialPrices(int np);
// Prices by the codes of a block's trees: each used symbol its code's length in whole bits,
// extra bits included; a symbol the trees leave out a little above their longest code.
Prices PricesOf(const BlockTrees& trees, int np);

class OptimalParser {
 public:
  // Holds the candidates of up to `capacity` positions.
  explicit OptimalParser(int capacity);

  // Starts a new stretch.
  void Clear() {
    starts_.assign(1, 0);
    used_ = 0;
  }
  // Room for the next position's candidates, at least `n` of them; Commit says how many were
  // written there. A match finder writes into it directly.
  MatchCandidate* Room(int n) {
    if (candidates_.size() < used_ + static_cast<std::size_t>(n))
      candidates_.resize(std::max(2 * candidates_.size(), used_ + static_cast<std::size_t>(n)));
    return candidates_.data() + used_;
  }
  void Commit(int n) {
    used_ += static_cast<std::size_t>(n);
    starts_.push_back(static_cast<std::uint32_t>(used_));
  }
  // The candidates of the stretch's next position (none: only a literal may start there).
  void Add(const MatchCandidate* c, int n) {
    std::copy(c, c + n, Room(n));
    Commit(n);
  }
  int size() const { return static_cast<int>(starts_.size()) - 1; }
  std::size_t candidateCount() const { return used_; }

  // How many positions the parse works on at once: eight where the processor has the
  // instructions for it, else four. Both find the same parse.
  enum class Width { kBest, kFour, kEight };
  static bool WideSupported();

  // Codes the stretch `data` (size() bytes) at the least total price; a match never reaches
  // past its end. Replaces `codes` with the parse (BlockEncoder's form: literal byte, or
  // 256 + length - 3, with `distances` minus one beside it). kEight needs WideSupported().
  // With `freq`, also adds the parse's symbol counts to it.
  void Parse(const std::uint8_t* data, const Prices& prices, std::vector<std::uint16_t>* codes,
             std::vector<std::uint16_t>* distances, Width width = Width::kBest, Frequencies* freq = nullptr) {
    ParseRange(data, 0, size(), prices, codes, distances, width, freq);
  }
  // Parse of the stretch's positions from..to only (0 <= from <= to <= size()): `data` is still
  // the stretch's start, and no match reaches past `to`.
  void ParseRange(const std::uint8_t* data, int from, int to, const Prices& prices, std::vector<std::uint16_t>* codes,
                  std::vector<std::uint16_t>* distances, Width width = Width::kBest, Frequencies* freq = nullptr);

 private:
  std::vector<std::uint32_t> starts_;
  std::vector<MatchCandidate> candidates_;  // the first used_ are the stretch's
  std::size_t used_ = 0;
  // Per position, in aligned groups: the least price of coding the bytes before it, and the
  // last code of that way.
  struct alignas(32) Group {
    std::int32_t lanes[8];
  };
  std::vector<Group> price_, last_;
};

}  // namespace tessaly::archiver::codec
