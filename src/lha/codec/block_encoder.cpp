#include "lha/codec/block_encoder.h"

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

}  // namespace

BlockEncoder::BlockEncoder(const MethodParams& params, BitWriter& out)
    : params_(params), out_(out), codes_(kBlockCodes), distances_(kBlockCodes) {}

// Runs of zero lengths: 1..2 as single zeros (T symbol 0), 3..18 as T1 + 4 bits, 19 as one
// zero and a run of 18, from 20 on as T2 + 9 bits.
void BlockEncoder::CountTFreq(const std::uint8_t* cLen, std::uint32_t* tFreq) const {
  const int n = TrimmedCount(cLen, kNC);
  for (int i = 0; i < n;) {
    int k = cLen[i++];
    if (k != 0) {
      ++tFreq[k + 2];
      continue;
    }
    int run = 1;
    while (i < n && cLen[i] == 0) ++i, ++run;
    if (run <= 2) tFreq[0] += static_cast<std::uint32_t>(run);
    else if (run <= 18) ++tFreq[1];
    else if (run == 19) ++tFreq[0], ++tFreq[1];
    else ++tFreq[2];
  }
}

void BlockEncoder::WriteCLengths(const std::uint8_t* cLen, const std::uint8_t* tLen, const std::uint16_t* tCode) {
  const int n = TrimmedCount(cLen, kNC);
  out_.Put(kCBit, static_cast<std::uint32_t>(n));
  auto putT = [&](int symbol) { out_.Put(tLen[symbol], tCode[symbol]); };
  for (int i = 0; i < n;) {
    int k = cLen[i++];
    if (k != 0) {
      putT(k + 2);
      continue;
    }
    int run = 1;
    while (i < n && cLen[i] == 0) ++i, ++run;
    if (run <= 2) {
      for (int r = 0; r < run; ++r) putT(0);
    } else if (run <= 18) {
      putT(1);
      out_.Put(4, static_cast<std::uint32_t>(run - 3));
    } else if (run == 19) {
      putT(0);
      putT(1);
      out_.Put(4, 15);
    } else {
      putT(2);
      out_.Put(kCBit, static_cast<std::uint32_t>(run - 20));
    }
  }
}

// Lengths of the T and P trees: 0..6 in 3 bits, 7 and more as 111 followed by (k - 7) ones and
// a zero. After the third T length a 2-bit count skips up to three zeros.
void BlockEncoder::WritePtLengths(const std::uint8_t* lengths, int nn, int nbit, int special) {
  const int n = TrimmedCount(lengths, nn);
  out_.Put(static_cast<unsigned>(nbit), static_cast<std::uint32_t>(n));
  for (int i = 0; i < n;) {
    unsigned k = lengths[i++];
    if (k <= 6) out_.Put(3, k);
    else out_.Put(k - 3, (1u << (k - 3)) - 2);
    if (i == special) {
      int zeros = 0;
      while (i < 6 && lengths[i] == 0) ++i, ++zeros;
      out_.Put(2, static_cast<std::uint32_t>(zeros));
    }
  }
}

void BlockEncoder::WriteBlock() {
  if (count_ == 0) return;
  std::uint8_t cLen[kNC], tLen[kNT], pLen[kMaxNP];
  std::uint16_t cCode[kNC], tCode[kNT], pCode[kMaxNP];
  const int np = params_.np;

  out_.Put(16, static_cast<std::uint32_t>(count_));
  int cUsed = BuildCodeLengths(cFreq_.data(), kNC, kMaxCodeLength, cLen);
  if (cUsed >= 2) {
    std::uint32_t tFreq[kNT] = {};
    CountTFreq(cLen, tFreq);
    if (BuildCodeLengths(tFreq, kNT, kMaxCodeLength, tLen) >= 2) {
      WritePtLengths(tLen, kNT, kTBit, kTSpecial);
    } else {
      out_.Put(kTBit, 0);
      out_.Put(kTBit, static_cast<std::uint32_t>(FirstUsed(tFreq, kNT)));
    }
    AssignCodes(tLen, kNT, tCode);
    WriteCLengths(cLen, tLen, tCode);
  } else {
    out_.Put(kTBit, 0);
    out_.Put(kTBit, 0);
    out_.Put(kCBit, 0);
    out_.Put(kCBit, static_cast<std::uint32_t>(FirstUsed(cFreq_.data(), kNC)));
  }
  AssignCodes(cLen, kNC, cCode);

  if (BuildCodeLengths(pFreq_.data(), np, kMaxCodeLength, pLen) >= 2) {
    WritePtLengths(pLen, np, params_.pBit, -1);
  } else {
    out_.Put(static_cast<unsigned>(params_.pBit), 0);
    out_.Put(static_cast<unsigned>(params_.pBit), static_cast<std::uint32_t>(FirstUsed(pFreq_.data(), np)));
  }
  AssignCodes(pLen, np, pCode);

  for (int i = 0; i < count_; ++i) {
    std::uint32_t c = codes_[i];
    out_.Put(cLen[c], cCode[c]);
    if (c < 256) continue;
    std::uint32_t p = distances_[i];
    std::uint32_t ps = PositionSymbol(p);
    out_.Put(pLen[ps], pCode[ps]);
    if (ps > 1) out_.Put(ps - 1, p & ((1u << (ps - 1)) - 1));
  }
  count_ = 0;
  cFreq_.fill(0);
  pFreq_.fill(0);
}

}  // namespace tessaly::lha::codec
