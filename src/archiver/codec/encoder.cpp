#include "archiver/codec/encoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "archiver/codec/bit_writer.h"
#include "archiver/codec/block_encoder.h"
#include "archiver/codec/format.h"
#include "archiver/codec/match_finder.h"
#include "archiver/codec/optimal_parser.h"

namespace tessaly::archiver::codec {

namespace {

constexpr std::int32_t kHistory = 1 << 16;  // the largest dictionary
constexpr std::int32_t kBufSize = kHistory + (1 << 19);
constexpr std::int32_t kSlack = 16;  // match and hash loads may read a little past the end
// The parse works on stretches of this many bytes. The first of a stream is parsed up to
// kFirstPasses times, as it starts from a guess: every parse priced by the symbol counts of the
// one before, until the prices a parse went by come within kSettled of those its own counts
// give; the smallest parse is kept. A later stretch is parsed once, priced by the codes the one
// before ended with. The parse is then cut into blocks as the block encoder would cut it, and a
// block's part parsed again by that block's own codes where they promise a better parse
// (Refine): a block's codes are built from its own counts, which differ from the stretch's
// where the data changes.
constexpr std::int32_t kSegment = 1 << 16;
constexpr int kPasses = 1, kFirstPasses = 2;
constexpr double kSettled = 0.01;
// How hard the match finder looks: tree nodes per search, and the length that ends a search.
// The positions a match of kNiceLength or more covers are entered without a search of their own.
// Twice the depth of 16 makes the corpora of the benchmark about 0.1 % smaller at little cost:
// most searches end before they reach it.
constexpr int kTreeDepth = 32, kNiceLength = 128;
// A segment ends early once its candidates fill this much room (a few per position is usual,
// but a search may report up to kNiceLength - 2).
constexpr std::size_t kCandidateRoom = 4 * kSegment;

// The encoder's large tables, kept from one stream to the next so that packing many small files
// costs no fresh pages each time.
struct Workspace {
  std::unique_ptr<std::uint8_t[]> buf{new std::uint8_t[kBufSize + kSlack]};
  MatchFinder finder;
  OptimalParser parser{kSegment};
  std::vector<std::uint16_t> codes, distances, bestCodes, bestDistances, partCodes, partDistances;
  std::vector<int> ends, refinedEnds;
  CodeBuffer blockCodes;
};

// A workspace from the pool that all threads share, or a fresh one when none is free (another
// thread's, or a nested Compress); it goes back to the pool afterwards. Not thread_local: in the
// static mingw-w64 runtime a thread_local object's destructor runs after its storage is freed,
// and corrupts the heap at the end of every compressing thread.
class WorkspaceLease {
 public:
  WorkspaceLease() {
    std::lock_guard lock(PoolMutex());
    std::vector<std::unique_ptr<Workspace>>& pool = Pool();
    if (pool.empty()) {
      ws_ = std::make_unique<Workspace>();
    } else {
      ws_ = std::move(pool.back());
      pool.pop_back();
    }
  }
  ~WorkspaceLease() {
    std::lock_guard lock(PoolMutex());
    Pool().push_back(std::move(ws_));
  }
  WorkspaceLease(const WorkspaceLease&) = delete;
  WorkspaceLease& operator=(const WorkspaceLease&) = delete;
  Workspace& get() { return *ws_; }

 private:
  static std::mutex& PoolMutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<std::unique_ptr<Workspace>>& Pool() {
    static std::vector<std::unique_ptr<Workspace>> pool;
    return pool;
  }
  std::unique_ptr<Workspace> ws_;
};

class Encoder {
 public:
  Encoder(Method method, const ReadFn& read, BitWriter& out, Workspace& ws)
      : params_(ParamsOf(method)),
        read_(read),
        blocks_(params_, out, &ws.blockCodes),
        ws_(ws),
        buf_(ws.buf.get()),
        prices_(InitialPrices(params_.np)) {
    ws_.finder.Start(std::int32_t{1} << params_.dictBits, kTreeDepth, kNiceLength);
  }

  // Takes the `size` bytes (at most kHistory) that come before the data into the window, so
  // that matches may reach back into them; they are not coded. Call before Run.
  void Prime(const std::uint8_t* history, std::size_t size);
  // Reads and codes everything; false when `read` failed.
  bool Run();
  std::uint64_t totalRead() const { return totalRead_; }

 private:
  bool Fill(std::int32_t want);
  void Slide();
  std::int32_t Collect(std::int32_t segEnd);
  void CodeSegment();
  void Passes();
  void Refine();

  MethodParams params_;
  const ReadFn& read_;
  BlockEncoder blocks_;
  Workspace& ws_;
  std::uint8_t* buf_;
  Prices prices_;    // by the codes of the last segment's last block
  Prices parsedBy_;  // what the segment's kept parse was priced by
  bool firstSegment_ = true;
  std::int32_t primed_ = 0;  // history bytes at the start of the buffer, not yet entered
  std::int32_t pos_ = 0, end_ = 0;
  bool eof_ = false;
  std::uint64_t totalRead_ = 0;
};

// Moves the window down, keeping the last kHistory bytes before pos_.
void Encoder::Slide() {
  const std::int32_t shift = pos_ - kHistory;
  if (shift <= 0) return;
  std::memmove(buf_, buf_ + shift, static_cast<std::size_t>(end_ - shift));
  pos_ -= shift;
  end_ -= shift;
  ws_.finder.Moved(shift);
}

// Reads until `want` bytes lie ahead of pos_ or the input ends; false on a read error.
bool Encoder::Fill(std::int32_t want) {
  while (!eof_ && end_ - pos_ < want) {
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

// Hands the parser the candidates of positions pos_..segEnd, or fewer when their room runs out;
// returns where the segment ends. Inside a match of kNiceLength or more, each position is only
// entered into the tree and offers no match: a long match is almost always taken whole (or cut
// by one of the lengths offered where it begins), and offering the rest of it at every position
// it covers made the parse do most of its work there for a few bytes in a million.
std::int32_t Encoder::Collect(std::int32_t segEnd) {
  OptimalParser& parser = ws_.parser;
  parser.Clear();
  for (std::int32_t q = pos_; q < segEnd;) {
    if (parser.candidateCount() + 2 * kMaxMatch > kCandidateRoom) return q;
    if (end_ - q < kMinMatch) {
      parser.Commit(0);
      ++q;
      continue;
    }
    MatchCandidate* found = parser.Room(kMaxMatch);
    const int n = ws_.finder.Find(buf_, q, end_, found);
    parser.Commit(n);
    ++q;
    if (n == 0 || found[n - 1].length < kNiceLength) continue;
    const std::int32_t skipEnd = std::min(segEnd, q - 1 + found[n - 1].length);
    for (; q < skipEnd; ++q) {
      if (end_ - q >= kMinMatch) ws_.finder.Skip(buf_, q, end_);
      parser.Commit(0);
    }
  }
  return segEnd;
}

// What the counts `freq` cost at `prices`, in 1/16 bits.
double PriceOf(const Frequencies& freq, const Prices& prices, int np) {
  double total = 0;
  for (int c = 0; c < 256; ++c) total += double(freq.c[c]) * prices.literal[c];
  for (int l = kMinMatch; l <= kMaxMatch; ++l) total += double(freq.c[256 + l - kMinMatch]) * prices.length[l];
  for (int s = 0; s < np; ++s) total += double(freq.p[s]) * prices.position[s];
  return total;
}

// Parses the segment (kFirstPasses or kPasses times, from prices_); leaves the smallest parse
// in bestCodes.
void Encoder::Passes() {
  std::uint64_t bestBits = UINT64_MAX;
  Prices prices = prices_;
  const int passes = firstSegment_ ? kFirstPasses : kPasses;
  firstSegment_ = false;
  for (int pass = 0; pass < passes; ++pass) {
    Frequencies freq;
    ws_.parser.Parse(buf_ + pos_, prices, &ws_.codes, &ws_.distances, OptimalParser::Width::kBest, &freq);
    const Prices used = prices;
    const bool finalPass = pass + 1 == passes;
    bool settled = finalPass;
    if (!finalPass) {
      const Prices own = PricesOf(freq, params_.np);
      // Another parse pays when the prices this one went by were off the ones its own counts
      // give; when they are within kSettled it seldom gains anything worth its time.
      settled = PriceOf(freq, prices, params_.np) < (1 + kSettled) * PriceOf(freq, own, params_.np);
      prices = own;
    }
    // A parse that ends the search as the first one is kept without being sized.
    std::uint64_t bits = 0;
    if (!settled || bestBits != UINT64_MAX) {
      BlockTrees trees;
      bits = blocks_.Plan(freq, &trees);
    }
    if (bits < bestBits) {
      bestBits = bits;
      ws_.bestCodes.swap(ws_.codes);
      ws_.bestDistances.swap(ws_.distances);
      parsedBy_ = used;
    }
    if (settled) break;
  }
}

// Cuts the segment's parse into blocks and parses a block's bytes again, priced by the codes of
// that block's trees (whole bits, as they are written), where those codes price its parse lower
// than the prices it went by: those came from other data (the segment before, or the rest of
// this one), and the block's own codes guide the parse better. Where the segment is one block,
// only when they price it at least kSettled lower: there the prices differ mostly by those of the
// segment before, and a smaller difference seldom pays for a parse. Where its own codes cost
// more, they differ from the prices it went by mostly in their rounding to whole bits. The last
// block's prices go on to the next segment. A new parse replaces the old one without a
// comparison (it is almost always the smaller); the blocks' ends are marked for the block
// encoder, which then cuts only there.
void Encoder::Refine() {
  std::vector<std::uint16_t>& codes = ws_.bestCodes;
  std::vector<std::uint16_t>& distances = ws_.bestDistances;
  blocks_.Cuts(codes.data(), distances.data(), static_cast<int>(codes.size()), &ws_.ends);
  ws_.codes.clear();
  ws_.distances.clear();
  ws_.refinedEnds.clear();
  int at = 0;  // the byte the block starts at
  for (std::size_t b = 0; b < ws_.ends.size(); ++b) {
    const int begin = b == 0 ? 0 : ws_.ends[b - 1], end = ws_.ends[b];
    Frequencies freq;
    freq.Add(codes.data() + begin, distances.data() + begin, end - begin);
    int bytes = 0;
    for (int k = begin; k < end; ++k) bytes += codes[k] < 256 ? 1 : codes[k] - 256 + kMinMatch;
    BlockTrees trees;
    blocks_.Plan(freq, &trees);
    prices_ = PricesOf(trees, params_.np);
    const std::uint16_t* partCodes = codes.data() + begin;
    const std::uint16_t* partDistances = distances.data() + begin;
    std::size_t n = static_cast<std::size_t>(end - begin);
    const double margin = ws_.ends.size() > 1 ? 1 : 1 + kSettled;
    if (margin * PriceOf(freq, prices_, params_.np) <= PriceOf(freq, parsedBy_, params_.np)) {
      ws_.parser.ParseRange(buf_ + pos_, at, at + bytes, prices_, &ws_.partCodes, &ws_.partDistances);
      partCodes = ws_.partCodes.data();
      partDistances = ws_.partDistances.data();
      n = ws_.partCodes.size();
    }
    ws_.codes.insert(ws_.codes.end(), partCodes, partCodes + n);
    ws_.distances.insert(ws_.distances.end(), partDistances, partDistances + n);
    ws_.refinedEnds.push_back(static_cast<int>(ws_.codes.size()));
    at += bytes;
  }
  codes.swap(ws_.codes);
  distances.swap(ws_.distances);
}

void Encoder::CodeSegment() {
  const std::int32_t segEnd = Collect(std::min(end_, pos_ + kSegment));
  Passes();
  Refine();
  const auto& codes = ws_.bestCodes;
  std::size_t i = 0;
  for (const int end : ws_.refinedEnds) {
    for (; i < static_cast<std::size_t>(end); ++i) {
      if (codes[i] < 256) blocks_.Literal(static_cast<std::uint8_t>(codes[i]));
      else blocks_.Match(codes[i] + kMinMatch - 256u, ws_.bestDistances[i] + 1u);
    }
    blocks_.MayEndHere();
  }
  pos_ = segEnd;
}

void Encoder::Prime(const std::uint8_t* history, std::size_t size) {
  primed_ = static_cast<std::int32_t>(std::min<std::size_t>(size, kHistory));
  std::memcpy(buf_, history + size - primed_, static_cast<std::size_t>(primed_));
  end_ = primed_;
}

bool Encoder::Run() {
  if (primed_ > 0) {
    // The history is entered once the data after it is in the buffer, so that its strings are
    // ordered in the tree by all their bytes.
    if (!Fill(primed_ + kSegment + kMaxMatch)) return false;
    for (std::int32_t q = 0; q < primed_; ++q)
      if (end_ - q >= kMinMatch) ws_.finder.Skip(buf_, q, end_);
    pos_ = primed_;
    primed_ = 0;
  }
  for (;;) {
    if (!Fill(kSegment + kMaxMatch)) return false;
    if (pos_ >= end_) break;
    CodeSegment();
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

void EncodePiece(Method method, const std::uint8_t* history, std::size_t historySize, const std::uint8_t* data,
                 std::size_t size, std::vector<std::uint8_t>* bits, unsigned* tailBits) {
  bits->clear();
  const WriteFn write = [bits](const std::uint8_t* p, std::size_t n) {
    bits->insert(bits->end(), p, p + n);
    return true;
  };
  std::size_t at = 0;
  const ReadFn read = [&](std::uint8_t* buf, std::size_t capacity) {
    const std::size_t n = std::min(capacity, size - at);
    std::memcpy(buf, data + at, n);
    at += n;
    return static_cast<std::ptrdiff_t>(n);
  };
  BitWriter out(write);
  WorkspaceLease workspace;
  Encoder encoder(method, read, out, workspace.get());
  encoder.Prime(history, historySize);
  encoder.Run();
  out.Finish(tailBits);
}

}  // namespace tessaly::archiver::codec
