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
};
constexpr SearchParams kSearch = {112, 12, 32, 112};

constexpr int kHashBits = 16;
constexpr std::size_t kHashSize = std::size_t{1} << kHashBits;
constexpr int kHash3Bits = 14;
constexpr std::size_t kHash3Size = std::size_t{1} << kHash3Bits;
// Chains are indexed by position modulo twice the largest dictionary, so a link is never
// overwritten while its position is still in reach; slides move by whole multiples of it.
constexpr std::int32_t kChainSize = 1 << 17;
constexpr std::int32_t kHistory = 1 << 16;
constexpr std::int32_t kBufSize = kHistory + (1 << 19);
constexpr std::int32_t kSlack = 16;  // match and hash loads may read a little past the end

// The encoder's large tables, kept per thread from one stream to the next so that packing
// many small files costs no fresh pages each time. `prev` needs no reset: a chain only
// reaches entries written by the current stream.
struct Workspace {
  std::unique_ptr<std::uint8_t[]> buf{new std::uint8_t[kBufSize + kSlack]};
  std::unique_ptr<std::int32_t[]> head{new std::int32_t[kHashSize]};
  std::unique_ptr<std::int32_t[]> head3{new std::int32_t[kHash3Size]};
  std::unique_ptr<std::int32_t[]> prev{new std::int32_t[kChainSize]};
  bool busy = false;
  Workspace() { std::fill(prev.get(), prev.get() + kChainSize, -1); }
};

// This thread's workspace, or a fresh one while that is in use (a nested Compress).
class WorkspaceLease {
 public:
  WorkspaceLease() {
    thread_local std::unique_ptr<Workspace> cached;
    if (!cached) cached = std::make_unique<Workspace>();
    if (cached->busy) {
      own_ = std::make_unique<Workspace>();
      ws_ = own_.get();
    } else {
      ws_ = cached.get();
    }
    ws_->busy = true;
  }
  ~WorkspaceLease() { ws_->busy = false; }
  WorkspaceLease(const WorkspaceLease&) = delete;
  WorkspaceLease& operator=(const WorkspaceLease&) = delete;
  Workspace& get() { return *ws_; }

 private:
  std::unique_ptr<Workspace> own_;
  Workspace* ws_;
};

class Encoder {
 public:
  Encoder(Method method, const ReadFn& read, BitWriter& out, Workspace& ws)
      : params_(ParamsOf(method)),
        dictSize_(std::int32_t{1} << params_.dictBits),
        read_(read),
        blocks_(params_, out),
        buf_(ws.buf.get()),
        head_(ws.head.get()),
        head3_(ws.head3.get()),
        prev_(ws.prev.get()) {
    std::fill(head_, head_ + kHashSize, -1);
    std::fill(head3_, head3_ + kHash3Size, -1);
  }

  // Reads and codes everything; false when `read` failed.
  bool Run();
  std::uint64_t totalRead() const { return totalRead_; }

 private:

  std::uint32_t Load32(std::int32_t pos) const {
    std::uint32_t v;
    std::memcpy(&v, buf_ + pos, 4);
    return v;
  }
  // Chains link positions with equal 4-byte hashes, which keeps them short on repetitive
  // data; 3-byte matches come from a table that holds only the newest position per 3 bytes.
  std::uint32_t Hash4(std::int32_t pos) const { return (Load32(pos) * 2654435761u) >> (32 - kHashBits); }
  std::uint32_t Hash3(std::int32_t pos) const {
    return ((Load32(pos) & 0xFFFFFF) * 2246822519u) >> (32 - kHash3Bits);
  }
  struct Candidates {
    std::int32_t three = -1, four = -1;
  };
  // Enters `pos` and returns the newest earlier positions that share its first 3 and 4 bytes' hashes.
  Candidates Insert(std::int32_t pos) {
    Candidates c;
    if (pos + 4 > end_) return c;
    std::uint32_t h3 = Hash3(pos), h4 = Hash4(pos);
    c.three = head3_[h3];
    c.four = head_[h4];
    head3_[h3] = pos;
    prev_[pos & (kChainSize - 1)] = c.four;
    head_[h4] = pos;
    return c;
  }
  struct Found {
    int length = 0;
    std::uint32_t distance = 0;
    int saving = 0;  // in 1/16 bits
  };
  Found FindMatch(std::int32_t pos, Candidates candidates, int minLength) const;
  bool Fill();
  void Slide();

  MethodParams params_;
  std::int32_t dictSize_;
  const ReadFn& read_;
  BlockEncoder blocks_;
  std::uint8_t* buf_;
  std::int32_t *head_, *head3_, *prev_;
  std::int32_t pos_ = 0, end_ = 0;
  bool eof_ = false;
  std::uint64_t totalRead_ = 0;
};

std::uint16_t Load16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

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

// The match at `pos` longer than `minLength` that saves the most bits, from the newest
// 3-byte candidate and the 4-byte chain; length 0 when none saves anything. A farther candidate can only win by
// being longer, so each one is first checked where the best so far ends.
Encoder::Found Encoder::FindMatch(std::int32_t pos, Candidates candidates, int minLength) const {
  Found found;
  const int maxLength = std::min<std::int32_t>(kMaxMatch, end_ - pos);
  if (maxLength < kMinMatch || minLength >= maxLength) return found;
  const CostModel& costs = blocks_.costs();
  const std::uint8_t* scan = buf_ + pos;
  int best = std::max(minLength, kMinMatch - 1);
  int chain = minLength >= kSearch.goodLength ? kSearch.maxChain / 4 : kSearch.maxChain;
  const std::int32_t three = candidates.three;
  if (best < kMinMatch && three >= 0 && pos - three <= dictSize_ &&
      (Load32(three) & 0xFFFFFF) == (Load32(pos) & 0xFFFFFF)) {
    std::uint32_t distance = static_cast<std::uint32_t>(pos - three);
    int length = MatchLength(buf_ + three, scan, maxLength);
    int saving = costs.Saving16(static_cast<std::uint32_t>(length), distance);
    if (saving > 0) {
      best = length;
      found = {length, distance, saving};
      if (length >= kSearch.niceLength || length == maxLength) return found;
    }
  }
  std::int32_t candidate = candidates.four;
  while (candidate >= 0 && pos - candidate <= dictSize_ && chain-- > 0) {
    const std::uint8_t* m = buf_ + candidate;
    if (Load16(m + best - 1) == Load16(scan + best - 1) && Load16(m) == Load16(scan)) {
      int length = MatchLength(m, scan, maxLength);
      if (length > best) {
        std::uint32_t distance = static_cast<std::uint32_t>(pos - candidate);
        int saving = costs.Saving16(static_cast<std::uint32_t>(length), distance);
        if (saving > found.saving) {
          best = length;
          found = {length, distance, saving};
          if (length >= kSearch.niceLength || length == maxLength) break;
        }
      }
    }
    candidate = prev_[candidate & (kChainSize - 1)];
  }
  return found;
}

// Moves the window down by a multiple of the chain size, keeping the last kHistory bytes.
void Encoder::Slide() {
  const std::int32_t shift = (pos_ - kHistory) / kChainSize * kChainSize;
  if (shift <= 0) return;
  std::memmove(buf_, buf_ + shift, static_cast<std::size_t>(end_ - shift));
  pos_ -= shift;
  end_ -= shift;
  auto rebase = [shift](std::int32_t& v) { v = v >= shift ? v - shift : -1; };
  std::for_each(head_, head_ + kHashSize, rebase);
  std::for_each(head3_, head3_ + kHash3Size, rebase);
  std::for_each(prev_, prev_ + kChainSize, rebase);
}

// Reads until a full match of lookahead is there or the input ends; false on a read error.
bool Encoder::Fill() {
  while (!eof_ && end_ - pos_ <= kMaxMatch) {
    if (end_ == kBufSize) Slide();
    std::ptrdiff_t got = read_(buf_ + end_, static_cast<std::size_t>(kBufSize - end_));
    if (got < 0 || got > kBufSize - end_) return false;
    if (got == 0) eof_ = true;
    end_ += static_cast<std::int32_t>(got);
    totalRead_ += static_cast<std::uint64_t>(got);
  }
  std::memset(buf_ + end_, 0, kSlack);
  return true;
}

// Lazy matching: a match found at one position is held back while the next position may
// give a better one (by the bits it saves); then the held match, or its first byte as a
// literal, is sent.
bool Encoder::Run() {
  const CostModel& costs = blocks_.costs();
  Found held;
  bool pending = false;  // the byte at pos_ - 1 is not sent yet
  for (;;) {
    if (!Fill()) return false;
    if (pos_ >= end_) break;
    Candidates candidates = Insert(pos_);
    Found here;
    if (held.length < kSearch.lazyLength) here = FindMatch(pos_, candidates, held.length);
    if (held.length >= kMinMatch) {
      // Sending pos_ - 1 as a literal instead costs its price above the average literal.
      int heldWins = here.length == 0 ||
                     here.saving + costs.averageLiteral16 - 16 * costs.literal[buf_[pos_ - 1]] <= held.saving;
      if (heldWins) {
        blocks_.Match(static_cast<std::uint32_t>(held.length), held.distance);
        const std::int32_t next = pos_ - 1 + held.length;
        for (std::int32_t q = pos_ + 1; q < next; ++q) Insert(q);
        pos_ = next;
        held = Found{};
        pending = false;
        continue;
      }
    }
    if (pending) blocks_.Literal(buf_[pos_ - 1]);
    pending = true;
    held = here;
    ++pos_;
  }
  if (pending) {
    if (held.length >= kMinMatch) blocks_.Match(static_cast<std::uint32_t>(held.length), held.distance);
    else blocks_.Literal(buf_[pos_ - 1]);
  }
  blocks_.Flush();
  return true;
}

}  // namespace

Status EncodeStream(Method method, const ReadFn& read, const WriteFn& write, std::uint64_t* originalSize,
                    std::uint64_t* packedSize) {
  BitWriter out(write);
  WorkspaceLease workspace;
  Encoder encoder(method, read, out, workspace.get());
  bool readOk = encoder.Run();
  bool writeOk = out.Finish();
  if (originalSize) *originalSize = encoder.totalRead();
  if (packedSize) *packedSize = out.bytesWritten();
  if (!readOk) return Status::Error("cannot read the data to compress");
  if (!writeOk) return Status::Error("cannot write the compressed data");
  return Status::Ok();
}

}  // namespace tessaly::lha::codec
