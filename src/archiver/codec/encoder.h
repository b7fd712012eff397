#pragma once
#include <cstdint>
#include <vector>

#include "archiver/codec.h"

namespace tessaly::archiver::codec {

// Compress of codec.h for one method: an optimal parse (the cheapest path over a binary-tree
// match finder's candidates, priced by the codes of the parse before, and a block's part again
// by that block's own codes where they promise better), coded in blocks with per-block Huffman
// trees. Memory is fixed (about 6 MiB) whatever the input.
Status EncodeStream(Method method, const ReadFn& read, const WriteFn& write, std::uint64_t* originalSize,
                    std::uint64_t* packedSize);

// Codes data[0..size) as a stretch of a longer stream: `history` (its last 64 KiB, at most)
// holds the bytes before it, which matches may reach back into, and the stretch ends with a
// whole block, so that streams of consecutive stretches joined bit to bit form one stream.
// Replaces `bits` with the stretch's bits, the last byte padded with zeros; *tailBits is how
// many bits of that last byte count (1..8; 0 when `size` is 0). Memory never fails it.
void EncodePiece(Method method, const std::uint8_t* history, std::size_t historySize, const std::uint8_t* data,
                 std::size_t size, std::vector<std::uint8_t>* bits, unsigned* tailBits);

}  // namespace tessaly::archiver::codec
