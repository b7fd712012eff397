/*
 * Lists an archive's members by going from header to header, and turns one member's packed bytes
 * back into its contents. The scan records where each member's data starts; an InputFile placed
 * there, together with the header, is what DecodeMember needs. Decoding pulls input through a
 * callback bounded by the packed size and pushes output through another that keeps a running CRC
 * and length, both compared with the header at the end.
 */
#include "archiver/archive_reader.h"

#include <algorithm>

#include "archiver/crc16.h"
#include "archiver/names.h"

namespace tessaly::archiver {
namespace {

constexpr std::size_t kBufferSize = 1 << 16;

// Why the member's data could not be read: a failing disk, or an archive that ends too soon.
Status ReadFailure(const InputFile& in) {
  if (!in.lastError().empty()) return Status::Error(in.path() + ": read error: " + in.lastError());
  return Status::Error("truncated data");
}

}  // namespace

Status ScanArchive(platform::Env& env, const std::string& archivePath, std::vector<MemberEntry>* members,
                   ArchiveEnd* end) {
  members->clear();
  ArchiveEnd ownEnd;
  if (end == nullptr) end = &ownEnd;
  *end = ArchiveEnd();
  InputFile in;
  if (Status s = in.Open(env, archivePath); !s.ok()) return s;
  const std::uint64_t fileSize = in.info().size;
  end->fileSize = fileSize;
  for (;;) {
    MemberEntry entry;
    bool atEnd = false;
    const std::uint64_t at = in.Tell();
    if (at >= fileSize) return Status::Ok();  // the file ends without an end mark
    if (Status s = ReadMemberHeader(in, &entry.header, &atEnd, &entry.rawHeader); !s.ok())
      return Status::Error(archivePath + ": " + s.reason() + " at offset " + std::to_string(at));
    if (atEnd) {
      // Only an end reported after exactly one byte counts as a mark. With the mark at offset 100
      // of a 228-byte file, trailingBytes is 228 - 101 = 127.
      end->endMark = in.Tell() == at + 1;
      if (end->endMark) end->trailingBytes = fileSize - (at + 1);
      return Status::Ok();
    }
    entry.dataOffset = in.Tell();
    // Compared by subtraction, since dataOffset + packedSize could wrap around for a huge declared
    // size and slip through.
    if (entry.header.packedSize > fileSize - entry.dataOffset)
      return Status::Error(DisplayName(entry.header.rawName) + ": truncated data");
    if (Status s = in.Seek(entry.dataOffset + entry.header.packedSize); !s.ok()) return s;
    members->push_back(std::move(entry));
  }
}

Status DecodeMember(InputFile& in, const MemberHeader& header, const WriteFn& write) {
  if (header.isDirectory()) return Status::Ok();
  std::uint16_t crc = 0;
  std::uint64_t written = 0;
  const WriteFn checked = [&](const std::uint8_t* data, std::size_t size) {
    crc = UpdateCrc16(crc, data, size);
    written += size;
    return write(data, size);
  };
  std::uint64_t left = header.packedSize;
  bool readFailed = false;
  const ReadFn read = [&](std::uint8_t* buf, std::size_t capacity) -> std::ptrdiff_t {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, left));
    // Ends the input at the member's last packed byte, so decoding can't run on into the next
    // header.
    if (want == 0) return 0;
    const std::ptrdiff_t n = in.ReadSome(buf, want);
    if (n <= 0) {
      // Bytes are still owed here, so even a read of 0 is a failure; the flag lets the disk error
      // or truncation be reported instead of the decoder's complaint.
      readFailed = true;
      return -1;
    }
    left -= static_cast<std::uint64_t>(n);
    return n;
  };
  Method method;
  // -lz4- is stored data under an older name.
  if (header.method == "-lh0-" || header.method == "-lz4-") {
    if (header.packedSize != header.originalSize) return Status::Error("damaged header (stored sizes differ)");
    std::vector<std::uint8_t> buf(kBufferSize);
    for (;;) {
      const std::ptrdiff_t n = read(buf.data(), buf.size());
      if (n < 0) return ReadFailure(in);
      if (n == 0) break;
      if (!checked(buf.data(), static_cast<std::size_t>(n))) return Status::Error("write error");
    }
  } else if (MethodOfId(header.method, &method)) {
    if (Status s = Decompress(method, read, header.packedSize, header.originalSize, checked); !s.ok())
      return readFailed ? ReadFailure(in) : Status::Error("damaged data (" + s.reason() + ")");
  } else {
    return Status::Error("unsupported method " + header.method);
  }
  // By now the output has already gone to `write`, so on a failure here the caller holds bytes
  // that didn't pass the checks.
  if (written != header.originalSize) return Status::Error("damaged data (size)");
  if (crc != header.crc) return Status::Error("CRC mismatch");
  return Status::Ok();
}

}  // namespace tessaly::archiver
