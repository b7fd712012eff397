/*
 * Runs the codec over byte vectors, frames its streams as small level-2 archives and makes
 * repeatable input data. A test packs data with one of the compress wrappers, then unpacks the
 * stream with DecompressBytes or wraps it in an archive, which Members can take apart again.
 * MemorySource feeds the wrappers in both directions, and lambda sinks append what comes out to a
 * vector. No state outlives a call except the read position inside a source, which refers to its
 * vector without owning it.
 */
#include "codec_test_util.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

namespace tessaly::archiver::test {

// The lambda holds `data` by reference, so the vector must outlive the returned source. The
// position sits behind a shared_ptr so that copies of the lambda go on from one common place.
ReadFn MemorySource(const Bytes& data, std::size_t piece) {
  auto at = std::make_shared<std::size_t>(0);
  return [&data, piece, at](std::uint8_t* buf, std::size_t capacity) {
    std::size_t n = std::min({capacity, data.size() - *at, piece});
    // At the end n is 0, and an empty vector's data() may be null, which memcpy must not be given.
    if (n) std::memcpy(buf, data.data() + *at, n);
    *at += n;
    return static_cast<std::ptrdiff_t>(n);
  };
}

Bytes CompressBytes(Method method, const Bytes& data, bool* ok, std::uint64_t* originalSize) {
  Bytes packed;
  std::uint64_t orig = 0, size = 0;
  Status s = Compress(
      method, MemorySource(data, 70001),  // odd-sized pieces: the encoder never sees aligned refills
      [&](const std::uint8_t* p, std::size_t n) {
        packed.insert(packed.end(), p, p + n);
        return true;
      },
      &orig, &size);
  // A good Status is not enough: the reported sizes must also match what the sink received and
  // what the source held. The packed bytes are returned either way.
  if (ok) *ok = s.ok() && size == packed.size() && orig == data.size();
  if (originalSize) *originalSize = orig;
  return packed;
}

Bytes CompressInPiecesBytes(Method method, const Bytes& data, unsigned threads, bool* ok) {
  Bytes packed;
  std::uint64_t orig = 0, size = 0;
  Status s = CompressInPieces(
      method, MemorySource(data, 70001),
      [&](const std::uint8_t* p, std::size_t n) {
        packed.insert(packed.end(), p, p + n);
        return true;
      },
      threads, &orig, &size);
  if (ok) *ok = s.ok() && size == packed.size() && orig == data.size();
  return packed;
}

Status DecompressBytes(Method method, const Bytes& packed, std::uint64_t originalSize, Bytes* out,
                       std::size_t chunk) {
  // Cleared first so that a reused vector holds this run's output alone; after a failure it keeps
  // what was delivered until then.
  out->clear();
  return Decompress(
      method, MemorySource(packed, chunk), packed.size(), originalSize,
      [&](const std::uint8_t* p, std::size_t n) {
        out->insert(out->end(), p, p + n);
        return true;
      });
}

// Bit by bit, lowest bit first, starting from 0 with no final inversion. The single byte 0x01
// gives 0xC0C1.
std::uint16_t Crc16(const Bytes& data) {
  std::uint16_t crc = 0;
  for (std::uint8_t b : data) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

namespace {

// Low byte first, higher bits dropped: 0x1234 is stored as 34 12. The caller must have sized the
// vector, as nothing here grows it.
void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}
std::uint32_t Get16(const Bytes& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
std::uint32_t Get32(const Bytes& b, std::size_t at) { return Get16(b, at) | (Get16(b, at + 2) << 16); }

}  // namespace

// Level 2: a 26-byte base header (total header size, method, packed and original size, Unix
// time, attribute 0x20, level 2, data CRC-16, OS 'U', size of the first extended header), then
// extended headers (type, data, size of the next): the header CRC (type 0) and the name (type 1).
Bytes Level2Member(Method method, const std::string& name, const Bytes& data, const Bytes& packed) {
  // An extension's size counts its type byte, its data and the two-byte size of the next one: 1 +
  // 2 + 2 for the CRC, 1 + name + 2 for the name. For "a.txt" that is 5 and 8, so the header takes
  // 26 + 5 + 8 = 39 bytes.
  const std::size_t commonSize = 5, nameSize = 3 + name.size();
  const std::size_t headerSize = 26 + commonSize + nameSize;
  Bytes h(headerSize, 0);
  Put16(h, 0, static_cast<std::uint32_t>(headerSize));
  std::memcpy(h.data() + 2, MethodId(method), 5);
  Put32(h, 7, static_cast<std::uint32_t>(packed.size()));
  Put32(h, 11, static_cast<std::uint32_t>(data.size()));
  Put32(h, 15, 1700000000u);
  h[19] = 0x20;
  h[20] = 2;
  Put16(h, 21, Crc16(data));
  h[23] = 'U';
  Put16(h, 24, commonSize);
  h[26] = 0x00;                                            // header CRC, filled in below
  Put16(h, 29, static_cast<std::uint32_t>(nameSize));
  h[31] = 0x01;
  std::memcpy(h.data() + 32, name.data(), name.size());
  Put16(h, 32 + name.size(), 0);                           // no further extended header
  // Must come after every other header field is set and before the packed data is appended: the
  // CRC covers the whole header, with its own two bytes still zero.
  Put16(h, 27, Crc16(h));
  h.insert(h.end(), packed.begin(), packed.end());
  return h;
}

Bytes Level2Archive(Method method, const std::string& name, const Bytes& data, const Bytes& packed) {
  Bytes archive = Level2Member(method, name, data, packed);
  archive.push_back(0);  // end of archive
  return archive;
}

std::vector<Member> Members(const Bytes& archive) {
  std::vector<Member> members;
  // A full base header must remain before any field is read. The lone end byte fails this test:
  // with a 39-byte header and 10 packed bytes, `at` becomes 49 in a 50-byte archive.
  for (std::size_t at = 0; at + 26 <= archive.size() && archive[at + 20] == 2;) {
    std::size_t headerSize = Get16(archive, at);
    std::uint32_t packedSize = Get32(archive, at + 7);
    // The lower bound also guarantees that each round moves forward; the upper one keeps the
    // copies below inside the archive.
    if (headerSize < 26 || at + headerSize + packedSize > archive.size()) break;
    Member m;
    m.method.assign(archive.begin() + at + 2, archive.begin() + at + 7);
    m.originalSize = Get32(archive, at + 11);
    m.packed.assign(archive.begin() + at + headerSize, archive.begin() + at + headerSize + packedSize);
    members.push_back(std::move(m));
    at += headerSize + packedSize;
  }
  return members;
}

Bytes RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(size);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

Bytes TextLike(std::size_t size, std::uint32_t seed) {
  static const char* const kWords[] = {"static", "const", "int", "return", "std::vector", "if", "else",
                                       "for", "while", "namespace", "tessaly", "include", "(void)", "{",
                                       "}", ";", "0x7f", "buffer", "length", "distance", "=", "+="};
  std::mt19937 rng(seed);
  Bytes b;
  // The last round overshoots by at most 12 bytes (an 11-letter word, a separator and a capital),
  // so the buffer never regrows; the final resize cuts the excess.
  b.reserve(size + 32);
  while (b.size() < size) {
    const char* w = kWords[rng() % (sizeof kWords / sizeof kWords[0])];
    b.insert(b.end(), w, w + std::strlen(w));
    b.push_back(rng() % 9 == 0 ? '\n' : ' ');
    if (rng() % 50 == 0) b.push_back(static_cast<std::uint8_t>('A' + rng() % 26));
  }
  b.resize(size);
  return b;
}

Bytes SkewedBytes(std::uint32_t seed) {
  Bytes data;
  std::uint32_t a = 1, b = 1;
  // `a` runs through 1, 1, 2, 3, 5 up to 10946, and the factor 9 keeps the byte values distinct,
  // from 0 to 180.
  for (int symbol = 0; symbol < 21; ++symbol) {
    data.insert(data.end(), a, static_cast<std::uint8_t>(symbol * 9));
    std::uint32_t next = a + b;
    a = b;
    b = next;
  }
  std::mt19937 rng(seed);
  std::shuffle(data.begin(), data.end(), rng);
  return data;
}

}  // namespace tessaly::archiver::test
