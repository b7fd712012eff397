// A long input coded in pieces on several threads: each piece is coded apart, with the 64 KiB
// before it as history and ending with a whole block, and the pieces' bits are joined in order.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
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
constexpr std::size_t kReadStep = std::size_t{1} << 16;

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

// Reads up to `want` bytes onto the end of `to`; false on a read error. The vector grows by
// at most kReadStep a read, so a small file does not have a whole piece cleared for it.
bool ReadUpTo(const ReadFn& read, std::size_t want, std::vector<std::uint8_t>* to, std::uint64_t* total) {
  while (want > 0) {
    const std::size_t have = to->size();
    const std::size_t step = std::min(want, kReadStep);
    to->resize(have + step);
    const std::ptrdiff_t got = read(to->data() + have, step);
    if (got < 0 || static_cast<std::size_t>(got) > step) {
      to->resize(have);
      return false;
    }
    to->resize(have + static_cast<std::size_t>(got));
    if (got == 0) break;
    want -= static_cast<std::size_t>(got);
    *total += static_cast<std::uint64_t>(got);
  }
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

// The pieces in order: read and written on the calling thread, coded on extra threads taken
// from the budget while pieces wait to be coded (up to `threads` at once) and handed back once
// none has come for a while (kIdle), so that a long input started while the budget was spent
// gains threads as others free them, instead of coding alone to its end. Without any extra
// thread the calling thread codes the pieces itself; with one, it only reads and joins, so
// that the reading never waits for a piece of its own. A piece waits to be written until those
// before it are.
class PiecePipeline {
 public:
  PiecePipeline(Method method, const ReadFn& read, codec::BitWriter& out, unsigned threads)
      : method_(method), read_(read), out_(out), maxWorkers_(threads > 1 ? threads : 0) {}
  ~PiecePipeline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (Worker& w : workers_) w.thread.join();
  }

  // Codes `first` and `second` (read already) and every piece after them; false on a read
  // error.
  bool Run(std::unique_ptr<Piece> first, std::unique_ptr<Piece> second, std::uint64_t* total);

 private:
  struct Worker {
    std::thread thread;
    bool ended = false;  // its loop is over: it holds no budget and touches nothing more
  };

  void Code(Piece& piece) {
    codec::EncodePiece(method_, piece.input.data(), piece.historySize, piece.input.data() + piece.historySize,
                       piece.input.size() - piece.historySize, &piece.bits, &piece.tailBits);
    std::lock_guard<std::mutex> lock(mutex_);
    piece.done = true;
  }
  // Whether as many pieces are read and not yet written as may be: enough to keep every worker
  // busy while the calling thread reads ahead, few enough to bound the memory.
  bool Full() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.size() >= running_ + 3;
  }
  void Work(Worker* self);
  void Submit(std::unique_ptr<Piece> piece);
  void AddWorkers();
  void WriteDone(bool wait);

  Method method_;
  const ReadFn& read_;
  codec::BitWriter& out_;
  const unsigned maxWorkers_;
  unsigned running_ = 0;  // workers whose loop goes on, each holding a share of the budget
  std::size_t starting_ = 0;  // of those, the ones that have not looked at the queue yet
  std::size_t idle_ = 0;      // and the ones waiting for a piece
  std::deque<std::unique_ptr<Piece>> pending_;  // read, not yet written, in order
  std::deque<Piece*> queue_;                    // not yet taken to be coded
  std::list<Worker> workers_;                   // touched by the calling thread only
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  bool stop_ = false;
};

// Codes pieces as they come; when none has come for kIdle, hands its share of the budget back
// and ends. The wait bridges the reading of the next piece, which takes far less.
void PiecePipeline::Work(Worker* self) {
  constexpr auto kIdle = std::chrono::milliseconds(20);
  for (bool first = true;; first = false) {
    Piece* piece;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (first) --starting_;
      ++idle_;
      wake_.wait_for(lock, kIdle, [&] { return stop_ || !queue_.empty(); });
      --idle_;
      if (stop_ || queue_.empty()) {
        --running_;
        self->ended = true;
        ThreadBudget::Give(1);
        return;
      }
      piece = queue_.front();
      queue_.pop_front();
    }
    Code(*piece);
    done_.notify_one();  // only the calling thread waits here
  }
}

// Joins the workers that ended, then starts one for each waiting piece that no starting worker
// will take, as far as `threads` and the budget allow (a busy worker may be long at its piece).
void PiecePipeline::AddWorkers() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (!it->ended) {
      ++it;
      continue;
    }
    lock.unlock();
    it->thread.join();
    lock.lock();
    it = workers_.erase(it);
  }
  while (running_ < maxWorkers_ && queue_.size() > starting_ + idle_ && ThreadBudget::Take(1) == 1) {
    Worker& w = workers_.emplace_back();
    try {
      w.thread = std::thread([this, &w] { Work(&w); });
    } catch (const std::system_error&) {
      workers_.pop_back();
      ThreadBudget::Give(1);  // no more threads to be had: the calling thread does the work
      return;
    }
    ++running_;
    ++starting_;
  }
}

void PiecePipeline::Submit(std::unique_ptr<Piece> piece) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(piece.get());
    pending_.push_back(std::move(piece));
  }
  wake_.notify_one();
  AddWorkers();
}

// Writes the finished pieces at the head of the line; with `wait`, first sees the head done
// (coding waiting pieces meanwhile when no worker runs).
void PiecePipeline::WriteDone(bool wait) {
  for (;;) {
    std::unique_ptr<Piece> head;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      while (wait && !pending_.empty() && !pending_.front()->done) {
        if (queue_.empty() || running_ > 0) {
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
    WriteDone(Full());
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
  if (!IsWritable(method)) return Status::Error(std::string("cannot write ") + MethodId(method));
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
