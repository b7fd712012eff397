#pragma once
// The constants of the -lh5-/-lh6-/-lh7- stream: LZSS over a sliding dictionary, coded in blocks
// with static Huffman trees. Bits are sent most significant first.
#include <cstdint>

#include "lha/codec.h"

namespace tessaly::lha::codec {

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
  }
  return {16, 17, 5};
}

}  // namespace tessaly::lha::codec
