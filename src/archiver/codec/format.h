#pragma once
// The -lh5-/-lh6-/-lh7- stream (and -lh4-, only read: -lh5-'s with a 4 KiB dictionary): LZSS
// over a sliding dictionary (4, 8, 32 or 64 KiB), coded in blocks with static Huffman trees.
// Bits are sent most significant first; the stream ends padded with zero bits to a byte, and
// the decoder stops after the member's original size.
//
// A block:
//   16 bits  the number of codes in the block (0 is read as 65536; we write 1..32768)
//   T tree   the tree that codes the C tree's lengths (19 symbols):
//            5 bits n; n == 0: 5 bits, the only symbol (decodes in 0 bits). Otherwise n
//            lengths: 3 bits, and a 7 goes on by one for each following 1 bit, ended by a 0;
//            after the third length, 2 bits give a number (0..3) of zero lengths to skip.
//   C tree   510 symbols: literals 0..255, then 256 + (length - 3) for match lengths 3..256.
//            9 bits n; n == 0: 9 bits, the only symbol. Otherwise n lengths coded with T:
//            T symbol 0 is one zero length, 1 is 3 + (4 bits) zeros, 2 is 20 + (9 bits) zeros,
//            3..18 are lengths 1..16.
//   P tree   position symbols (np = dictionary bits + 1; 14 for -lh4-); like the T tree with 4 (-lh4-, -lh5-) or 5
//            bits for n and the single symbol, and no skip after the third length.
//   codes    a C code; for a match a P code s follows, then s - 1 bits b when s > 1. The
//            match starts p + 1 bytes back, p = 0 or 1 for s = 0 or 1, else (1 << (s - 1)) + b.
// Codes are canonical (shorter first, equal lengths in symbol order), at most 16 bits long.
#include <cstdint>

#include "archiver/codec.h"

namespace tessaly::archiver::codec {

inline constexpr int kMinMatch = 3;
inline constexpr int kMaxMatch = 256;
// The char/length alphabet: 256 literals, then one symbol per match length 3..256.
inline constexpr int kNC = 256 + kMaxMatch - kMinMatch + 1;  // 510
inline constexpr int kCBit = 9;   // bits of a C tree count or single symbol
inline constexpr int kNT = 19;    // the tree that codes the C tree's lengths
inline constexpr int kTBit = 5;
inline constexpr int kTSpecial = 3;  // after the third T length comes a 2-bit count of zeros
inline constexpr int kMaxCodeLength = 16;
inline constexpr int kMaxNP = 17;
inline constexpr int kMaxBlockCodes = 0xFFFF;  // the block's count is 16 bits

struct MethodParams {
  int dictBits;  // the dictionary is 1 << dictBits bytes; the farthest match is that far back
  int np;        // position alphabet: 0, 1, then one symbol per bit length up to dictBits
  int pBit;      // bits of a P tree count or single symbol
};

constexpr MethodParams ParamsOf(Method method) {
  switch (method) {
    case Method::kLh5: return {13, 14, 4};
    case Method::kLh6: return {15, 16, 5};
    case Method::kLh7: return {16, 17, 5};
    case Method::kLh4: return {12, 14, 4};
    default: break;  // not block-coded
  }
  return {16, 17, 5};
}

}  // namespace tessaly::archiver::codec
