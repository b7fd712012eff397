// A long input coded in pieces on several threads: each piece is coded apart, with the 64 KiB
// before it as history and ending with a whole block, and the pieces' bits are joined in order.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/cpu.h"
#include "archiver/codec.h"
#include "archiver/codec/bit_writer.h"
#include "archiver/codec/encoder.h"

namespace tessaly::archiver {

namespace {

constexpr std::size_t kPieceSize = std::size_t{1} << 20;
constexpr std::size_t kHistory = std::size_t{1} << 16;

struct Piece {
  std::vector<std::uint8_t> input;  // the history, then the piece's own bytes
  std::size_t historySize = 0;
  std::vector<std::uint8_t> bits;
  unsigned tailBits = 0;
  bool done = false;
};

// Appends a piece's bits to the stream: its bytes, of whose last one only the first `tailBits`
// bits count.
void AppendBits(codec::BitWriter& out, const std::vector<std::uint8_t>& bytes, unsigned tailBits) {
  if (bytes.empty()) return;
  out.PutBytes(bytes.data(), bytes.size() - 1);
  out.Put(tailBits, static_cast<std::uint32_t>(bytes.back() >> (8 - tailBits)));
}

// The piece after `piece`, holding as history the last kHistory bytes of it.
std::unique_ptr<Piece> Following(const Piece& piece) {
  auto next = std::make_unique<Piece>();
  const std::size_t keep = std::min(kHistory, piece.input.size());
  next->input.reserve(keep + kPieceSize);
  next->input.assign(piece.input.end() - static_cast<std::ptrdiff_t>(keep), piece.input.end());
  next->historySize = keep;
  return next;
}

// Reads up to `want` bytes onto the end of `to`; false on a read error.
bool ReadUpTo(const ReadFn& read, std::size_t want, std::vector<std::uint8_t>* to, std::uint64_t* total) {
  std::size_t have = to->size();
  to->resize(have + want);
  while (want > 0) {
    const std::ptrdiff_t got = read(to->data() + have, want);
    if (got < 0 || static_cast<std::size_t>(got) > want) return false;
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
    want -= static_cast<std::size_t>(got);
    *total += static_cast<std::uint64_t>(got);
  }
  to->resize(have);
  return true;
}

// Extra threads for pieces, across all the calls that run at one time: at most one per core,
// so that several long inputs packed at once do not multiply threads and their memory.
class ThreadBudget {
 public:
  // Takes up to `wanted` threads; returns how many it got.
  static unsigned Take(unsigned wanted) {
    const unsigned cores = std::max(1u, platform::UsableCores());
    unsigned used = used_.load();
    for (;;) {
      const unsigned got = used >= cores ? 0 : std::min(wanted, cores - used);
      if (got == 0 || used_.compare_exchange_weak(used, used + got)) return got;
    }
  }
  static void Give(unsigned n) { used_ -= n; }

 private:
  static inline std::atomic<unsigned> used_{0};
};

// The pieces in order: read and written on the calling thread, coded on the extra threads it
// could get (up to `threads`; the calling thread only reads and joins, which takes little time,
// so that it never holds up the reading while coding a piece of its own). Without any extra
// thread the calling thread codes every piece itself. A piece waits to be written until those
// before it are.
class PiecePipeline {
 public:
  PiecePipeline(Method method, const ReadFn& read, codec::BitWriter& out, unsigned threads)
      : method_(method), read_(read), out_(out) {
    const unsigned extra = threads > 1 ? ThreadBudget::Take(threads) : 0;
    try {
      for (unsigned t = 0; t < extra; ++t) workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // No more threads to be had: the ones there are (the calling one at least) do the work.
    }
    ThreadBudget::Give(extra - static_cast<unsigned>(workers_.size()));
    maxPending_ = workers_.size() + 3;
  }
  ~PiecePipeline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
    ThreadBudget::Give(static_cast<unsigned>(workers_.size()));
  }

  // Codes `first` and `second` (read already) and every piece after them; false on a read
  // error.
  bool Run(std::unique_ptr<Piece> first, std::unique_ptr<Piece> second, std::uint64_t* total);

 private:
  void Code(Piece& piece) {
    codec::EncodePiece(method_, piece.input.data(), piece.historySize, piece.input.data() + piece.historySize,
                       piece.input.size() - piece.historySize, &piece.bits, &piece.tailBits);
    std::lock_guard<std::mutex> lock(mutex_);
    piece.done = true;
  }
  void Work();
  void Submit(std::unique_ptr<Piece> piece);
  void WriteDone(bool wait);

  Method method_;
  const ReadFn& read_;
  codec::BitWriter& out_;
  std::size_t maxPending_;
  std::deque<std::unique_ptr<Piece>> pending_;  // read, not yet written, in order
  std::deque<Piece*> queue_;                    // not yet taken to be coded
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  bool stop_ = false;
};

void PiecePipeline::Work() {
  for (;;) {
    Piece* piece;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      piece = queue_.front();
      queue_.pop_front();
    }
    Code(*piece);
    done_.notify_one();
  }
}

void PiecePipeline::Submit(std::unique_ptr<Piece> piece) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(piece.get());
  pending_.push_back(std::move(piece));
  wake_.notify_one();
}

// Writes the finished pieces at the head of the line; with `wait`, first sees the head done
// (coding queued pieces meanwhile when there are no workers).
void PiecePipeline::WriteDone(bool wait) {
  for (;;) {
    std::unique_ptr<Piece> head;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      while (wait && !pending_.empty() && !pending_.front()->done) {
        if (queue_.empty() || !workers_.empty()) {
          done_.wait(lock);
          continue;
        }
        Piece* piece = queue_.front();
        queue_.pop_front();
        lock.unlock();
        Code(*piece);
        lock.lock();
      }
      if (pending_.empty() || !pending_.front()->done) return;
      head = std::move(pending_.front());
      pending_.pop_front();
    }
    AppendBits(out_, head->bits, head->tailBits);
    wait = false;
  }
}

bool PiecePipeline::Run(std::unique_ptr<Piece> first, std::unique_ptr<Piece> second, std::uint64_t* total) {
  Submit(std::move(first));
  for (std::unique_ptr<Piece> next = std::move(second);;) {
    std::unique_ptr<Piece> after = Following(*next);
    Submit(std::move(next));
    WriteDone(pending_.size() >= maxPending_);
    if (!ReadUpTo(read_, kPieceSize, &after->input, total)) return false;
    if (after->input.size() == after->historySize) break;
    next = std::move(after);
  }
  while (!pending_.empty()) WriteDone(true);
  return true;
}

}  // namespace

Status CompressInPieces(Method method, const ReadFn& read, const WriteFn& write, unsigned threads,
                        std::uint64_t* originalSize, std::uint64_t* packedSize) {
  if (threads == 0) threads = std::max(1u, platform::UsableCores());
  std::uint64_t total = 0;
  auto first = std::make_unique<Piece>();
  first->input.reserve(kPieceSize);
  std::unique_ptr<Piece> second;
  bool readOk = ReadUpTo(read, kPieceSize, &first->input, &total);
  if (readOk && first->input.size() == kPieceSize) {
    second = Following(*first);
    readOk = ReadUpTo(read, kPieceSize, &second->input, &total);
  }
  if (!readOk) {
    if (originalSize) *originalSize = total;
    if (packedSize) *packedSize = 0;
    return Status::Error("cannot read the data to compress");
  }
  if (!second || second->input.size() == second->historySize) {
    // One piece or less: coded as one stream, as Compress codes it.
    std::size_t at = 0;
    const ReadFn fromMemory = [&](std::uint8_t* buf, std::size_t capacity) {
      const std::size_t n = std::min(capacity, first->input.size() - at);
      std::memcpy(buf, first->input.data() + at, n);
      at += n;
      return static_cast<std::ptrdiff_t>(n);
    };
    if (originalSize) *originalSize = total;
    return Compress(method, fromMemory, write, nullptr, packedSize);
  }
  codec::BitWriter out(write);
  bool ok;
  {
    PiecePipeline pipeline(method, read, out, threads);
    ok = pipeline.Run(std::move(first), std::move(second), &total);
  }
  const bool writeOk = out.Finish();
  if (originalSize) *originalSize = total;
  if (packedSize) *packedSize = out.bytesWritten();
  if (!ok) return Status::Error("cannot read the data to compress");
  if (!writeOk) return Status::Error("cannot write the compressed data");
  return Status::Ok();
}

}  // namespace tessaly::archiver
