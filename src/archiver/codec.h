#pragma once
// The LZH compression methods, stream to stream, with no knowledge of the archive container.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/status.h"

namespace tessaly::archiver {

// The compressed methods. Written and read: -lh5- (8 KiB window), -lh6- (32 KiB), -lh7- (64 KiB).
// Only read, for archives of other and older tools: -lh4- (the -lh5- stream with a 4 KiB window),
// -lh1- (4 KiB, adaptive Huffman), -lzs- (2 KiB LZSS) and -lz5- (4 KiB LZSS).
enum class Method { kLh5, kLh6, kLh7, kLh4, kLh1, kLzs, kLz5 };

// The method's five-character id in headers ("-lh5-").
const char* MethodId(Method method);
// The method of a header's id; false for ids that name no compressed method (-lh0-, -lz4-,
// -lhd-, unknown ones).
bool MethodOfId(const std::string& id, Method* method);
// True for the methods Compress and CompressInPieces write.
constexpr bool IsWritable(Method method) {
  return method == Method::kLh5 || method == Method::kLh6 || method == Method::kLh7;
}

// Fills `buf` with up to `capacity` bytes; returns how many, 0 at the end, negative on error.
using ReadFn = std::function<std::ptrdiff_t(std::uint8_t* buf, std::size_t capacity)>;
// Takes `size` bytes; returns false on error.
using WriteFn = std::function<bool(const std::uint8_t* data, std::size_t size)>;

// Compresses every byte `read` yields and emits the compressed stream through `write`.
// Sets *originalSize and *packedSize. Memory use does not depend on the input's size.
// A method that is only read (see IsWritable) fails without reading.
Status Compress(Method method, const ReadFn& read, const WriteFn& write, std::uint64_t* originalSize,
                std::uint64_t* packedSize);

// Compress for long inputs on several threads: the data is cut in pieces of 1 MiB, each coded
// apart with the 64 KiB before it as history (so matches still reach back) and ending with a
// whole block, and their bits are joined into one stream. The pieces are cut at the same places
// whatever the thread count, so the stream's bytes do not depend on `threads` (0: one per core,
// 1: all on the calling thread). An input of one piece or less is coded as Compress codes it.
// Reads and writes happen on the calling thread, in order. Memory: about 7 MiB per thread,
// whatever the input's size.
Status CompressInPieces(Method method, const ReadFn& read, const WriteFn& write, unsigned threads,
                        std::uint64_t* originalSize, std::uint64_t* packedSize);

// Decompresses a stream of `packedSize` bytes (never reads more) into exactly `originalSize`
// bytes. A stream that is damaged or ends early is a failure, never a crash or an overrun.
Status Decompress(Method method, const ReadFn& read, std::uint64_t packedSize, std::uint64_t originalSize,
                  const WriteFn& write);

}  // namespace tessaly::archiver
