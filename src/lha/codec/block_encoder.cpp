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
// piece of a zero run. Runs of 1..2 are single zeros (T symbol 0), 3..18 are T1 + 4 bits, 19 is
// one zero and a run of 18, from 20 on T2 + 9 bits.
template <class OnLength, class OnRun>
void ForEachCLength(const std::uint8_t* cLen, OnLength length, OnRun run) {
  const int n = TrimmedCount(cLen, kNC);
  for (int i = 0; i < n;) {
    int k = cLen[i++];
    if (k != 0) {
      length(k);
      continue;
    }
    int zeros = 1;
    while (i < n && cLen[i] == 0) ++i, ++zeros;
    if (zeros <= 2) {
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
        t.cLen, [&](int k) { put(t.tLen[k + 2], tCode[k + 2]); },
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

// Before any block: literals of 7 bits, longer matches dearer, 3 bits per position symbol.
CostModel::CostModel() {
  literal.fill(7);
  averageLiteral16 = 7 * 16;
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

void BlockEncoder::Plan(const Frequencies& freq, BlockTrees* t) const {
  if (BuildCodeLengths(freq.c, kNC, kMaxCodeLength, t->cLen) < 2) t->cSingle = FirstUsed(freq.c, kNC);
  std::fill(std::begin(t->tLen), std::end(t->tLen), std::uint8_t{0});
  if (t->cSingle < 0) {
    std::uint32_t tFreq[kNT] = {};
    ForEachCLength(t->cLen, [&](int k) { ++tFreq[k + 2]; }, [&](int zeros) { ++tFreq[RunSymbol(zeros)]; });
    if (BuildCodeLengths(tFreq, kNT, kMaxCodeLength, t->tLen) < 2) t->tSingle = FirstUsed(tFreq, kNT);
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
