#include "archiver/header.h"

#include <algorithm>
#include <ctime>
#include <functional>

#include "archiver/crc16.h"

namespace tessaly::archiver {
namespace {

// Extension types we read or write.
constexpr std::uint8_t kExtCommon = 0x00;  // header CRC
constexpr std::uint8_t kExtFileName = 0x01;
constexpr std::uint8_t kExtDirName = 0x02;
constexpr std::uint8_t kExtDosAttributes = 0x40;
constexpr std::uint8_t kExtWindowsTimes = 0x41;
constexpr std::uint8_t kExtLargeSizes = 0x42;
constexpr std::uint8_t kExtUnixMode = 0x50;
constexpr std::uint8_t kExtUnixTime = 0x54;

// Level-1 extensions live outside the base header; their number is bounded only by the packed
// size, and a level-3 header's size field has 32 bits: cap what one header may carry.
constexpr std::size_t kMaxExtensionBytes = 1 << 20;

std::uint32_t Get16(const std::string& b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8;
}
std::uint32_t Get32(const std::string& b, std::size_t at) { return Get16(b, at) | Get16(b, at + 2) << 16; }
std::uint64_t Get64(const std::string& b, std::size_t at) {
  return Get32(b, at) | static_cast<std::uint64_t>(Get32(b, at + 4)) << 32;
}
void Put16(std::string& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& b, std::size_t at, std::uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}
void Append16(std::string& b, std::uint32_t v) {
  b.resize(b.size() + 2);
  Put16(b, b.size() - 2, v);
}
void Append32(std::string& b, std::uint32_t v) {
  b.resize(b.size() + 4);
  Put32(b, b.size() - 4, v);
}
void Append64(std::string& b, std::uint64_t v) {
  Append32(b, static_cast<std::uint32_t>(v));
  Append32(b, static_cast<std::uint32_t>(v >> 32));
}

// MS-DOS date and time fields, local time, two-second steps (levels 0 and 1).
std::int64_t FromDosTime(std::uint32_t dos) {
  std::tm t{};
  t.tm_year = static_cast<int>((dos >> 25) & 0x7F) + 80;
  t.tm_mon = static_cast<int>((dos >> 21) & 0x0F) - 1;
  t.tm_mday = static_cast<int>((dos >> 16) & 0x1F);
  t.tm_hour = static_cast<int>((dos >> 11) & 0x1F);
  t.tm_min = static_cast<int>((dos >> 5) & 0x3F);
  t.tm_sec = static_cast<int>(dos & 0x1F) * 2;
  t.tm_isdst = -1;
  const std::time_t s = std::mktime(&t);
  return s == static_cast<std::time_t>(-1) ? 0 : static_cast<std::int64_t>(s);
}

// Reads exactly n bytes; false on a short read.
using ReadExactFn = std::function<bool(char* buf, std::size_t n)>;

struct Extras {
  std::string fileName, dirName;
  bool hasFileName = false, hasDirName = false, hasUnixTime = false;
  std::optional<std::int64_t> windowsTime;
};

// Takes in the extension whose type byte is at `at` and whose data (the next size not counted)
// is `dataSize` bytes.
Status ApplyExtension(const std::string& e, std::size_t at, std::size_t dataSize, MemberHeader* h, Extras* x) {
  const std::uint8_t type = static_cast<std::uint8_t>(e[at]);
  const std::size_t dataAt = at + 1;
  switch (type) {
    case kExtFileName:
      x->fileName = e.substr(dataAt, dataSize);
      x->hasFileName = true;
      break;
    case kExtDirName:
      x->dirName = e.substr(dataAt, dataSize);
      x->hasDirName = true;
      break;
    case kExtDosAttributes:
      if (dataSize >= 2) h->dosAttributes = static_cast<std::uint16_t>(Get16(e, dataAt));
      break;
    case kExtWindowsTimes:
      if (dataSize >= 24) {
        // FILETIME of the last write: 100 ns steps since 1601-01-01.
        const std::uint64_t ft = Get64(e, dataAt + 8);
        x->windowsTime = static_cast<std::int64_t>(ft / 10000000) - 11644473600LL;
      }
      break;
    case kExtLargeSizes:
      if (dataSize >= 16) {
        h->packedSize = Get64(e, dataAt);
        h->originalSize = Get64(e, dataAt + 8);
      }
      break;
    case kExtUnixMode:
      if (dataSize >= 2) h->unixMode = static_cast<std::uint16_t>(Get16(e, dataAt));
      break;
    case kExtUnixTime:
      if (dataSize >= 4) {
        h->mtime = Get32(e, dataAt);
        x->hasUnixTime = true;
      }
      break;
    default:
      break;  // comments, owners, multi-volume marks: not needed to extract
  }
  return Status::Ok();
}

// The size field of `width` bytes (2, or 4 in level 3) at `at`.
std::size_t GetSize(const std::string& b, std::size_t at, std::size_t width) {
  return width == 2 ? Get16(b, at) : Get32(b, at);
}

// Walks a chain of extensions held in `e` from `at`, whose first size is `size`; each ends with
// the next one's size in `width` bytes. Sets *crcAt to where the header CRC's extension stands
// (0 when there is none).
Status WalkExtensions(const std::string& e, std::size_t at, std::size_t size, std::size_t width, MemberHeader* h,
                      Extras* x, std::size_t* crcAt) {
  *crcAt = 0;
  while (size != 0) {
    if (size < 1 + width || at + size > e.size()) return Status::Error("damaged header (extension size)");
    if (Status s = ApplyExtension(e, at, size - 1 - width, h, x); !s.ok()) return s;
    if (static_cast<std::uint8_t>(e[at]) == kExtCommon && size >= 3 + width && *crcAt == 0) *crcAt = at;
    const std::size_t next = GetSize(e, at + size - width, width);
    at += size;
    size = next;
  }
  return Status::Ok();
}

std::string JoinName(const Extras& x, const std::string& baseName) {
  std::string dir = x.dirName;
  const std::string file = x.hasFileName ? x.fileName : baseName;
  if (!dir.empty() && dir.back() != kStoredSeparator && !file.empty()) dir += kStoredSeparator;
  return dir + file;
}

Status ParseLevel0Or1(const ReadExactFn& read, std::string& b, MemberHeader* h) {
  const std::size_t total = static_cast<std::uint8_t>(b[0]) + 2u;
  const int level = static_cast<std::uint8_t>(b[20]);
  const std::size_t nameLen = static_cast<std::uint8_t>(b[21]);
  const std::size_t minimum = 24 + nameLen + (level == 1 ? 3 : 0);
  if (total < minimum) return Status::Error("damaged header (size)");
  b.resize(total);
  if (!read(&b[22], total - 22)) return Status::Error("truncated header");
  unsigned sum = 0;
  for (std::size_t i = 2; i < total; ++i) sum += static_cast<std::uint8_t>(b[i]);
  if ((sum & 0xFF) != static_cast<std::uint8_t>(b[1])) return Status::Error("damaged header (checksum)");

  h->level = level;
  h->dosAttributes = static_cast<std::uint8_t>(b[19]);
  h->mtime = FromDosTime(Get32(b, 15));
  h->crc = static_cast<std::uint16_t>(Get16(b, 22 + nameLen));
  const std::string baseName = b.substr(22, nameLen);
  Extras x;
  if (level == 0) {
    h->osId = 0;
    const std::size_t ext = 24 + nameLen;
    if (total >= ext + 1) h->osId = static_cast<std::uint8_t>(b[ext]);
    // The Unix extension of level 0: 'U', flags, time, mode, uid, gid.
    if (h->osId == 'U' && total >= ext + 12) {
      h->mtime = Get32(b, ext + 2);
      h->unixMode = static_cast<std::uint16_t>(Get16(b, ext + 6));
    }
  } else {
    h->osId = static_cast<std::uint8_t>(b[24 + nameLen]);
    std::size_t size = Get16(b, total - 2);
    // Level-1 extensions follow the base header one by one; each names the next one's size.
    while (size != 0) {
      if (size < 3) return Status::Error("damaged header (extension size)");
      if (b.size() - total + size > kMaxExtensionBytes) return Status::Error("damaged header (extensions too long)");
      const std::size_t at = b.size();
      b.resize(at + size);
      if (!read(&b[at], size)) return Status::Error("truncated header");
      if (Status s = ApplyExtension(b, at, size - 3, h, &x); !s.ok()) return s;
      size = Get16(b, at + size - 2);
    }
    const std::uint64_t extBytes = b.size() - total;
    if (extBytes > h->packedSize) return Status::Error("damaged header (extension larger than member)");
    h->packedSize -= extBytes;
  }
  if (!x.hasUnixTime && x.windowsTime) h->mtime = *x.windowsTime;
  h->rawName = JoinName(x, baseName);
  return Status::Ok();
}

// Levels 2 and 3: the extensions are inside the header, whose size the base gives; level 3 has
// 4-byte sizes (its first two bytes, the size's width, say 4) and its header size at 24.
Status ParseLevel2Or3(const ReadExactFn& read, std::string& b, MemberHeader* h, int level) {
  const std::size_t width = level == 2 ? 2 : 4;
  const std::size_t base = 24 + (level == 2 ? 0 : 4) + width;  // where the first extension starts
  b.resize(base);
  if (!read(&b[22], base - 22)) return Status::Error("truncated header");
  if (level == 3 && Get16(b, 0) != 4) return Status::Error("damaged header (size width)");
  const std::size_t total = level == 2 ? Get16(b, 0) : Get32(b, 24);
  if (total < base) return Status::Error("damaged header (size)");
  if (total > kMaxExtensionBytes) return Status::Error("damaged header (extensions too long)");
  b.resize(total);
  if (!read(&b[base], total - base)) return Status::Error("truncated header");
  h->level = level;
  h->mtime = Get32(b, 15);
  h->crc = static_cast<std::uint16_t>(Get16(b, 21));
  h->osId = static_cast<std::uint8_t>(b[23]);
  Extras x;
  std::size_t crcAt = 0;
  if (Status s = WalkExtensions(b, base, GetSize(b, base - width, width), width, h, &x, &crcAt); !s.ok()) return s;
  // Verify the header CRC when the common extension carries one.
  if (crcAt != 0) {
    std::string copy = b;
    Put16(copy, crcAt + 1, 0);
    const auto* p = reinterpret_cast<const std::uint8_t*>(copy.data());
    if (UpdateCrc16(0, p, copy.size()) != Get16(b, crcAt + 1)) return Status::Error("damaged header (header CRC)");
  }
  h->rawName = JoinName(x, std::string());
  return Status::Ok();
}

Status ParseFrom(const ReadExactFn& read, MemberHeader* h, bool* atEnd, std::string* raw) {
  *atEnd = false;
  std::string b(1, '\0');
  if (!read(&b[0], 1) || b[0] == '\0') {
    *atEnd = true;
    return Status::Ok();
  }
  b.resize(22);
  if (!read(&b[1], 21)) return Status::Error("truncated header");
  *h = MemberHeader();
  h->method = b.substr(2, 5);
  if (h->method.size() != 5 || h->method[0] != '-' || h->method[4] != '-')
    return Status::Error("damaged header (method)");
  h->packedSize = Get32(b, 7);
  h->originalSize = Get32(b, 11);
  const int level = static_cast<std::uint8_t>(b[20]);
  Status s = level == 2 || level == 3 ? ParseLevel2Or3(read, b, h, level)
             : level <= 1 ? ParseLevel0Or1(read, b, h)
                          : Status::Error("unsupported header level " + std::to_string(level));
  if (s.ok() && raw != nullptr) *raw = std::move(b);
  return s;
}

}  // namespace

Status ReadMemberHeader(InputFile& in, MemberHeader* header, bool* atEnd, std::string* rawHeader) {
  // A read the disk refused is no end of the archive: it fails, whatever the parse made of it.
  Status refused;
  const ReadExactFn read = [&](char* buf, std::size_t n) {
    const std::ptrdiff_t got = in.ReadSome(buf, n);
    if (got < 0 && refused.ok()) refused = Status::Error("read error: " + in.lastError());
    return got == static_cast<std::ptrdiff_t>(n);
  };
  const Status parsed = ParseFrom(read, header, atEnd, rawHeader);
  if (refused.ok()) return parsed;
  *atEnd = false;
  return refused;
}

Status ParseMemberHeader(const std::string& bytes, MemberHeader* header, std::size_t* consumed) {
  std::size_t pos = 0;
  const ReadExactFn read = [&](char* buf, std::size_t n) {
    if (bytes.size() - pos < n) return false;
    bytes.copy(buf, n, pos);
    pos += n;
    return true;
  };
  bool atEnd = false;
  Status s = ParseFrom(read, header, &atEnd, nullptr);
  if (s.ok() && atEnd) return Status::Error("end of archive");
  *consumed = pos;
  return s;
}

namespace {

void AppendExtension(std::string& b, std::uint8_t type, const std::string& data) {
  // The previous size field (the base's or the last extension's) names this extension.
  Put16(b, b.size() - 2, static_cast<std::uint32_t>(data.size() + 3));
  b += static_cast<char>(type);
  b += data;
  Append16(b, 0);
}

std::string Le16(std::uint32_t v) {
  std::string s;
  Append16(s, v);
  return s;
}

}  // namespace

Status EncodeLevel2Header(const MemberHeader& h, std::string* out) {
  constexpr std::uint64_t k32 = 0xFFFFFFFFull;
  const bool large = h.packedSize > k32 || h.originalSize > k32;
  const std::size_t cut = h.rawName.rfind(kStoredSeparator);
  std::string dir = cut == std::string::npos ? std::string() : h.rawName.substr(0, cut + 1);
  std::string file = cut == std::string::npos ? h.rawName : h.rawName.substr(cut + 1);
  if (h.isDirectory() && !file.empty()) {
    dir += file + kStoredSeparator;
    file.clear();
  }
  // The attributes extension is written only when it says more than "archive" (0x20), and
  // toggled when the size would otherwise be a multiple of 256.
  const bool attributesNeeded = h.dosAttributes != 0x20;
  for (bool withAttributes : {attributesNeeded, !attributesNeeded}) {
    std::string b(24, '\0');
    b.replace(2, 5, h.method);
    Put32(b, 7, static_cast<std::uint32_t>(std::min(h.packedSize, k32)));
    Put32(b, 11, static_cast<std::uint32_t>(std::min(h.originalSize, k32)));
    Put32(b, 15, static_cast<std::uint32_t>(std::clamp<std::int64_t>(h.mtime, 0, static_cast<std::int64_t>(k32))));
    b[19] = 0x20;
    b[20] = 2;
    Put16(b, 21, h.crc);
    b[23] = static_cast<char>(h.osId);
    Append16(b, 0);
    AppendExtension(b, kExtCommon, Le16(0));
    if (!h.isDirectory()) AppendExtension(b, kExtFileName, file);
    if (!dir.empty()) AppendExtension(b, kExtDirName, dir);
    if (withAttributes) AppendExtension(b, kExtDosAttributes, Le16(h.dosAttributes));
    if (h.unixMode) AppendExtension(b, kExtUnixMode, Le16(*h.unixMode));
    if (large) {
      std::string sizes;
      Append64(sizes, h.packedSize);
      Append64(sizes, h.originalSize);
      AppendExtension(b, kExtLargeSizes, sizes);
    }
    if (b.size() > 0xFFFF) return Status::Error("name too long for an LZH header: " + h.rawName);
    // A size whose low byte is 0 would read as the end mark: take the other layout then.
    if (b.size() % 256 == 0) continue;
    Put16(b, 0, static_cast<std::uint32_t>(b.size()));
    const auto* p = reinterpret_cast<const std::uint8_t*>(b.data());
    Put16(b, 27, UpdateCrc16(0, p, b.size()));
    *out = std::move(b);
    return Status::Ok();
  }
  return Status::Error("cannot lay out header");  // unreachable: the two layouts differ by 5 bytes
}

}  // namespace tessaly::archiver
