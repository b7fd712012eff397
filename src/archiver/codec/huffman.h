#pragma once
// Canonical Huffman codes as the format uses them: shorter codes first, and within one length
// the symbols in ascending order; no code is longer than 16 bits.
#include <array>
#include <cstdint>

#include "archiver/codec/bit_reader.h"
#include "archiver/codec/format.h"

namespace tessaly::archiver::codec {

// Sets lengths[0..n) to the code lengths of a Huffman code over freq[0..n), none longer than
// maxLength. Symbols with frequency 0 get length 0. Returns how many symbols have a code; with
// fewer than two, every length is 0 (the format then sends the single symbol on its own).
int BuildCodeLengths(const std::uint32_t* freq, int n, int maxLength, std::uint8_t* lengths);

// Code lengths for freq[0..n) that make freq * length + lengthCost[length], summed over the
// used symbols, small: the cost of a code's bits together with what sending its length costs
// (lengthCost[1..maxLength], in the same unit as one bit of freq). The code is complete and no
// length exceeds maxLength; symbols with frequency 0 get length 0. Meant to be compared with
// BuildCodeLengths's lengths, which it does not always beat. Returns false (lengths untouched)
// when fewer than two symbols are used or they cannot fit in maxLength bits.
bool TuneCodeLengths(const std::uint32_t* freq, int n, int maxLength, const std::uint32_t* lengthCost,
                     std::uint8_t* lengths);

// Sets codes[i] to the canonical code of symbol i (its low lengths[i] bits).
void AssignCodes(const std::uint8_t* lengths, int n, std::uint16_t* codes);

// A table-driven decoder for one tree. Codes up to kTableBits long are found with one lookup;
// longer ones through the canonical first-code ranges.
template <int kTableBits, int kMaxSymbols>
class HuffmanDecoder {
 public:
  static constexpr std::uint32_t kInvalid = 0xFFFF;  // returned for a code that is not assigned

  // Builds the decoder from lengths[0..n). False when the lengths over-subscribe the code space
  // or give no code at all.
  bool Build(const std::uint8_t* lengths, int n);
  // Makes every code decode to `symbol`, consuming no bits.
  void BuildSingle(std::uint32_t symbol) {
    table_.fill(symbol << 8);
  }

  // Decodes one symbol; the reader must hold at least 16 bits (Refill before).
  std::uint32_t Decode(BitReader& in) const {
    std::uint32_t e = table_[in.Peek(kTableBits)];
    std::uint32_t len = e & 0xFF;
    if (len != kSlow) {
      in.Skip(len);
      return e >> 8;
    }
    return DecodeLong(in);
  }

 private:
  static constexpr std::uint32_t kSlow = 0xFF;
  std::uint32_t DecodeLong(BitReader& in) const;

  std::array<std::uint32_t, 1u << kTableBits> table_{};
  std::array<std::uint32_t, kMaxCodeLength + 2> limit_{};   // left-justified end of each length's codes
  std::array<std::uint32_t, kMaxCodeLength + 2> first_{};   // left-justified first code of each length
  std::array<std::uint16_t, kMaxCodeLength + 2> offset_{};  // index into sorted_ of each length
  std::array<std::uint16_t, kMaxSymbols> sorted_{};
};

using CDecoder = HuffmanDecoder<12, kNC>;
using PtDecoder = HuffmanDecoder<8, kNT>;  // the T tree and the P tree (at most 19 symbols)

}  // namespace tessaly::archiver::codec
