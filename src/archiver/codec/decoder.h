#pragma once
#include "archiver/codec.h"

namespace tessaly::archiver::codec {

// Decompress of codec.h for one method: decodes exactly originalSize bytes, reading at most
// packedSize. A damaged stream fails with a reason; no size taken from the stream allocates.
Status DecodeStream(Method method, const ReadFn& read, std::uint64_t packedSize, std::uint64_t originalSize,
                    const WriteFn& write);

}  // namespace tessaly::archiver::codec
