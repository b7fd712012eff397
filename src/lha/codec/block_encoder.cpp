#include "lha/codec/block_encoder.h"

#include <algorithm>

#include "lha/codec/huffman.h"

namespace tessaly::lha::codec {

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

// Before any block: literals of 6 bits, longer matches dearer, 3 bits per position symbol.
CostModel::CostModel() {
  literal.fill(6);
  averageLiteral16 = 6 * 16;
  for (int l = kMinMatch; l <= kMaxMatch; ++l)
    length[l] = static_cast<std::uint8_t>(l <= 4 ? 6 : l <= 8 ? 7 : l <= 16 ? 8 : l <= 32 ? 9 : 10);
  for (int s = 0; s < kMaxNP; ++s) position[s] = static_cast<std::uint8_t>(3 + (s > 1 ? s - 1 : 0));
}

BlockEncoder::BlockEncoder(const MethodParams& params, BitWriter& out)
    : params_(params), out_(out), codes_(kBufferCodes), distances_(kBufferCodes) {}

void BlockEncoder::Count(int begin, int end, Frequencies* freq) const {
  for (int i = begin; i < end; ++i) {
    std::uint32_t c = codes_[i];
    ++freq->c[c];
    if (c >= 256) ++freq->p[PositionSymbol(distances_[i])];
  }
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
std::uint64_t PlanT(const std::uint32_t* tFreq, std::uint64_t extra, std::uint8_t* tLen, int* tSingle) {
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
std::vector<std::uint16_t> CheapestRunPieces(const std::uint8_t* tLen) {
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

}  // namespace

// The C tree, then the T tree for the usual cut of zero runs and for the cut that is cheapest
// by that T tree's lengths (kept when smaller), then the P tree.
void BlockEncoder::Plan(const Frequencies& freq, BlockTrees* t) const {
  if (BuildCodeLengths(freq.c, kNC, kMaxCodeLength, t->cLen) < 2) t->cSingle = FirstUsed(freq.c, kNC);
  std::fill(std::begin(t->tLen), std::end(t->tLen), std::uint8_t{0});
  if (t->cSingle < 0) {
    std::uint32_t tFreq[kNT];
    std::uint64_t usual = PlanT(tFreq, CountT(t->cLen, {}, tFreq), t->tLen, &t->tSingle);
    if (t->tSingle < 0) {
      BlockTrees other;
      other.runPiece = CheapestRunPieces(t->tLen);
      std::uint64_t cheapest = PlanT(tFreq, CountT(t->cLen, other.runPiece, tFreq), other.tLen, &other.tSingle);
      if (cheapest < usual) {
        std::copy(std::begin(other.tLen), std::end(other.tLen), t->tLen);
        t->tSingle = other.tSingle;
        t->runPiece = std::move(other.runPiece);
      }
    }
  }
  if (BuildCodeLengths(freq.p, params_.np, kMaxCodeLength, t->pLen) < 2) t->pSingle = FirstUsed(freq.p, params_.np);
}

std::uint64_t BlockEncoder::BlockBits(const Frequencies& freq, const BlockTrees& trees) const {
  std::uint64_t bits = 16;
  PutTrees(trees, params_, [&](unsigned n, std::uint32_t) { bits += n; });
  for (int c = 0; c < kNC; ++c) bits += std::uint64_t{freq.c[c]} * trees.cLen[c];
  for (int s = 0; s < params_.np; ++s) bits += std::uint64_t{freq.p[s]} * (trees.pLen[s] + (s > 1 ? s - 1 : 0));
  return bits;
}

std::uint64_t BlockEncoder::Estimate(int begin, int end) const {
  Frequencies freq;
  Count(begin, end, &freq);
  BlockTrees trees;
  Plan(freq, &trees);
  return BlockBits(freq, trees);
}

// Halves a range while two blocks with their own trees come out smaller than one.
void BlockEncoder::Split(int begin, int end, std::uint64_t bits, int depth) {
  if (end - begin >= 2 * kMinBlockCodes) {
    int mid = begin + (end - begin) / 2;
    std::uint64_t left = Estimate(begin, mid), right = Estimate(mid, end);
    if (left + right < bits) {
      Split(begin, mid, left, depth + 1);
      Split(mid, end, right, depth + 1);
      return;
    }
  }
  WriteBlock(begin, end);
}

void BlockEncoder::Flush() {
  if (count_ == 0) return;
  Split(0, count_, Estimate(0, count_), 0);
  count_ = 0;
}

void BlockEncoder::WriteBlock(int begin, int end) {
  Frequencies freq;
  Count(begin, end, &freq);
  BlockTrees trees;
  Plan(freq, &trees);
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
  UpdateCosts(freq, trees);
}

// A symbol the last block did not use is priced a little above that block's longest code.
void BlockEncoder::UpdateCosts(const Frequencies& freq, const BlockTrees& trees) {
  auto price = [](const std::uint8_t* lengths, int n, int single) {
    if (single >= 0) return 1;
    return *std::max_element(lengths, lengths + n) + 2;
  };
  const int unusedC = price(trees.cLen, kNC, trees.cSingle), unusedP = price(trees.pLen, params_.np, trees.pSingle);
  std::uint64_t bits = 0, count = 0;
  for (int c = 0; c < 256; ++c) {
    costs_.literal[c] = static_cast<std::uint8_t>(trees.cLen[c] ? trees.cLen[c] : unusedC);
    bits += std::uint64_t{freq.c[c]} * costs_.literal[c];
    count += freq.c[c];
  }
  if (count) costs_.averageLiteral16 = static_cast<int>(bits * 16 / count);
  for (int l = kMinMatch; l <= kMaxMatch; ++l) {
    int c = l + 256 - kMinMatch;
    costs_.length[l] = static_cast<std::uint8_t>(trees.cLen[c] ? trees.cLen[c] : unusedC);
  }
  for (int s = 0; s < params_.np; ++s)
    costs_.position[s] = static_cast<std::uint8_t>((trees.pLen[s] ? trees.pLen[s] : unusedP) + (s > 1 ? s - 1 : 0));
}

}  // namespace tessaly::lha::codec
