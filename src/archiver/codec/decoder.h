#pragma once
#include "archiver/codec.h"

namespace tessaly::archiver::codec {

// Decompress of codec.h for one method: decodes exactly originalSize bytes, reading at most
// packedSize. A damaged stream fails with a reason; no size taken from the stream allocates.
Status DecodeStream(Method method, const ReadFn& read, std::uint64_t packedSize, std::uint64_t originalSize,
                    const WriteFn& write);

// The same for the methods with a decoder of their own (DecodeStream hands them on):
// -lh1- (lh1_decoder.cpp) and -lzs-/-lz5- (lzss_decoder.cpp).
Status DecodeLh1Stream(const ReadFn& read, std::uint64_t packedSize, std::uint64_t originalSize,
                       const WriteFn& write);
Status DecodeLzssStream(Method method, const ReadFn& read, std::uint64_t packedSize, std::uint64_t originalSize,
                        const WriteFn& write);

// The reasons every decoder gives.
inline constexpr char kEndsEarly[] = "compressed data ends early";
inline constexpr char kReadError[] = "cannot read the compressed data";
inline constexpr char kWriteError[] = "cannot write the decompressed data";

}  // namespace tessaly::archiver::codec
