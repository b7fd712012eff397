#pragma once
// Collects literals and matches and writes them as blocks, each with Huffman trees built from
// its own frequencies.
#include <array>
#include <cstdint>
#include <vector>

#include "lha/codec/bit_writer.h"
#include "lha/codec/format.h"

namespace tessaly::lha::codec {

// The position symbol of a match whose distance is p + 1: 0, 1, or the bit length of p.
inline std::uint32_t PositionSymbol(std::uint32_t p) { return p == 0 ? 0 : 32 - __builtin_clz(p); }

// What literals and matches cost in bits, from the trees of the last block written (or
// guesses before the first). The parser weighs its choices by these.
struct CostModel {
  std::array<std::uint8_t, 256> literal{};
  std::array<std::uint8_t, kMaxMatch + 1> length{};  // by match length
  std::array<std::uint8_t, kMaxNP> position{};       // by position symbol, extra bits included
  int averageLiteral16 = 0;                           // mean literal cost, in 1/16 bits

  CostModel();
  int Match(std::uint32_t length, std::uint32_t distance) const {
    return this->length[length] + position[PositionSymbol(distance - 1)];
  }
  // Bits a match saves against sending its bytes as average literals, in 1/16 bits.
  int Saving16(std::uint32_t length, std::uint32_t distance) const {
    return static_cast<int>(length) * averageLiteral16 - 16 * Match(length, distance);
  }
};

// The trees of one block: code lengths of C, T and P (all 0 for a tree sent as one symbol).
struct BlockTrees {
  std::uint8_t cLen[kNC], tLen[kNT], pLen[kMaxNP];
  int cSingle = -1, tSingle = -1, pSingle = -1;  // the one symbol, or -1 for a full tree
  // How zero runs in the C lengths are cut: runPiece[r] is the first piece of a run of r
  // zeros; empty for the usual cut.
  std::vector<std::uint16_t> runPiece;
};

class BlockEncoder {
 public:
  BlockEncoder(const MethodParams& params, BitWriter& out);

  void Literal(std::uint8_t c) {
    codes_[count_] = c;
    if (++count_ == kBufferCodes) Flush();
  }
  // A match of `length` (3..256) bytes starting `distance` (1..dictionary size) bytes back.
  void Match(std::uint32_t length, std::uint32_t distance) {
    codes_[count_] = static_cast<std::uint16_t>(length + (256 - kMinMatch));
    distances_[count_] = static_cast<std::uint16_t>(distance - 1);
    if (++count_ == kBufferCodes) Flush();
  }
  // Writes everything collected, as one or more blocks (nothing when empty).
  void Flush();
  const CostModel& costs() const { return costs_; }

 private:
  // Codes are collected this many at a time, then cut into blocks where separate trees pay.
  static constexpr int kBufferCodes = 1 << 15;
  static constexpr int kMinBlockCodes = 1 << 10;
  static_assert(kBufferCodes <= kMaxBlockCodes, "a block's count must fit its 16 bits");

  struct Frequencies {
    std::uint32_t c[kNC] = {};
    std::uint32_t p[kMaxNP] = {};
  };
  void Count(int begin, int end, Frequencies* freq) const;
  void Plan(const Frequencies& freq, BlockTrees* trees) const;
  std::uint64_t BlockBits(const Frequencies& freq, const BlockTrees& trees) const;
  std::uint64_t Estimate(int begin, int end) const;
  void Split(int begin, int end, std::uint64_t bits, int depth);
  void WriteBlock(int begin, int end);
  void UpdateCosts(const Frequencies& freq, const BlockTrees& trees);

  MethodParams params_;
  BitWriter& out_;
  std::vector<std::uint16_t> codes_, distances_;
  int count_ = 0;
  CostModel costs_;
};

}  // namespace tessaly::lha::codec
