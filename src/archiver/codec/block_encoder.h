#pragma once
// Collects literals and matches and writes them as blocks, each with Huffman trees built from
// its own frequencies.
#include <array>
#include <cstdint>
#include <vector>

#include "archiver/codec/bit_writer.h"
#include "archiver/codec/format.h"

namespace tessaly::archiver::codec {

// The position symbol of a match whose distance is p + 1: 0, 1, or the bit length of p.
inline std::uint32_t PositionSymbol(std::uint32_t p) { return p == 0 ? 0 : 32 - __builtin_clz(p); }

// The trees of one block: code lengths of C, T and P (all 0 for a tree sent as one symbol).
struct BlockTrees {
  std::uint8_t cLen[kNC], tLen[kNT], pLen[kMaxNP];
  int cSingle = -1, tSingle = -1, pSingle = -1;  // the one symbol, or -1 for a full tree
  // How zero runs in the C lengths are cut: runPiece[r] is the first piece of a run of r
  // zeros; empty for the usual cut.
  std::vector<std::uint16_t> runPiece;
  // Bits of the T tree and of the C lengths (their count included) as the header sends them.
  std::uint64_t tcBits = 0;
};

// Symbol counts of a run of codes.
struct Frequencies {
  std::uint32_t c[kNC] = {};
  std::uint32_t p[kMaxNP] = {};
  // Counts codes[0..n) (BlockEncoder's form), `distances` minus one beside them.
  void Add(const std::uint16_t* codes, const std::uint16_t* distances, int n);
  // Adds (sign +1) or takes away (-1) the counts of `other`.
  void Merge(const Frequencies& other, int sign);
};

// Room for the codes a BlockEncoder collects, which one encoder after another may reuse.
struct CodeBuffer {
  std::vector<std::uint16_t> codes, distances;
};

class BlockEncoder {
 public:
  // Collects into `buffer` (grown when short) or, without one, into a buffer of its own.
  BlockEncoder(const MethodParams& params, BitWriter& out, CodeBuffer* buffer = nullptr);
  BlockEncoder(const BlockEncoder&) = delete;
  BlockEncoder& operator=(const BlockEncoder&) = delete;

  // Trees for a block with these counts, and the block's size in bits with them: a quick plan
  // for estimates (the block written may come out a little smaller).
  std::uint64_t Plan(const Frequencies& freq, BlockTrees* trees) const;
  // Where codes[0..n) (this class's form, `distances` minus one beside them) would be cut into
  // blocks: sets `ends` to the end of each block, in order (the last is n; empty for n == 0).
  void Cuts(const std::uint16_t* codes, const std::uint16_t* distances, int n, std::vector<int>* ends);

  void Literal(std::uint8_t c) {
    codes_[count_] = c;
    if (++count_ == kBufferCodes) Flush();
  }
  // A match of `length` (3..256) bytes starting `distance` (1..dictionary size) bytes back.
  void Match(std::uint32_t length, std::uint32_t distance) {
    codes_[count_] = static_cast<std::uint16_t>(length + (256 - kMinMatch));
    distances_[count_] = static_cast<std::uint16_t>(distance - 1);
    if (++count_ == kBufferCodes) Flush();
  }
  // Marks the end of the codes collected so far as a place where a block may end. Once any
  // place is marked, the codes collected are cut only at marked places (an encoder that has cut
  // its codes into blocks already marks their ends, and is spared a second search).
  void MayEndHere() {
    if (count_ > 0 && (marks_.empty() || marks_.back() != count_)) marks_.push_back(count_);
  }
  // Writes everything collected, as one or more blocks (nothing when empty).
  void Flush();

 private:
  // Codes are collected this many at a time, then cut into blocks where separate trees pay.
  static constexpr int kBufferCodes = 65535;
  static constexpr int kMinBlockCodes = 1 << 8;
  static constexpr int kSplitParts = 32;
  static_assert(kBufferCodes <= kMaxBlockCodes, "a block's count must fit its 16 bits");

  // The trees with C codes of at most maxC bits; `tryCuts` also tries the cheapest cut of the
  // zero runs in the C lengths (slower; for the trees actually written).
  void PlanTrees(const Frequencies& freq, BlockTrees* trees, int maxC, bool tryCuts) const;
  // The T tree (and cut of zero runs) for the C lengths in `trees`.
  void PlanT(BlockTrees* trees, bool tryCuts) const;
  // `trees` (of `bits` bits) with lengths tuned to what sending them costs, where that makes the
  // block smaller; returns the block's bits.
  std::uint64_t Tune(const Frequencies& freq, BlockTrees* trees, std::uint64_t bits) const;
  std::uint64_t BlockBits(const Frequencies& freq, const BlockTrees& trees) const;
  // The cheapest cut of a range into two blocks found so far.
  struct BestCut {
    std::uint64_t bits = UINT64_MAX, left = 0, right = 0;
    int at = -1;
  };
  // Records in `best` the cut at `at` (the counts before it `left`, after it `right`) when it is
  // cheaper than the one there; returns whether it was.
  bool Consider(const Frequencies& left, const Frequencies& right, int at, BestCut* best) const;
  // Cuts codes[begin..end), which cost `bits` as one block, and appends the blocks' ends.
  void Split(const std::uint16_t* codes, const std::uint16_t* distances, int begin, int end, std::uint64_t bits,
             std::vector<int>* ends);
  void WriteBlock(int begin, int end);
  // The trees a block is written with: Plan, also with longest codes shorter than 16 bits where
  // that makes the block smaller, then tuned; returns the block's size in bits.
  std::uint64_t PlanSmallest(const Frequencies& freq, BlockTrees* trees) const;

  MethodParams params_;
  BitWriter& out_;
  CodeBuffer own_;
  CodeBuffer* buffer_;
  std::uint16_t *codes_, *distances_;
  std::vector<Frequencies> parts_;
  // Cuts codes_[marks_[first]..marks_[last]) (`bits` as one block) at the best of the marked
  // places between (at most kSplitParts of them tried), where two blocks come out smaller than
  // one, and goes on in each part; appends the blocks' ends. `before[k]` holds the counts of the
  // codes before marks_[k].
  void SplitAtMarks(int first, int last, std::uint64_t bits, const std::vector<Frequencies>& before,
                    std::vector<int>* ends) const;

  std::vector<int> ends_;
  std::vector<int> marks_;  // places marked by MayEndHere, ascending
  int count_ = 0;
};

}  // namespace tessaly::archiver::codec
