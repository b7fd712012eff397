#include "lha/codec/encoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "lha/codec/bit_writer.h"
#include "lha/codec/block_encoder.h"
#include "lha/codec/format.h"

namespace tessaly::lha::codec {

namespace {

// How hard the match finder looks.
struct SearchParams {
  int maxChain;   // candidates tried per position
  int goodLength; // a previous match this long quarters the search for a better one
  int lazyLength; // a previous match this long is taken without looking further
  int niceLength; // a match this long ends the search
  std::uint32_t tooFar;  // a 3-byte match farther than this costs more than its literals
};
constexpr SearchParams kSearch = {128, 16, 32, 128, 4096};

class Encoder {
 public:
  Encoder(Method method, const ReadFn& read, BitWriter& out)
      : params_(ParamsOf(method)),
        dictSize_(std::int32_t{1} << params_.dictBits),
        read_(read),
        blocks_(params_, out),
        buf_(new std::uint8_t[kBufSize + kSlack]()),
        head_(new std::int32_t[kHashSize]),
        prev_(new std::int32_t[kChainSize]) {
    std::fill(head_.get(), head_.get() + kHashSize, -1);
    std::fill(prev_.get(), prev_.get() + kChainSize, -1);
  }

  // Reads and codes everything; false when `read` failed.
  bool Run();
  std::uint64_t totalRead() const { return totalRead_; }

 private:
  static constexpr int kHashBits = 16;
  static constexpr std::size_t kHashSize = std::size_t{1} << kHashBits;
  // Chains are indexed by position modulo twice the largest dictionary, so a link is never
  // overwritten while its position is still in reach; slides move by whole multiples of it.
  static constexpr std::int32_t kChainSize = 1 << 17;
  static constexpr std::int32_t kHistory = 1 << 16;
  static constexpr std::int32_t kBufSize = kHistory + (1 << 19);
  static constexpr std::int32_t kSlack = 16;  // match and hash loads may read a little past the end

  std::uint32_t Hash(std::int32_t pos) const {
    std::uint32_t v;
    std::memcpy(&v, buf_.get() + pos, 4);
    return ((v & 0xFFFFFF) * 2654435761u) >> (32 - kHashBits);
  }
  // Enters `pos` into its chain and returns the previous head (the newest earlier candidate).
  std::int32_t Insert(std::int32_t pos) {
    if (pos + kMinMatch > end_) return -1;
    std::uint32_t h = Hash(pos);
    std::int32_t candidate = head_[h];
    prev_[pos & (kChainSize - 1)] = candidate;
    head_[h] = pos;
    return candidate;
  }
  int LongestMatch(std::int32_t pos, std::int32_t candidate, int prevLength, std::uint32_t* distance) const;
  bool Fill();
  void Slide();

  MethodParams params_;
  std::int32_t dictSize_;
  const ReadFn& read_;
  BlockEncoder blocks_;
  std::unique_ptr<std::uint8_t[]> buf_;
  std::unique_ptr<std::int32_t[]> head_, prev_;
  std::int32_t pos_ = 0, end_ = 0;
  bool eof_ = false;
  std::uint64_t totalRead_ = 0;
};

int MatchLength(const std::uint8_t* a, const std::uint8_t* b, int maxLength) {
  int n = 0;
  while (n < maxLength) {
    std::uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x != y) return std::min(maxLength, n + (__builtin_ctzll(x ^ y) >> 3));
    n += 8;
  }
  return maxLength;
}

// The longest match at `pos` that beats `prevLength`, following the chain from `candidate`;
// 0 when there is none.
int Encoder::LongestMatch(std::int32_t pos, std::int32_t candidate, int prevLength, std::uint32_t* distance) const {
  const int maxLength = std::min<std::int32_t>(kMaxMatch, end_ - pos);
  if (maxLength < kMinMatch || prevLength >= maxLength) return 0;
  const std::uint8_t* scan = buf_.get() + pos;
  int best = std::max(prevLength, kMinMatch - 1);
  int chain = prevLength >= kSearch.goodLength ? kSearch.maxChain / 4 : kSearch.maxChain;
  std::uint32_t bestDistance = 0;
  while (candidate >= 0 && pos - candidate <= dictSize_ && chain-- > 0) {
    const std::uint8_t* m = buf_.get() + candidate;
    if (m[best] == scan[best] && m[0] == scan[0] && m[1] == scan[1]) {
      int length = MatchLength(m, scan, maxLength);
      if (length > best) {
        best = length;
        bestDistance = static_cast<std::uint32_t>(pos - candidate);
        if (length >= kSearch.niceLength || length == maxLength) break;
      }
    }
    candidate = prev_[candidate & (kChainSize - 1)];
  }
  if (bestDistance == 0) return 0;
  if (best == kMinMatch && bestDistance > kSearch.tooFar) return 0;
  *distance = bestDistance;
  return best;
}

// Moves the window down by a multiple of the chain size, keeping the last kHistory bytes.
void Encoder::Slide() {
  const std::int32_t shift = (pos_ - kHistory) / kChainSize * kChainSize;
  if (shift <= 0) return;
  std::memmove(buf_.get(), buf_.get() + shift, static_cast<std::size_t>(end_ - shift));
  pos_ -= shift;
  end_ -= shift;
  auto rebase = [shift](std::int32_t& v) { v = v >= shift ? v - shift : -1; };
  std::for_each(head_.get(), head_.get() + kHashSize, rebase);
  std::for_each(prev_.get(), prev_.get() + kChainSize, rebase);
}

// Reads until a full match of lookahead is there or the input ends; false on a read error.
bool Encoder::Fill() {
  while (!eof_ && end_ - pos_ <= kMaxMatch) {
    if (end_ == kBufSize) Slide();
    std::ptrdiff_t got = read_(buf_.get() + end_, static_cast<std::size_t>(kBufSize - end_));
    if (got < 0 || got > kBufSize - end_) return false;
    if (got == 0) eof_ = true;
    end_ += static_cast<std::int32_t>(got);
    totalRead_ += static_cast<std::uint64_t>(got);
  }
  std::memset(buf_.get() + end_, 0, kSlack);
  return true;
}

// Lazy matching: a match found at one position is held back while the next position may
// give a longer one; then the held match or its first byte as a literal is sent.
bool Encoder::Run() {
  int prevLength = 0;
  std::uint32_t prevDistance = 0;
  bool pending = false;  // the byte at pos_ - 1 is not sent yet
  for (;;) {
    if (!Fill()) return false;
    if (pos_ >= end_) break;
    std::int32_t candidate = Insert(pos_);
    int length = 0;
    std::uint32_t distance = 0;
    if (prevLength < kSearch.lazyLength) length = LongestMatch(pos_, candidate, prevLength, &distance);
    if (prevLength >= kMinMatch && length <= prevLength) {
      blocks_.Match(static_cast<std::uint32_t>(prevLength), prevDistance);
      const std::int32_t next = pos_ - 1 + prevLength;
      for (std::int32_t q = pos_ + 1; q < next; ++q) Insert(q);
      pos_ = next;
      prevLength = 0;
      pending = false;
      continue;
    }
    if (pending) blocks_.Literal(buf_[pos_ - 1]);
    pending = true;
    prevLength = length;
    prevDistance = distance;
    ++pos_;
  }
  if (pending) {
    if (prevLength >= kMinMatch) blocks_.Match(static_cast<std::uint32_t>(prevLength), prevDistance);
    else blocks_.Literal(buf_[pos_ - 1]);
  }
  blocks_.WriteBlock();
  return true;
}

}  // namespace

Status EncodeStream(Method method, const ReadFn& read, const WriteFn& write, std::uint64_t* originalSize,
                    std::uint64_t* packedSize) {
  BitWriter out(write);
  Encoder encoder(method, read, out);
  bool readOk = encoder.Run();
  bool writeOk = out.Finish();
  if (originalSize) *originalSize = encoder.totalRead();
  if (packedSize) *packedSize = out.bytesWritten();
  if (!readOk) return Status::Error("cannot read the data to compress");
  if (!writeOk) return Status::Error("cannot write the compressed data");
  return Status::Ok();
}

}  // namespace tessaly::lha::codec
