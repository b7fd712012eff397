#include "archiver/codec.h"

#include "archiver/codec/decoder.h"
#include "archiver/codec/encoder.h"

namespace tessaly::archiver {

Status Compress(Method method, const ReadFn& read, const WriteFn& write, std::uint64_t* originalSize,
                std::uint64_t* packedSize) {
  return codec::EncodeStream(method, read, write, originalSize, packedSize);
}

Status Decompress(Method method, const ReadFn& read, std::uint64_t packedSize, std::uint64_t originalSize,
                  const WriteFn& write) {
  return codec::DecodeStream(method, read, packedSize, originalSize, write);
}

}  // namespace tessaly::archiver
