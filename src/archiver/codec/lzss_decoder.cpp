// -lzs- and -lz5-: plain LZSS without Huffman coding, over a ring dictionary whose copies name
// an absolute place in the ring (not a distance back).
//
// -lzs- (2 KiB ring filled with spaces, writing from 2048 - 17): a stream of bits, most
//   significant first; each command starts with one bit: 1, then 8 bits, a literal; 0, then 11
//   bits of ring position and 4 bits of length, a copy of 2..17 bytes.
// -lz5- (4 KiB ring, writing from 4096 - 18): bytes. A flag byte precedes each group of eight
//   commands, its lowest bit first: 1 is a literal byte; 0 is a copy of two bytes a, b: position
//   a | (b & 0xF0) << 4, length (b & 0x0F) + 3 (3..18). The ring starts pre-filled, so copies
//   can bring common runs before any data: 13 of each byte value 0..255 (from 0), the values
//   0..255 rising, then falling, 128 zeros, 110 spaces, and zeros in the last 18 bytes.
// Every position is valid; a copy reads the ring one byte at a time, so one that reaches the
// bytes it writes repeats them.
#include <cstring>

#include "archiver/codec/bit_reader.h"
#include "archiver/codec/decoder.h"
#include "archiver/codec/ring_output.h"

namespace tessaly::archiver::codec {

namespace {

void PrefillLz5(std::uint8_t* ring) {
  std::uint8_t* p = ring;
  for (int value = 0; value < 256; ++value, p += 13) std::memset(p, value, 13);
  for (int value = 0; value < 256; ++value) *p++ = static_cast<std::uint8_t>(value);
  for (int value = 255; value >= 0; --value) *p++ = static_cast<std::uint8_t>(value);
  std::memset(p, 0, 128);
  std::memset(p + 128, ' ', 110);
  std::memset(p + 238, 0, 18);
}

}  // namespace

Status DecodeLzssStream(Method method, const ReadFn& read, std::uint64_t packedSize, std::uint64_t originalSize,
                        const WriteFn& write) {
  const bool lzs = method == Method::kLzs;
  const std::size_t ringSize = lzs ? 2048 : 4096;
  BitReader in(read, packedSize);
  RingOutput out(ringSize, originalSize, write);
  if (lzs) {
    std::memset(out.ring(), ' ', ringSize);
    out.SetPosition(ringSize - 17);
  } else {
    PrefillLz5(out.ring());
    out.SetPosition(ringSize - 18);
  }
  std::uint32_t flags = 0;
  int flagsLeft = 0;
  while (!out.done() && !in.Overrun()) {
    bool literal;
    if (lzs) {
      literal = in.Get(1) != 0;
    } else {
      if (flagsLeft == 0) {
        flags = in.Get(8);
        flagsLeft = 8;
      }
      literal = (flags & 1) != 0;
      flags >>= 1;
      --flagsLeft;
    }
    if (literal) {
      const std::uint32_t b = in.Get(8);
      if (!in.Overrun()) out.Put(static_cast<std::uint8_t>(b));
      continue;
    }
    std::uint32_t position, length;
    if (lzs) {
      position = in.Get(11);
      length = in.Get(4) + 2;
    } else {
      const std::uint32_t a = in.Get(8), b = in.Get(8);
      position = a | (b & 0xF0) << 4;
      length = (b & 0x0F) + 3;
    }
    if (!in.Overrun()) out.Copy(position, length);
  }
  if (!out.Flush()) return Status::Error(kWriteError);
  if (in.Overrun()) return Status::Error(in.ReadError() ? kReadError : kEndsEarly);
  return Status::Ok();
}

}  // namespace tessaly::archiver::codec
