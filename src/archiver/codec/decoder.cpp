/*
 * Decodes a packed stream block by block until the expected number of bytes is out. A block header
 * supplies three Huffman trees, then each C code gives a literal or a match length, the latter
 * followed by a P code for the distance. Output gathers in one buffer that also serves as match
 * history; when it fills, it is written out and its last part moved to the front. Methods with
 * another format go to decoders of their own. After a failure, earlier chunks may already have
 * been written.
 */
#include "archiver/codec/decoder.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "archiver/codec/bit_reader.h"
#include "archiver/codec/format.h"
#include "archiver/codec/huffman.h"

namespace tessaly::archiver::codec {

namespace {

const char kBadTable[] = "compressed data is damaged (bad code table)";
const char kBadCode[] = "compressed data is damaged (invalid code)";
const char kBadDistance[] = "compressed data is damaged (a match reaches before the start of the data)";

class Decoder {
 public:
  // The output chunk shrinks to a small member's size; it never grows past kChunk.
  Decoder(Method method, const ReadFn& read, std::uint64_t packedSize, std::uint64_t originalSize,
          const WriteFn& write)
      : params_(ParamsOf(method)),
        in_(read, packedSize),
        write_(write),
        chunk_(static_cast<std::size_t>(std::min<std::uint64_t>(originalSize, kChunk))),
        out_(new std::uint8_t[kHistory + chunk_ + kMaxMatch + 16]) {}

  Status Run(std::uint64_t originalSize);

 private:
  // History kept for matches (the largest dictionary), output written per chunk, and slack
  // so a match may be copied in 8-byte steps past its end.
  static constexpr std::size_t kHistory = std::size_t{1} << 16;
  static constexpr std::size_t kChunk = std::size_t{1} << 20;

  Status ReadBlockHeader();
  Status ReadPtLengths(int nn, int nbit, int special, PtDecoder& tree);
  Status ReadCLengths();
  std::uint32_t ReadLengthValue(bool* ok);
  bool Flush();
  // A read error outranks the given reason, so a failing source is not reported as damaged data.
  Status Fail(const char* reason) const { return Status::Error(in_.ReadError() ? kReadError : reason); }

  MethodParams params_;
  BitReader in_;
  // Held by reference, so the caller's function must outlive the decoder.
  const WriteFn& write_;
  std::size_t chunk_;
  std::unique_ptr<std::uint8_t[]> out_;
  // Bytes before flushed_ are already written and stay only as history; those from flushed_ to
  // pos_ still await Flush.
  std::size_t pos_ = 0, flushed_ = 0;
  std::uint32_t blockLeft_ = 0;
  CDecoder c_;
  PtDecoder t_, p_;
};

// One length of the T or P tree: 3 bits, and from 7 on one more for each 1 bit that follows.
std::uint32_t Decoder::ReadLengthValue(bool* ok) {
  in_.Refill();
  std::uint32_t c = in_.Peek(3);
  in_.Skip(3);
  if (c == 7) {
    while (in_.Peek(1)) {
      in_.Skip(1);
      // The limit also ends a long run of 1 bits. For example, 111 110 gives 7, then 8 and 9 for
      // the two 1 bits, and the 0 ends it.
      if (++c > kMaxCodeLength) {
        *ok = false;
        return 0;
      }
    }
    in_.Skip(1);
  }
  return c;
}

Status Decoder::ReadPtLengths(int nn, int nbit, int special, PtDecoder& tree) {
  int n = static_cast<int>(in_.Get(static_cast<unsigned>(nbit)));
  // A count of 0 means a tree of one symbol, whose number follows in the same width.
  if (n == 0) {
    std::uint32_t symbol = in_.Get(static_cast<unsigned>(nbit));
    if (symbol >= static_cast<std::uint32_t>(nn)) return Fail(kBadTable);
    tree.BuildSingle(symbol);
    return Status::Ok();
  }
  if (n > nn) return Fail(kBadTable);
  // Serves both T and P, so nn must not exceed kNT. Lengths that are not sent stay 0.
  std::uint8_t lengths[kNT] = {};
  int i = 0;
  while (i < n) {
    bool ok = true;
    lengths[i++] = static_cast<std::uint8_t>(ReadLengthValue(&ok));
    if (!ok) return Fail(kBadTable);
    // After the first `special` lengths, 2 bits tell how many zeros (0 to 3) follow. They may
    // carry i past n but not past nn. With -1 this never applies, as i is at least 1 here.
    if (i == special) {
      for (std::uint32_t zeros = in_.Get(2); zeros > 0 && i < nn; --zeros) lengths[i++] = 0;
    }
  }
  if (!tree.Build(lengths, nn)) return Fail(kBadTable);
  return Status::Ok();
}

Status Decoder::ReadCLengths() {
  int n = static_cast<int>(in_.Get(kCBit));
  if (n == 0) {
    std::uint32_t symbol = in_.Get(kCBit);
    if (symbol >= static_cast<std::uint32_t>(kNC)) return Fail(kBadTable);
    c_.BuildSingle(symbol);
    return Status::Ok();
  }
  if (n > kNC) return Fail(kBadTable);
  std::uint8_t lengths[kNC] = {};
  int i = 0;
  while (i < n) {
    in_.Refill();
    std::uint32_t c = t_.Decode(in_);
    if (c >= static_cast<std::uint32_t>(kNT)) return Fail(kBadTable);
    // Symbols 0 to 2 stand for runs of zeros, so lengths are shifted by two: symbol 3 is length 1.
    if (c > 2) {
      lengths[i++] = static_cast<std::uint8_t>(c - 2);
      continue;
    }
    // 0: one zero; 1: 3..18 zeros; 2: 20..531 zeros.
    int run = c == 0 ? 1 : c == 1 ? static_cast<int>(in_.Get(4)) + 3 : static_cast<int>(in_.Get(kCBit)) + 20;
    if (i + run > kNC) return Fail(kBadTable);
    i += run;  // lengths[] is already zero there
  }
  if (!c_.Build(lengths, kNC)) return Fail(kBadTable);
  return Status::Ok();
}

Status Decoder::ReadBlockHeader() {
  blockLeft_ = in_.Get(16);
  if (blockLeft_ == 0) blockLeft_ = 0x10000;  // the 16-bit count wraps; decoders take it so
  // T must come first, since ReadCLengths decodes the C lengths with it.
  Status s = ReadPtLengths(kNT, kTBit, kTSpecial, t_);
  if (s.ok()) s = ReadCLengths();
  if (s.ok()) s = ReadPtLengths(params_.np, params_.pBit, -1, p_);
  if (s.ok() && in_.Overrun()) s = Fail(kEndsEarly);
  return s;
}

bool Decoder::Flush() {
  if (pos_ > flushed_ && !write_(out_.get() + flushed_, pos_ - flushed_)) return false;
  flushed_ = pos_;
  return true;
}

Status Decoder::Run(std::uint64_t originalSize) {
  std::uint64_t remaining = originalSize;
  const std::uint32_t np = static_cast<std::uint32_t>(params_.np);
  std::uint8_t* out = out_.get();
  while (remaining > 0) {
    if (blockLeft_ == 0) {
      Status s = ReadBlockHeader();
      if (!s.ok()) return s;
    }
    --blockLeft_;
    in_.Refill();  // 56 bits: a C code, a P code and up to 15 extra bits
    std::uint32_t c = c_.Decode(in_);
    if (c < 256) {
      out[pos_++] = static_cast<std::uint8_t>(c);
      --remaining;
    } else {
      if (c >= static_cast<std::uint32_t>(kNC)) return Fail(kBadCode);
      // Codes from 256 up are lengths starting at kMinMatch: 256 gives 3, 257 gives 4.
      std::uint32_t length = c - (256 - kMinMatch);
      std::uint32_t p = p_.Decode(in_);
      if (p >= np) return Fail(kBadCode);
      // Symbols 0 and 1 are the value itself; a larger one gives the bit length, with the top bit
      // implied. Symbol 4 reads 3 extra bits, so p is 8 to 15 and the distance 9 to 16.
      if (p > 1) {
        std::uint32_t extra = p - 1;
        p = (1u << extra) + in_.Peek(extra);
        in_.Skip(extra);
      }
      std::size_t distance = std::size_t{p} + 1;
      // The buffer starts uninitialised, so a match must not reach before the first decoded byte.
      if (distance > pos_) return Fail(kBadDistance);
      if (length > remaining) length = static_cast<std::uint32_t>(remaining);
      std::uint8_t* dst = out + pos_;
      const std::uint8_t* src = dst - distance;
      // Eight-byte steps need a source at least 8 bytes back, or they would load bytes not yet
      // written. Nearer matches repeat their own output: distance 1 and length 5 copy the last
      // byte five times.
      if (distance >= 8) {
        for (std::uint32_t k = 0; k < length; k += 8) std::memcpy(dst + k, src + k, 8);
      } else {
        for (std::uint32_t k = 0; k < length; ++k) dst[k] = src[k];
      }
      pos_ += length;
      remaining -= length;
    }
    if (in_.Overrun()) return Fail(kEndsEarly);
    // A match may run past this mark by less than its length, which the extra room in out_ holds.
    // A member of at most kChunk bytes never gets here and is written once, at the end.
    if (pos_ >= kHistory + chunk_) {
      if (!Flush()) return Status::Error(kWriteError);
      std::memmove(out, out + pos_ - kHistory, kHistory);
      // The history kept was just written, so flushed_ moves with pos_ and it is not written
      // again.
      pos_ = flushed_ = kHistory;
    }
  }
  if (in_.Overrun()) return Fail(kEndsEarly);
  if (!Flush()) return Status::Error(kWriteError);
  return Status::Ok();
}

}  // namespace

Status DecodeStream(Method method, const ReadFn& read, std::uint64_t packedSize, std::uint64_t originalSize,
                    const WriteFn& write) {
  if (method == Method::kLh1) return DecodeLh1Stream(read, packedSize, originalSize, write);
  if (method == Method::kLzs || method == Method::kLz5)
    return DecodeLzssStream(method, read, packedSize, originalSize, write);
  Decoder decoder(method, read, packedSize, originalSize, write);
  return decoder.Run(originalSize);
}

}  // namespace tessaly::archiver::codec
