#pragma once
// The output side of the older decoders (-lh1-, -lzs-, -lz5-): the ring dictionary that their
// copies refer to, of 2 or 4 KiB, which a decoder may pre-fill, and the decoded bytes, handed to
// `write` in chunks. It counts the member's original size down and takes nothing past it, so a
// copy that runs past the end is cut there.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "archiver/codec.h"

namespace tessaly::archiver::codec {

class RingOutput {
 public:
  // `ringSize` is a power of two.
  RingOutput(std::size_t ringSize, std::uint64_t originalSize, const WriteFn& write)
      : ring_(ringSize),
        mask_(ringSize - 1),
        remaining_(originalSize),
        write_(write),
        chunk_(static_cast<std::size_t>(std::clamp<std::uint64_t>(originalSize, 1, kChunk))) {}

  std::uint8_t* ring() { return ring_.data(); }
  std::size_t position() const { return pos_; }
  void SetPosition(std::size_t pos) { pos_ = pos & mask_; }

  // True once the original size is reached, or once a write failed (Flush then says false).
  bool done() const { return remaining_ == 0 || writeFailed_; }

  // Appends one byte (ignored once done).
  void Put(std::uint8_t b) {
    if (done()) return;
    ring_[pos_] = b;
    pos_ = (pos_ + 1) & mask_;
    chunk_[used_++] = b;
    --remaining_;
    if (used_ == chunk_.size()) Flush();
  }

  // Appends `length` bytes read from the ring at `start` on, one at a time: a copy that reaches
  // into its own output repeats it.
  void Copy(std::size_t start, unsigned length) {
    for (unsigned i = 0; i < length && !done(); ++i) Put(ring_[(start + i) & mask_]);
  }

  // Writes what is not written yet; false once a write failed.
  bool Flush() {
    if (used_ > 0 && !writeFailed_ && !write_(chunk_.data(), used_)) writeFailed_ = true;
    used_ = 0;
    return !writeFailed_;
  }

 private:
  static constexpr std::uint64_t kChunk = 1 << 16;

  std::vector<std::uint8_t> ring_;
  std::size_t mask_;
  std::size_t pos_ = 0;
  std::uint64_t remaining_;
  const WriteFn& write_;
  std::vector<std::uint8_t> chunk_;
  std::size_t used_ = 0;
  bool writeFailed_ = false;
};

}  // namespace tessaly::archiver::codec
