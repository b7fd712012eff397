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

class BlockEncoder {
 public:
  BlockEncoder(const MethodParams& params, BitWriter& out);

  void Literal(std::uint8_t c) {
    codes_[count_] = c;
    ++cFreq_[c];
    if (++count_ == kBlockCodes) WriteBlock();
  }
  // A match of `length` (3..256) bytes starting `distance` (1..dictionary size) bytes back.
  void Match(std::uint32_t length, std::uint32_t distance) {
    std::uint32_t c = length + (256 - kMinMatch);
    codes_[count_] = static_cast<std::uint16_t>(c);
    distances_[count_] = static_cast<std::uint16_t>(distance - 1);
    ++cFreq_[c];
    ++pFreq_[PositionSymbol(distance - 1)];
    if (++count_ == kBlockCodes) WriteBlock();
  }
  // Writes what is collected as one block (nothing when empty).
  void WriteBlock();

 private:
  static constexpr int kBlockCodes = 1 << 15;

  void WritePtLengths(const std::uint8_t* lengths, int nn, int nbit, int special);
  void WriteCLengths(const std::uint8_t* cLen, const std::uint8_t* tLen, const std::uint16_t* tCode);
  void CountTFreq(const std::uint8_t* cLen, std::uint32_t* tFreq) const;

  MethodParams params_;
  BitWriter& out_;
  std::vector<std::uint16_t> codes_, distances_;
  int count_ = 0;
  std::array<std::uint32_t, kNC> cFreq_{};
  std::array<std::uint32_t, kMaxNP> pFreq_{};
};

}  // namespace tessaly::lha::codec
