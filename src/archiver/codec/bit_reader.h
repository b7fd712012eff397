#pragma once
// MSB-first bit reader over a stream of known length. It never asks `read` for more than
// `packedSize` bytes in all; past the end it feeds zero bits and remembers that it did, so a
// decoder can tell a stream that ended early from one that ended where it should.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "archiver/codec.h"

namespace tessaly::archiver::codec {

class BitReader {
 public:
  BitReader(const ReadFn& read, std::uint64_t packedSize) : read_(read), left_(packedSize), in_(kInSize + 8) {}

  // Makes at least 56 bits available to Peek (zeros past the end of the stream).
  void Refill() {
    if (bits_ >= 56) return;
    if (end_ - pos_ >= 8) {
      std::uint64_t v;
      std::memcpy(&v, in_.data() + pos_, 8);
      v = __builtin_bswap64(v);
      buf_ |= v >> bits_;
      unsigned take = (63 - bits_) >> 3;
      pos_ += take;
      bits_ += take * 8;
      return;
    }
    RefillSlow();
  }

  // The next `n` bits (1..32) without consuming them; call Refill first.
  std::uint32_t Peek(unsigned n) const { return static_cast<std::uint32_t>(buf_ >> (64 - n)); }
  void Skip(unsigned n) {
    buf_ <<= n;
    bits_ -= n;
  }
  // Reads `n` bits (0..24) with a refill of its own.
  std::uint32_t Get(unsigned n) {
    if (n == 0) return 0;
    Refill();
    std::uint32_t v = Peek(n);
    Skip(n);
    return v;
  }

  // True once bits past the end of the stream were consumed, or the stream could not be read.
  bool Overrun() const { return failed_ || bits_ < padBits_; }
  // True when `read` reported an error (as opposed to the data running out).
  bool ReadError() const { return readError_; }

 private:
  static constexpr std::size_t kInSize = 1 << 16;

  void RefillSlow() {
    while (bits_ <= 56) {
      if (pos_ == end_ && !FillInput()) {
        // Zero padding; give up feeding once far past the end so a broken stream stops soon.
        if (padBits_ > 64 * 8) failed_ = true;
        padBits_ += 8;
        bits_ += 8;
        continue;
      }
      buf_ |= static_cast<std::uint64_t>(in_[pos_++]) << (56 - bits_);
      bits_ += 8;
    }
  }

  bool FillInput() {
    if (left_ == 0 || failed_) return false;
    std::size_t want = left_ < kInSize ? static_cast<std::size_t>(left_) : kInSize;
    std::ptrdiff_t got = read_(in_.data(), want);
    if (got < 0 || static_cast<std::size_t>(got) > want) {
      failed_ = readError_ = true;
      left_ = 0;
      return false;
    }
    if (got == 0) {  // the source is shorter than promised: what follows is padding
      left_ = 0;
      return false;
    }
    left_ -= static_cast<std::uint64_t>(got);
    pos_ = 0;
    end_ = static_cast<std::size_t>(got);
    return true;
  }

  const ReadFn& read_;
  std::uint64_t left_;
  std::vector<std::uint8_t> in_;
  std::size_t pos_ = 0, end_ = 0;
  std::uint64_t buf_ = 0;
  unsigned bits_ = 0;
  std::uint64_t padBits_ = 0;
  bool failed_ = false;
  bool readError_ = false;
};

}  // namespace tessaly::archiver::codec
