#include "lha/member_writer.h"

#include <vector>

#include "lha/crc16.h"
#include "lha/header.h"
#include "lha/local_files.h"

namespace tessaly::lha {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBufferSize = 1 << 16;

const char* MethodId(Method m) {
  switch (m) {
    case Method::kLh5: return "-lh5-";
    case Method::kLh6: return "-lh6-";
    case Method::kLh7: return "-lh7-";
  }
  return "-lh0-";
}

// Copies the file as it is, counting size and CRC.
Status Store(const fs::path& source, MemberHeader* h, Spill* data) {
  FileStream in;
  if (Status s = in.OpenRead(source.string()); !s.ok()) return s;
  std::vector<std::uint8_t> buf(kBufferSize);
  std::uint16_t crc = 0;
  std::uint64_t size = 0;
  for (;;) {
    const std::ptrdiff_t n = in.ReadSome(buf.data(), buf.size());
    if (n < 0) return Status::Error(source.string() + ": read error: " + SystemReason());
    if (n == 0) break;
    crc = UpdateCrc16(crc, buf.data(), static_cast<std::size_t>(n));
    size += static_cast<std::uint64_t>(n);
    if (!data->Append(buf.data(), static_cast<std::size_t>(n))) return Status::Error("temporary file: write error");
  }
  h->method = "-lh0-";
  h->originalSize = h->packedSize = size;
  h->crc = crc;
  return Status::Ok();
}

// Compresses the file; false when that failed or did not make it smaller.
bool TryCompress(const fs::path& source, Method method, MemberHeader* h, Spill* data) {
  FileStream in;
  if (!in.OpenRead(source.string()).ok()) return false;
  std::uint16_t crc = 0;
  const ReadFn read = [&](std::uint8_t* buf, std::size_t capacity) -> std::ptrdiff_t {
    const std::ptrdiff_t n = in.ReadSome(buf, capacity);
    if (n > 0) crc = UpdateCrc16(crc, buf, static_cast<std::size_t>(n));
    return n;
  };
  const WriteFn write = [&](const std::uint8_t* bytes, std::size_t size) { return data->Append(bytes, size); };
  std::uint64_t original = 0, packed = 0;
  if (!Compress(method, read, write, &original, &packed).ok() || packed >= original) return false;
  h->method = MethodId(method);
  h->originalSize = original;
  h->packedSize = packed;
  h->crc = crc;
  return true;
}

Status Pack(const fs::path& source, bool isFolder, const BuildOptions& o, MemberHeader* h, Spill* data) {
  if (Status s = ModifiedSeconds(source, &h->mtime); !s.ok()) return s;
  std::error_code ec;
  const fs::perms perms = fs::status(source, ec).permissions();
  if (ec) return Status::Error(source.string() + ": cannot read: " + ec.message());
  if (o.attributes) {
    h->unixMode = static_cast<std::uint16_t>((isFolder ? 0040000 : 0100000) | (static_cast<unsigned>(perms) & 07777));
    if ((perms & fs::perms::owner_write) == fs::perms::none) h->dosAttributes |= 0x01;
  }
  if (isFolder) {
    h->method = "-lhd-";
    h->dosAttributes |= 0x10;
    return Status::Ok();
  }
  // A failed compression falls back to storing, which reports any read error itself.
  if (o.compress && TryCompress(source, o.method, h, data)) return Status::Ok();
  data->Clear();
  return Store(source, h, data);
}

}  // namespace

bool Spill::Append(const std::uint8_t* data, std::size_t size) {
  size_ += size;
  if (!file_.isOpen() && memory_.size() + size <= kMemoryLimit) {
    memory_.append(reinterpret_cast<const char*>(data), size);
    return true;
  }
  if (!file_.isOpen()) {
    if (!file_.OpenTemporary().ok() || !file_.Write(memory_.data(), memory_.size()).ok()) return false;
    std::string().swap(memory_);
  }
  return file_.Write(data, size).ok();
}

Status Spill::CopyTo(FileStream& out) {
  if (!file_.isOpen()) return out.Write(memory_.data(), memory_.size());
  if (Status s = file_.Seek(0); !s.ok()) return s;
  std::vector<char> buf(kBufferSize);
  for (std::uint64_t left = size_; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
    if (Status s = file_.ReadExact(buf.data(), n); !s.ok()) return s;
    if (Status s = out.Write(buf.data(), n); !s.ok()) return s;
    left -= n;
  }
  return Status::Ok();
}

void Spill::Clear() {
  std::string().swap(memory_);
  file_ = FileStream();
  size_ = 0;
}

PackedMember PackMember(const fs::path& source, const std::string& rawName, bool isFolder, const BuildOptions& o) {
  PackedMember m;
  MemberHeader h;
  h.rawName = rawName;
  m.status = Pack(source, isFolder, o, &h, &m.data);
  if (m.status.ok()) m.status = EncodeLevel2Header(h, &m.header);
  if (!m.status.ok()) m.data.Clear();
  return m;
}

Status WritePacked(PackedMember& member, FileStream& out) {
  if (!member.status.ok()) return member.status;
  if (Status s = out.Write(member.header.data(), member.header.size()); !s.ok()) return s;
  Status s = member.data.CopyTo(out);
  member.data.Clear();
  return s;
}

}  // namespace tessaly::lha
