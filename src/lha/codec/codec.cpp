/*
 * Answers both Compress and Decompress with an error status, without calling the read or write
 * callbacks.
 */
#include "lha/codec.h"

namespace tessaly::lha {

Status Compress(Method, const ReadFn&, const WriteFn&, std::uint64_t* originalSize, std::uint64_t* packedSize) {
  // Either pointer may be null; otherwise the caller finds zero there beside the error.
  if (originalSize) *originalSize = 0;
  if (packedSize) *packedSize = 0;
  return Status::Error("not implemented");
}

Status Decompress(Method, const ReadFn&, std::uint64_t, std::uint64_t, const WriteFn&) {
  return Status::Error("not implemented");
}

}  // namespace tessaly::lha
