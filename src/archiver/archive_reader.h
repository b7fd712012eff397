#pragma once
// Walking an archive's members and decoding one member's data.
#include <cstdint>
#include <string>
#include <vector>

#include "archiver/codec.h"
#include "archiver/file_stream.h"
#include "archiver/header.h"

namespace tessaly::archiver {

struct MemberEntry {
  MemberHeader header;
  std::string rawHeader;  // the header's bytes as they stand in the archive
  std::uint64_t dataOffset = 0;
};

// How the archive's bytes end, as the scan found them.
struct ArchiveEnd {
  std::uint64_t fileSize = 0;
  bool endMark = false;            // the 0 byte after the last member was there
  std::uint64_t trailingBytes = 0;  // bytes after the end mark
};

// Reads every header of the archive, skipping the data. Stops at the end mark, at the end of the
// file, or at the first damaged header or member that runs past the end of the file (a failure;
// `members` then holds those before it). Anything but a regular file is refused without waiting.
// `end` (when given) tells whether the end mark was found and what follows it.
Status ScanArchive(platform::Env& env, const std::string& archivePath, std::vector<MemberEntry>* members,
                   ArchiveEnd* end = nullptr);

// Decodes the data of `header` from `in` (standing at the member's data) into `write` and checks
// the original size and the CRC. Unknown methods and damaged data are failures.
Status DecodeMember(InputFile& in, const MemberHeader& header, const WriteFn& write);

}  // namespace tessaly::archiver
