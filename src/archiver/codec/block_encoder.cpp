#include "archiver/codec/block_encoder.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "archiver/codec/huffman.h"

namespace tessaly::archiver::codec {

namespace {

// Number of leading entries up to the last non-zero one.
int TrimmedCount(const std::uint8_t* lengths, int n) {
  while (n > 0 && lengths[n - 1] == 0) --n;
  return n;
}

int FirstUsed(const std::uint32_t* freq, int n) {
  for (int i = 0; i < n; ++i)
    if (freq[i]) return i;
  return 0;
}

// Walks the run-length form of the C lengths: `length(k)` for a length, `run(n)` for each
// piece of a zero run. A piece of 1 is a single zero (T symbol 0), 3..18 are T1 + 4 bits, from
// 20 on T2 + 9 bits. The usual cut (empty `runPiece`): runs of 1..2 as single zeros, 19 as one
// zero and a run of 18, every other run whole.
template <class OnLength, class OnRun>
void ForEachCLength(const std::uint8_t* cLen, const std::vector<std::uint16_t>& runPiece, OnLength length,
                    OnRun run) {
  const int n = TrimmedCount(cLen, kNC);
  for (int i = 0; i < n;) {
    int k = cLen[i++];
    if (k != 0) {
      length(k);
      continue;
    }
    int zeros = 1;
    while (i < n && cLen[i] == 0) ++i, ++zeros;
    if (!runPiece.empty()) {
      for (int left = zeros; left > 0; left -= runPiece[left]) run(runPiece[left]);
    } else if (zeros <= 2) {
      for (int r = 0; r < zeros; ++r) run(1);
    } else if (zeros == 19) {
      run(1);
      run(18);
    } else {
      run(zeros);
    }
  }
}

// T symbol and extra bits of a zero-run piece made by ForEachCLength.
int RunSymbol(int zeros) { return zeros == 1 ? 0 : zeros <= 18 ? 1 : 2; }
unsigned RunExtraBits(int zeros) { return zeros == 1 ? 0 : zeros <= 18 ? 4 : kCBit; }
std::uint32_t RunExtra(int zeros) { return zeros == 1 ? 0 : static_cast<std::uint32_t>(zeros <= 18 ? zeros - 3 : zeros - 20); }

// Lengths of the T and P trees: 0..6 in 3 bits, 7 and more as 111 followed by (k - 7) ones and
// a zero. After the third T length a 2-bit count skips up to three zeros.
template <class Put>
void PutPtLengths(const std::uint8_t* lengths, int nn, int nbit, int special, Put put) {
  const int n = TrimmedCount(lengths, nn);
  put(static_cast<unsigned>(nbit), static_cast<std::uint32_t>(n));
  for (int i = 0; i < n;) {
    unsigned k = lengths[i++];
    if (k <= 6) put(3, k);
    else put(k - 3, (1u << (k - 3)) - 2);
    if (i == special) {
      int zeros = 0;
      while (i < 6 && lengths[i] == 0) ++i, ++zeros;
      put(2, static_cast<std::uint32_t>(zeros));
    }
  }
}

// The three trees as the block header sends them.
template <class Put>
void PutTrees(const BlockTrees& t, const MethodParams& params, Put put) {
  if (t.cSingle < 0) {
    if (t.tSingle < 0) {
      PutPtLengths(t.tLen, kNT, kTBit, kTSpecial, put);
    } else {
      put(kTBit, 0);
      put(kTBit, static_cast<std::uint32_t>(t.tSingle));
    }
    std::uint16_t tCode[kNT];
    AssignCodes(t.tLen, kNT, tCode);
    put(kCBit, static_cast<std::uint32_t>(TrimmedCount(t.cLen, kNC)));
    ForEachCLength(
        t.cLen, t.runPiece, [&](int k) { put(t.tLen[k + 2], tCode[k + 2]); },
        [&](int zeros) {
          int s = RunSymbol(zeros);
          put(t.tLen[s], tCode[s]);
          put(RunExtraBits(zeros), RunExtra(zeros));
        });
  } else {
    put(kTBit, 0);
    put(kTBit, 0);
    put(kCBit, 0);
    put(kCBit, static_cast<std::uint32_t>(t.cSingle));
  }
  if (t.pSingle < 0) {
    PutPtLengths(t.pLen, params.np, params.pBit, -1, put);
  } else {
    put(static_cast<unsigned>(params.pBit), 0);
    put(static_cast<unsigned>(params.pBit), static_cast<std::uint32_t>(t.pSingle));
  }
}

}  // namespace

BlockEncoder::BlockEncoder(const MethodParams& params, BitWriter& out, CodeBuffer* buffer)
    : params_(params), out_(out), buffer_(buffer ? buffer : &own_) {
  if (buffer_->codes.size() < kBufferCodes) {
    buffer_->codes.resize(kBufferCodes);
    buffer_->distances.resize(kBufferCodes);
  }
  codes_ = buffer_->codes.data();
  distances_ = buffer_->distances.data();
}

void Frequencies::Merge(const Frequencies& other, int sign) {
  for (int i = 0; i < kNC; ++i) c[i] += static_cast<std::uint32_t>(sign) * other.c[i];
  for (int i = 0; i < kMaxNP; ++i) p[i] += static_cast<std::uint32_t>(sign) * other.p[i];
}

void Frequencies::Add(const std::uint16_t* codes, const std::uint16_t* distances, int n) {
  for (int i = 0; i < n; ++i) {
    std::uint32_t code = codes[i];
    ++this->c[code];
    if (code >= 256) ++this->p[PositionSymbol(distances[i])];
  }
}

std::uint64_t BlockEncoder::Plan(const Frequencies& freq, BlockTrees* trees) const {
  PlanTrees(freq, trees, kMaxCodeLength, false);
  return BlockBits(freq, *trees);
}

// Shorter longest codes may cost a few data bits and save more in the C tree, whose lengths
// then take fewer T symbols: the block is planned with each limit and the smallest kept.
std::uint64_t BlockEncoder::PlanSmallest(const Frequencies& freq, BlockTrees* trees) const {
  PlanTrees(freq, trees, kMaxCodeLength, true);
  std::uint64_t bits = BlockBits(freq, *trees);
  if (trees->cSingle >= 0) return bits;
  const int used = static_cast<int>(std::count_if(std::begin(freq.c), std::end(freq.c), [](std::uint32_t f) { return f != 0; }));
  // The size falls and then rises as the limit goes down; the search stops where it rises. A
  // limit no shorter than the longest code already made leaves the trees as they are, so the
  // search starts below it.
  const int longest = *std::max_element(std::begin(trees->cLen), std::end(trees->cLen));
  for (int limit = std::min(kMaxCodeLength, longest) - 1; limit >= 9 && used <= (1 << limit); --limit) {
    BlockTrees other;
    PlanTrees(freq, &other, limit, true);
    const std::uint64_t b = BlockBits(freq, other);
    if (b > bits) break;
    bits = b;
    *trees = std::move(other);
  }
  return Tune(freq, trees, bits);
}

namespace {

// Counts the T symbols of the C lengths cut by `runPiece`; returns the extra bits of the runs.
std::uint64_t CountT(const std::uint8_t* cLen, const std::vector<std::uint16_t>& runPiece, std::uint32_t* tFreq) {
  std::fill(tFreq, tFreq + kNT, 0u);
  std::uint64_t extra = 0;
  ForEachCLength(
      cLen, runPiece, [&](int k) { ++tFreq[k + 2]; },
      [&](int zeros) {
        ++tFreq[RunSymbol(zeros)];
        extra += RunExtraBits(zeros);
      });
  return extra;
}

// Builds the T tree for `tFreq`; returns the bits of the T tree and of the C lengths.
std::uint64_t PlanTOf(const std::uint32_t* tFreq, std::uint64_t extra, std::uint8_t* tLen, int* tSingle) {
  *tSingle = -1;
  if (BuildCodeLengths(tFreq, kNT, kMaxCodeLength, tLen) < 2) {
    *tSingle = FirstUsed(tFreq, kNT);
    return 2 * kTBit + kCBit + extra;
  }
  std::uint64_t bits = kCBit + extra;
  PutPtLengths(tLen, kNT, kTBit, kTSpecial, [&](unsigned n, std::uint32_t) { bits += n; });
  for (int s = 0; s < kNT; ++s) bits += std::uint64_t{tFreq[s]} * tLen[s];
  return bits;
}

// The cheapest cut of every zero run up to kNC long, priced by the T code lengths `tLen`.
std::vector<std::uint16_t> ComputeRunPieces(const std::uint8_t* tLen) {
  constexpr std::uint32_t kNever = 1u << 30;
  const std::uint32_t one = tLen[0] ? tLen[0] : kNever;
  const std::uint32_t mid = tLen[1] ? tLen[1] + 4u : kNever;
  const std::uint32_t longRun = tLen[2] ? tLen[2] + 9u : kNever;
  std::vector<std::uint32_t> cost(kNC + 1, kNever);
  std::vector<std::uint16_t> piece(kNC + 1, 1);
  cost[0] = 0;
  auto consider = [&](int r, int k, std::uint32_t price) {
    if (cost[r - k] + price < cost[r]) {
      cost[r] = cost[r - k] + price;
      piece[r] = static_cast<std::uint16_t>(k);
    }
  };
  for (int r = 1; r <= kNC; ++r) {
    consider(r, 1, one);
    for (int k = 3; k <= std::min(18, r); ++k) consider(r, k, mid);
    for (int k = r; k >= std::max(20, r - 20); --k) consider(r, k, longRun);
  }
  return piece;
}

// The cut depends only on the T lengths of the three run symbols, and few of their
// combinations occur: the cuts worked out are kept for all threads (not per thread: a
// thread_local map's destructor corrupts the heap at a thread's end in the static mingw-w64
// runtime). A map's elements stay where they are when it grows, so the answer stays valid.
const std::vector<std::uint16_t>& CheapestRunPieces(const std::uint8_t* tLen) {
  static std::mutex mutex;
  static std::unordered_map<int, std::vector<std::uint16_t>> known;
  std::lock_guard lock(mutex);
  const int key = (tLen[0] << 10) | (tLen[1] << 5) | tLen[2];
  auto it = known.find(key);
  if (it == known.end()) it = known.emplace(key, ComputeRunPieces(tLen)).first;
  return it->second;
}

}  // namespace

// The T tree for the usual cut of zero runs in the C lengths and, with `tryCuts`, for the cut
// that is cheapest by that T tree's lengths (kept when smaller).
void BlockEncoder::PlanT(BlockTrees* t, bool tryCuts) const {
  std::fill(std::begin(t->tLen), std::end(t->tLen), std::uint8_t{0});
  t->runPiece.clear();
  t->tSingle = -1;
  t->tcBits = 2 * kTBit + 2 * kCBit;
  if (t->cSingle >= 0) return;
  std::uint32_t tFreq[kNT];
  t->tcBits = PlanTOf(tFreq, CountT(t->cLen, {}, tFreq), t->tLen, &t->tSingle);
  if (tryCuts && t->tSingle < 0) {
    BlockTrees other;
    other.runPiece = CheapestRunPieces(t->tLen);
    std::uint64_t cheapest = PlanTOf(tFreq, CountT(t->cLen, other.runPiece, tFreq), other.tLen, &other.tSingle);
    if (cheapest < t->tcBits) {
      std::copy(std::begin(other.tLen), std::end(other.tLen), t->tLen);
      t->tSingle = other.tSingle;
      t->runPiece = std::move(other.runPiece);
      t->tcBits = cheapest;
    }
  }
}

// The C tree, then the T tree, then the P tree.
// Trees planned before into `t` leave nothing behind: the cut search plans many parts into one.
void BlockEncoder::PlanTrees(const Frequencies& freq, BlockTrees* t, int maxC, bool tryCuts) const {
  t->cSingle = BuildCodeLengths(freq.c, kNC, maxC, t->cLen) < 2 ? FirstUsed(freq.c, kNC) : -1;
  PlanT(t, tryCuts);
  t->pSingle = BuildCodeLengths(freq.p, params_.np, kMaxCodeLength, t->pLen) < 2 ? FirstUsed(freq.p, params_.np) : -1;
}

// Huffman's lengths are the shortest for the codes alone; a length that is cheaper to send (its
// T code shorter, or for P below 7 bits) may pay for a bit more in the data. The C lengths are
// tuned by the T tree's prices and the T tree planned again, while that makes the block smaller;
// then the P lengths.
std::uint64_t BlockEncoder::Tune(const Frequencies& freq, BlockTrees* trees, std::uint64_t bits) const {
  std::uint32_t cost[kMaxCodeLength + 1];
  for (int round = 0; round < 2 && trees->cSingle < 0; ++round) {
    const int longestT = *std::max_element(std::begin(trees->tLen), std::end(trees->tLen));
    cost[0] = 0;
    for (int l = 1; l <= kMaxCodeLength; ++l)
      cost[l] = trees->tSingle >= 0 ? (l + 2 == trees->tSingle ? 0 : 8) : trees->tLen[l + 2] ? trees->tLen[l + 2] : longestT + 2;
    BlockTrees other = *trees;
    if (!TuneCodeLengths(freq.c, kNC, kMaxCodeLength, cost, other.cLen)) break;
    PlanT(&other, true);
    const std::uint64_t b = BlockBits(freq, other);
    if (b >= bits) break;
    bits = b;
    *trees = std::move(other);
  }
  if (trees->pSingle < 0) {
    for (int l = 0; l <= kMaxCodeLength; ++l) cost[l] = l <= 6 ? 3 : static_cast<std::uint32_t>(l - 3);
    BlockTrees other = *trees;
    if (TuneCodeLengths(freq.p, params_.np, kMaxCodeLength, cost, other.pLen)) {
      const std::uint64_t b = BlockBits(freq, other);
      if (b < bits) {
        bits = b;
        *trees = std::move(other);
      }
    }
  }
  return bits;
}

// The header's T tree and C lengths are counted as they were planned; the P tree as sent.
std::uint64_t BlockEncoder::BlockBits(const Frequencies& freq, const BlockTrees& trees) const {
  std::uint64_t bits = 16 + trees.tcBits;
  if (trees.pSingle < 0) PutPtLengths(trees.pLen, params_.np, params_.pBit, -1, [&](unsigned n, std::uint32_t) { bits += n; });
  else bits += 2 * static_cast<std::uint64_t>(params_.pBit);
  for (int c = 0; c < kNC; ++c) bits += std::uint64_t{freq.c[c]} * trees.cLen[c];
  for (int s = 0; s < params_.np; ++s) bits += std::uint64_t{freq.p[s]} * (trees.pLen[s] + (s > 1 ? s - 1 : 0));
  return bits;
}

namespace {

// before[k]: the counts of codes[places[0]..places[k]), for each of the n places.
void CountsBefore(const std::uint16_t* codes, const std::uint16_t* distances, const int* places, std::size_t n,
                  std::vector<Frequencies>* before) {
  before->assign(n, Frequencies{});
  for (std::size_t k = 1; k < n; ++k) {
    (*before)[k] = (*before)[k - 1];
    (*before)[k].Add(codes + places[k - 1], distances + places[k - 1], places[k] - places[k - 1]);
  }
}

}  // namespace

bool BlockEncoder::Consider(const Frequencies& left, const Frequencies& right, int at, BestCut* best) const {
  BlockTrees trees;
  const std::uint64_t l = Plan(left, &trees), r = Plan(right, &trees);
  if (l + r >= best->bits) return false;
  *best = {l + r, l, r, at};
  return true;
}

void BlockEncoder::Cuts(const std::uint16_t* codes, const std::uint16_t* distances, int n, std::vector<int>* ends) {
  ends->clear();
  if (n == 0) return;
  // Too few codes to cut: the block's size is not needed.
  std::uint64_t bits = 0;
  if (n >= 2 * kMinBlockCodes) {
    Frequencies freq;
    freq.Add(codes, distances, n);
    BlockTrees trees;
    bits = Plan(freq, &trees);
  }
  Split(codes, distances, 0, n, bits, ends);
}

// Cuts a range in two where two blocks with their own trees come out smallest, as long as that
// is smaller than one block, and goes on in each part. The cut is sought among kSplitParts - 1
// evenly spaced places, priced from the counts of the parts between them: every other place
// first, then the two beside the best of those (planning trees is most of the work here). Where
// the best of them pays, the places halfway to its neighbours are tried, and halfway again
// around the better, down to single codes: where the data changes seldom falls on the grid.
void BlockEncoder::Split(const std::uint16_t* codes, const std::uint16_t* distances, int begin, int end,
                         std::uint64_t bits, std::vector<int>* ends) {
  if (end - begin >= 2 * kMinBlockCodes) {
    int cut[kSplitParts + 1];
    for (int k = 0; k <= kSplitParts; ++k) cut[k] = begin + static_cast<int>(std::int64_t{end - begin} * k / kSplitParts);
    std::vector<Frequencies>& before = parts_;  // before[k]: the counts of cut[0]..cut[k]
    CountsBefore(codes, distances, cut, kSplitParts + 1, &before);
    BestCut best;
    int bestK = -1;
    auto fits = [&](int a) { return a - begin >= kMinBlockCodes && end - a >= kMinBlockCodes; };
    // Whether the cut at `a`, the counts before it being `left`, is the best so far.
    auto consider = [&](const Frequencies& left, int a) {
      Frequencies right = before[kSplitParts];
      right.Merge(left, -1);
      return Consider(left, right, a, &best);
    };
    auto tryCut = [&](int k) {
      if (k > 0 && k < kSplitParts && fits(cut[k]) && consider(before[k], cut[k])) bestK = k;
    };
    for (int k = 2; k < kSplitParts; k += 2) tryCut(k);
    if (const int centre = bestK; centre > 0) {
      tryCut(centre - 1);
      tryCut(centre + 1);
    } else {
      for (int k = 1; k < kSplitParts; k += 2) tryCut(k);
    }
    if (best.bits < bits) {
      for (int step = (end - begin) / (2 * kSplitParts); step > 0; step /= 2) {
        const int centre = best.at;
        for (const int a : {centre - step, centre + step}) {
          if (!fits(a)) continue;
          // The counts before `a`: those before the grid place at or before it, and the rest.
          int k = static_cast<int>(std::int64_t{a - begin} * kSplitParts / (end - begin));
          while (k > 0 && cut[k] > a) --k;
          Frequencies left = before[k];
          left.Add(codes + cut[k], distances + cut[k], a - cut[k]);
          consider(left, a);
        }
      }
      Split(codes, distances, begin, best.at, best.left, ends);
      Split(codes, distances, best.at, end, best.right, ends);
      return;
    }
  }
  ends->push_back(end);
}

void BlockEncoder::SplitAtMarks(int first, int last, std::uint64_t bits, const std::vector<Frequencies>& before,
                                std::vector<int>* ends) const {
  BestCut best;
  // Of many places, kSplitParts evenly spread ones are tried, so that the work per cut stays
  // bounded as in Split.
  const int step = std::max(1, (last - first) / kSplitParts);
  for (int k = first + step; k < last; k += step) {
    Frequencies left = before[k], right = before[last];
    left.Merge(before[first], -1);
    right.Merge(before[k], -1);
    Consider(left, right, k, &best);
  }
  if (best.bits < bits) {
    SplitAtMarks(first, best.at, best.left, before, ends);
    SplitAtMarks(best.at, last, best.right, before, ends);
    return;
  }
  ends->push_back(marks_[last]);
}

void BlockEncoder::Flush() {
  if (marks_.empty()) {
    Cuts(codes_, distances_, count_, &ends_);
  } else {
    ends_.clear();
    if (marks_.back() != count_) marks_.push_back(count_);
    marks_.insert(marks_.begin(), 0);
    std::vector<Frequencies>& before = parts_;
    CountsBefore(codes_, distances_, marks_.data(), marks_.size(), &before);
    const int last = static_cast<int>(marks_.size()) - 1;
    BlockTrees trees;
    SplitAtMarks(0, last, last > 1 ? Plan(before[last], &trees) : 0, before, &ends_);
    marks_.clear();
  }
  for (std::size_t b = 0; b < ends_.size(); ++b) WriteBlock(b == 0 ? 0 : ends_[b - 1], ends_[b]);
  count_ = 0;
}

void BlockEncoder::WriteBlock(int begin, int end) {
  Frequencies freq;
  freq.Add(codes_ + begin, distances_ + begin, end - begin);
  BlockTrees trees;
  PlanSmallest(freq, &trees);
  std::uint16_t cCode[kNC], pCode[kMaxNP];
  AssignCodes(trees.cLen, kNC, cCode);
  AssignCodes(trees.pLen, params_.np, pCode);
  auto put = [this](unsigned n, std::uint32_t v) { out_.Put(n, v); };

  out_.Put(16, static_cast<std::uint32_t>(end - begin));
  PutTrees(trees, params_, put);
  for (int i = begin; i < end; ++i) {
    std::uint32_t c = codes_[i];
    out_.Put(trees.cLen[c], cCode[c]);
    if (c < 256) continue;
    std::uint32_t p = distances_[i];
    std::uint32_t ps = PositionSymbol(p);
    out_.Put(trees.pLen[ps], pCode[ps]);
    if (ps > 1) out_.Put(ps - 1, p & ((1u << (ps - 1)) - 1));
  }
}

}  // namespace tessaly::archiver::codec
