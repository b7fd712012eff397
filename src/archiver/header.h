#pragma once
// One member header of an LZH archive: reading levels 0 to 3, writing level 2.
#include <cstdint>
#include <optional>
#include <string>

#include "archiver/file_stream.h"
#include "platform/status.h"

namespace tessaly::archiver {

// The separator between path components inside stored names.
constexpr char kStoredSeparator = '\xFF';

struct MemberHeader {
  std::string method = "-lh0-";  // five characters: -lh0-, -lh5-, -lhd-, ... (any "-xxx-" read)
  std::uint64_t packedSize = 0;  // bytes of member data after the header
  std::uint64_t originalSize = 0;
  std::int64_t mtime = 0;  // seconds since the epoch (UTC)
  std::uint16_t crc = 0;   // CRC-16 of the original data
  int level = 2;
  std::uint8_t osId = 'U';
  // The stored path as raw bytes: components separated by kStoredSeparator; level-0/1 names may
  // also hold '\' or '/' inside a component's bytes, which only decoding can tell apart.
  std::string rawName;
  std::optional<std::uint16_t> unixMode;  // type and permission bits, when the header has them
  std::uint16_t dosAttributes = 0x20;

  bool isDirectory() const { return method == "-lhd-"; }
};

// Reads the next header at the stream's position. On success either *atEnd is true (the end
// mark or the end of the file) or `header` is filled, the stream stands at the member's data, and
// `rawHeader` (when given) holds the header's bytes as they stand. A damaged or truncated header
// is a failure; sizes in it are never used to allocate more than the header itself can hold.
Status ReadMemberHeader(InputFile& in, MemberHeader* header, bool* atEnd, std::string* rawHeader);

// Parses a header from memory (the same rules; used by the reader and the fuzz target).
// `consumed` receives the header's size in bytes.
Status ParseMemberHeader(const std::string& bytes, MemberHeader* header, std::size_t* consumed);

// Encodes `header` as a level-2 header (rawName's components become the name and folder
// extensions; 64-bit sizes get their own extension). The layout never has a size that is a
// multiple of 256, whose low byte would read as the end mark. Fails when the name is too long
// for the format.
Status EncodeLevel2Header(const MemberHeader& header, std::string* out);

}  // namespace tessaly::archiver
