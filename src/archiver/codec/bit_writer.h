#pragma once
// MSB-first bit writer that hands its bytes to a WriteFn in chunks.
#include <cstdint>
#include <vector>

#include "archiver/codec.h"

namespace tessaly::archiver::codec {

class BitWriter {
 public:
  explicit BitWriter(const WriteFn& write) : write_(write) { out_.reserve(kChunk + 8); }

  // Appends the low `n` bits (0..32) of `value`, which has no higher bits set.
  void Put(unsigned n, std::uint32_t value) {
    acc_ = (acc_ << n) | value;
    bits_ += n;
    if (bits_ >= 32) {
      bits_ -= 32;
      std::uint32_t word = static_cast<std::uint32_t>(acc_ >> bits_);
      out_.push_back(static_cast<std::uint8_t>(word >> 24));
      out_.push_back(static_cast<std::uint8_t>(word >> 16));
      out_.push_back(static_cast<std::uint8_t>(word >> 8));
      out_.push_back(static_cast<std::uint8_t>(word));
      if (out_.size() >= kChunk) Flush();
    }
  }

  // Appends `n` whole bytes, as Put(8, byte) would, at once when the bits so far fill whole bytes.
  void PutBytes(const std::uint8_t* bytes, std::size_t n) {
    if (bits_ % 8 != 0) {
      for (std::size_t i = 0; i < n; ++i) Put(8, bytes[i]);
      return;
    }
    while (bits_ >= 8) {
      bits_ -= 8;
      out_.push_back(static_cast<std::uint8_t>(acc_ >> bits_));
    }
    out_.insert(out_.end(), bytes, bytes + n);
    if (out_.size() >= kChunk) Flush();
  }

  // Pads the last byte with zero bits and hands everything over; *tailBits (when given) is set
  // to how many bits of that byte count (1..8, or 0 when nothing was put). False when a write
  // failed.
  bool Finish(unsigned* tailBits = nullptr) {
    if (tailBits) *tailBits = bits_ % 8 ? bits_ % 8 : (bits_ > 0 || written_ + out_.size() > 0 ? 8 : 0);
    if (bits_ % 8) Put(8 - bits_ % 8, 0);
    while (bits_ >= 8) {
      bits_ -= 8;
      out_.push_back(static_cast<std::uint8_t>(acc_ >> bits_));
    }
    Flush();
    return !failed_;
  }

  bool failed() const { return failed_; }
  std::uint64_t bytesWritten() const { return written_; }

 private:
  static constexpr std::size_t kChunk = 1 << 16;

  void Flush() {
    if (!out_.empty() && !failed_) {
      failed_ = !write_(out_.data(), out_.size());
      written_ += out_.size();
    }
    out_.clear();
  }

  const WriteFn& write_;
  std::vector<std::uint8_t> out_;
  std::uint64_t acc_ = 0;
  unsigned bits_ = 0;
  std::uint64_t written_ = 0;
  bool failed_ = false;
};

}  // namespace tessaly::archiver::codec
