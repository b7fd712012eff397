#pragma once
#include "lha/codec.h"

namespace tessaly::lha::codec {

// Compress of codec.h for one method: an optimal parse (the cheapest path over a binary-tree
// match finder's candidates, priced by the codes of the parse before), coded in blocks with
// per-block Huffman trees. Memory is fixed (about 5 MiB) whatever the input.
Status EncodeStream(Method method, const ReadFn& read, const WriteFn& write, std::uint64_t* originalSize,
                    std::uint64_t* packedSize);

}  // namespace tessaly::lha::codec
