// Feeds arbitrary bytes to the LZH decoder of every method we read. The first four bytes give the
// original size (bounded, so one input cannot ask for gigabytes of output); the rest is the
// compressed stream, handed out in pieces whose sizes also come from the input.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "archiver/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  std::uint32_t originalSize;
  std::memcpy(&originalSize, data, 4);
  originalSize %= 1u << 18;
  const std::size_t piece = 1 + data[4] % 64;
  const std::uint8_t* stream = data + 5;
  const std::size_t packedSize = size - 5;
  using tessaly::archiver::Method;
  for (Method method : {Method::kLh5, Method::kLh6, Method::kLh7, Method::kLh4, Method::kLh1, Method::kLzs, Method::kLz5}) {
    std::size_t at = 0;
    std::uint64_t written = 0;
    tessaly::archiver::Decompress(
        method,
        [&](std::uint8_t* buf, std::size_t capacity) {
          std::size_t n = capacity < piece ? capacity : piece;
          if (n > packedSize - at) n = packedSize - at;
          std::memcpy(buf, stream + at, n);
          at += n;
          return static_cast<std::ptrdiff_t>(n);
        },
        packedSize, originalSize,
        [&](const std::uint8_t*, std::size_t n) {
          written += n;
          return true;
        });
    if (written > originalSize || at > packedSize) __builtin_trap();
  }
  return 0;
}
