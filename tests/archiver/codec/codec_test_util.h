#pragma once
// Helpers for the codec tests: in-memory streams, a minimal level-2 LZH archive around one
// member (so independent tools can judge our streams), and the member data out of one.
#include <cstdint>
#include <string>
#include <vector>

#include "archiver/codec.h"

namespace tessaly::archiver::test {

using Bytes = std::vector<std::uint8_t>;

// A ReadFn over `data` that hands out at most `piece` bytes per call.
ReadFn MemorySource(const Bytes& data, std::size_t piece = SIZE_MAX);

// Compress over memory; *ok set to the result (with its reason in *reason when given).
Bytes CompressBytes(Method method, const Bytes& data, bool* ok = nullptr, std::uint64_t* originalSize = nullptr);
// CompressInPieces over memory on `threads` threads; *ok as for CompressBytes.
Bytes CompressInPiecesBytes(Method method, const Bytes& data, unsigned threads, bool* ok = nullptr);
// Decompress over memory; the source hands out `chunk` bytes at a time.
Status DecompressBytes(Method method, const Bytes& packed, std::uint64_t originalSize, Bytes* out,
                       std::size_t chunk = 4096);

using archiver::MethodId;  // "-lh5-" ...
std::uint16_t Crc16(const Bytes& data);

// One level-2 member named `name` holding `packed` (the stream of `data`): header and data.
Bytes Level2Member(Method method, const std::string& name, const Bytes& data, const Bytes& packed);
// An archive of that one member (the member and the end mark).
Bytes Level2Archive(Method method, const std::string& name, const Bytes& data, const Bytes& packed);

// The members of an archive of level-2 headers: method id, original size and packed stream.
// Stops at the end mark or at the first header it cannot read.
struct Member {
  std::string method;
  std::uint64_t originalSize = 0;
  Bytes packed;
};
std::vector<Member> Members(const Bytes& archive);

// Deterministic test data.
Bytes RandomBytes(std::size_t size, std::uint32_t seed);
Bytes TextLike(std::size_t size, std::uint32_t seed);  // words and lines: compressible like source code
// 21 byte values with Fibonacci frequencies (1, 1, 2, 3, ...; 28,656 bytes in all) in random
// order: a plain Huffman tree over them is 20 deep, deeper than the format's 16 bits.
Bytes SkewedBytes(std::uint32_t seed);

}  // namespace tessaly::archiver::test
