/*
 * Turns one source file or folder into an encoded header plus packed data, and later writes both
 * to the archive. PackMember sends a folder to PackFolder and a file to PackFile, which with
 * compression on tries that first and stores the bytes unchanged when it gains nothing. A
 * MemberReader feeds either route and supplies the CRC, while a Spill collects the output in
 * memory and moves to a temporary file beyond kMemoryLimit. The header is encoded last because it
 * needs the final method, sizes and CRC. WritePacked empties the Spill, so a member can be written
 * once.
 */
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

// Reads the source for the codec or for storing, keeps its CRC, stops on cancel, and counts
// each byte once for the progress even when the file is read a second time.
class MemberReader {
 public:
  MemberReader(SourceFile& file, CallContext* context) : file_(file), context_(context) {}

  std::ptrdiff_t operator()(std::uint8_t* buf, std::size_t capacity) {
    if (context_ != nullptr && context_->cancelled()) {
      cancelled_ = true;
      return -1;
    }
    const std::ptrdiff_t n = file_.Read(buf, capacity);
    if (n < 0) {
      // Kept now because errno may change before the codec returns; TryCompress also takes a
      // non-empty text as the sign of a read error.
      readError_ = SystemReason();
      return -1;
    }
    crc_ = UpdateCrc16(crc_, buf, static_cast<std::size_t>(n));
    position_ += static_cast<std::uint64_t>(n);
    // counted_ is the furthest position already reported. If a first pass read 100000 bytes,
    // Restart sets position_ to 0 and the second pass adds nothing until it goes beyond 100000.
    if (position_ > counted_) {
      AddProgress(context_, position_ - counted_);
      counted_ = position_;
    }
    return n;
  }

  Status Restart() {
    crc_ = 0;
    position_ = 0;
    return file_.Rewind();
  }

  std::uint16_t crc() const { return crc_; }
  bool cancelled() const { return cancelled_; }
  const std::string& readError() const { return readError_; }

 private:
  SourceFile& file_;
  CallContext* context_;
  std::uint16_t crc_ = 0;
  std::uint64_t position_ = 0, counted_ = 0;
  bool cancelled_ = false;
  std::string readError_;
};

// Why reading a member stopped: the reader's own failures come before whatever the codec made
// of them.
Status ReaderFailure(const MemberReader& reader, const fs::path& source, bool* skipped) {
  // Cancelling leaves *skipped alone, since it says nothing about this source.
  if (reader.cancelled()) return Status::Error("cancelled");
  *skipped = true;
  return Status::Error(source.string() + ": read error: " + reader.readError());
}

// Copies the file as it is, counting size and CRC.
Status Store(MemberReader& reader, const fs::path& source, MemberHeader* h, Spill* data, bool* skipped) {
  std::vector<std::uint8_t> buf(kBufferSize);
  // The size comes from the bytes read, not from stat, so header and data agree even if the file
  // changes meanwhile.
  std::uint64_t size = 0;
  for (;;) {
    const std::ptrdiff_t n = reader(buf.data(), buf.size());
    if (n < 0) return ReaderFailure(reader, source, skipped);
    if (n == 0) break;
    size += static_cast<std::uint64_t>(n);
    if (!data->Append(buf.data(), static_cast<std::size_t>(n))) return Status::Error("temporary file: write error");
  }
  h->method = "-lh0-";
  h->originalSize = h->packedSize = size;
  h->crc = reader.crc();
  return Status::Ok();
}

// Compresses the file. Ok with *smaller false when the data did not shrink (the caller stores
// it instead); a failure when reading failed or the build was cancelled.
Status TryCompress(MemberReader& reader, const fs::path& source, Method method, MemberHeader* h, Spill* data,
                   bool* smaller, bool* skipped) {
  bool spillFailed = false;
  const ReadFn read = [&](std::uint8_t* buf, std::size_t capacity) { return reader(buf, capacity); };
  const WriteFn write = [&](const std::uint8_t* bytes, std::size_t size) {
    spillFailed = !data->Append(bytes, size);
    return !spillFailed;
  };
  std::uint64_t original = 0, packed = 0;
  const Status s = Compress(method, read, write, &original, &packed);
  // Cancel, read and spill failures must be ruled out before s is looked at, since a failed s
  // alone counts as not smaller and makes the caller store the file. Equal sizes do too: an empty
  // file gives 0 < 0 and is stored.
  if (reader.cancelled() || !reader.readError().empty()) return ReaderFailure(reader, source, skipped);
  if (spillFailed) return Status::Error("temporary file: write error");
  *smaller = s.ok() && packed < original;
  if (!*smaller) return Status::Ok();
  h->method = MethodId(method);
  h->originalSize = original;
  h->packedSize = packed;
  h->crc = reader.crc();
  return Status::Ok();
}

void SetAttributes(mode_t mode, bool isFolder, const BuildOptions& o, MemberHeader* h) {
  if (!o.attributes) return;
  h->unixMode = static_cast<std::uint16_t>((isFolder ? 0040000 : 0100000) | (mode & 07777));
  if ((mode & S_IWUSR) == 0) h->dosAttributes |= 0x01;
}

Status PackFolder(const fs::path& source, const BuildOptions& o, MemberHeader* h, bool* skipped) {
  struct stat info {};
  const bool examined = ::stat(source.c_str(), &info) == 0;
  if (!examined || !S_ISDIR(info.st_mode)) {
    *skipped = true;
    return Status::Error(source.string() + ": cannot read: " + (examined ? "no longer a folder" : SystemReason()));
  }
  h->mtime = static_cast<std::int64_t>(info.st_mtim.tv_sec);
  SetAttributes(info.st_mode, true, o, h);
  h->method = "-lhd-";
  // Set whether or not o.attributes is on; the or keeps the bit SetAttributes may have added.
  h->dosAttributes |= 0x10;
  return Status::Ok();
}

Status PackFile(const fs::path& source, const BuildOptions& o, CallContext* context, MemberHeader* h, Spill* data,
                bool* skipped) {
  SourceFile file;
  if (Status s = file.Open(source.string()); !s.ok()) {
    *skipped = true;
    return s;
  }
  h->mtime = static_cast<std::int64_t>(file.info().st_mtim.tv_sec);
  SetAttributes(file.info().st_mode, false, o, h);
  MemberReader reader(file, context);
  if (o.compress) {
    bool smaller = false;
    if (Status s = TryCompress(reader, source, o.method, h, data, &smaller, skipped); !s.ok() || smaller) return s;
    // The output of the failed attempt must go and the reader return to the start, or Store would
    // append the file behind compressed bytes and continue the old CRC.
    data->Clear();
    if (Status s = reader.Restart(); !s.ok()) {
      *skipped = true;
      return s;
    }
  }
  return Store(reader, source, h, data, skipped);
}

}  // namespace

void AddProgress(CallContext* context, std::uint64_t bytes) {
  if (context == nullptr || bytes == 0) return;
  const std::uint64_t total = context->bytesTotal.load();
  std::uint64_t old = context->bytesRead.load();
  std::uint64_t next;
  // Capping at total keeps the count in range: with 90 of 100 read, adding 30 gives 100, and a
  // further call returns early. When another thread gets in first, the exchange reloads old and
  // the sum is done again.
  do {
    next = std::min(total, old + bytes);
    if (next <= old) return;
  } while (!context->bytesRead.compare_exchange_weak(old, next));
}

bool Spill::Append(const std::uint8_t* data, std::size_t size) {
  size_ += size;
  // Memory is used only until the file opens; from then on even small pieces go to the file,
  // behind the earlier bytes moved there first, which keeps their order.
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
  // Appending left the position at the end, and a stream needs repositioning between writing and
  // reading.
  if (Status s = file_.Seek(0); !s.ok()) return s;
  std::vector<char> buf(kBufferSize);
  // size_ bounds the copy: 150000 bytes go out as 65536, 65536 and 18928.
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
  // Assigning an empty stream closes the temporary file, which removes it.
  file_ = FileStream();
  size_ = 0;
}

PackedMember PackMember(const fs::path& source, const std::string& rawName, bool isFolder, const BuildOptions& o,
                        CallContext* context) {
  PackedMember m;
  if (context != nullptr && context->cancelled()) {
    m.status = Status::Error("cancelled");
    return m;
  }
  MemberHeader h;
  h.rawName = rawName;
  m.status = isFolder ? PackFolder(source, o, &h, &m.skipped) : PackFile(source, o, context, &h, &m.data, &m.skipped);
  if (m.status.ok()) {
    m.status = EncodeLevel2Header(h, &m.header);
    if (!m.status.ok()) {
      m.skipped = true;
      m.status = Status::Error(source.string() + ": " + m.status.reason());
    }
  }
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
