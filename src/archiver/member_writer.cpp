/*
 * Packs one file or folder into an encoded header and its data, and later writes both to an
 * archive. PackMember sends folders to PackFolder and files to PackFile, which tries to compress
 * into the Spill and, when that gains nothing, rewinds and stores the bytes instead. The header is
 * encoded last, because method, sizes and CRC are known only after the data has been read.
 * WritePacked empties the data, so a member can be written once.
 */
#include "archiver/member_writer.h"

#include <vector>

#include "archiver/crc16.h"
#include "archiver/header.h"

namespace tessaly::archiver {
namespace {

constexpr std::size_t kBufferSize = 1 << 16;

// Reads the source for the codec or for storing, keeps its CRC, stops on cancel, and counts
// each byte once for the progress even when the file is read a second time.
class MemberReader {
 public:
  MemberReader(InputFile& file, CallContext* context) : file_(file), context_(context) {}

  // Gives the number of bytes read, 0 at the end and -1 on cancel or a read error. The codec sees
  // no more than the -1, so the cause is kept in the fields for ReaderFailure to pick up.
  std::ptrdiff_t operator()(std::uint8_t* buf, std::size_t capacity) {
    if (context_ != nullptr && context_->cancelled()) {
      cancelled_ = true;
      return -1;
    }
    const std::ptrdiff_t n = file_.ReadSome(buf, capacity);
    if (n < 0) {
      readError_ = file_.lastError();
      return -1;
    }
    crc_ = UpdateCrc16(crc_, buf, static_cast<std::size_t>(n));
    position_ += static_cast<std::uint64_t>(n);
    // counted_ is the furthest position reported so far. If a first pass read 100000 bytes, a
    // second one adds nothing until it gets beyond 100000.
    if (position_ > counted_) {
      AddProgress(context_, position_ - counted_);
      counted_ = position_;
    }
    return n;
  }

  // The CRC has to start again, or it would cover the data twice; counted_ stays, so that progress
  // does not.
  Status Restart() {
    crc_ = 0;
    position_ = 0;
    return file_.Seek(0);
  }

  std::uint16_t crc() const { return crc_; }
  bool cancelled() const { return cancelled_; }
  const std::string& readError() const { return readError_; }

 private:
  InputFile& file_;
  CallContext* context_;
  std::uint16_t crc_ = 0;
  std::uint64_t position_ = 0, counted_ = 0;
  bool cancelled_ = false;
  std::string readError_;
};

// Why reading a member stopped: the reader's own failures come before whatever the codec made
// of them.
Status ReaderFailure(const MemberReader& reader, const std::string& source, bool* skipped) {
  // A cancel leaves *skipped alone, which ends the build; a read error sets it, which costs just
  // this member.
  if (reader.cancelled()) return Status::Error("cancelled");
  *skipped = true;
  return Status::Error(source + ": read error: " + reader.readError());
}

// Copies the file as it is, counting size and CRC.
Status Store(MemberReader& reader, const std::string& source, MemberHeader* h, Spill* data, bool* skipped) {
  std::vector<std::uint8_t> buf(kBufferSize);
  std::uint64_t size = 0;
  for (;;) {
    const std::ptrdiff_t n = reader(buf.data(), buf.size());
    if (n < 0) return ReaderFailure(reader, source, skipped);
    if (n == 0) break;
    size += static_cast<std::uint64_t>(n);
    if (!data->Append(buf.data(), static_cast<std::size_t>(n))) return Status::Error("temporary file: write error");
  }
  h->method = "-lh0-";
  // The size is what was really read, not what the file system reported, so header and data agree
  // even if the file changed its length meanwhile.
  h->originalSize = h->packedSize = size;
  h->crc = reader.crc();
  return Status::Ok();
}

// Compresses the file, a long one in pieces on up to `threads` threads (0: one per usable core;
// the bytes are the same for any count). Ok with *smaller false when the data did not shrink
// (the caller stores it instead); a failure when reading failed or the build was cancelled.
Status TryCompress(MemberReader& reader, const std::string& source, Method method, unsigned threads, MemberHeader* h,
                   Spill* data, bool* smaller, bool* skipped) {
  bool spillFailed = false;
  const ReadFn read = [&](std::uint8_t* buf, std::size_t capacity) { return reader(buf, capacity); };
  const WriteFn write = [&](const std::uint8_t* bytes, std::size_t size) {
    spillFailed = !data->Append(bytes, size);
    return !spillFailed;
  };
  std::uint64_t original = 0, packed = 0;
  const Status s = CompressInPieces(method, read, write, threads, &original, &packed);
  // The causes known here are checked before the codec's own status. A codec failure with neither
  // a read nor a write error behind it only leaves *smaller false, and the file is stored.
  if (reader.cancelled() || !reader.readError().empty()) return ReaderFailure(reader, source, skipped);
  if (spillFailed) return Status::Error("temporary file: write error");
  *smaller = s.ok() && packed < original;
  // Equal sizes count as no gain; an empty file (0 < 0 is false) therefore ends up stored.
  if (!*smaller) return Status::Ok();
  h->method = MethodId(method);
  h->originalSize = original;
  h->packedSize = packed;
  h->crc = reader.crc();
  return Status::Ok();
}

void SetAttributes(std::uint32_t mode, bool isFolder, const BuildOptions& o, MemberHeader* h) {
  if (!o.attributes) return;
  // The type bits come from isFolder and only the low twelve bits from `mode`: 0644 for a file
  // gives 0100644, 0755 for a folder gives 040755.
  h->unixMode = static_cast<std::uint16_t>((isFolder ? 0040000 : 0100000) | (mode & 07777));
  if ((mode & 0200) == 0) h->dosAttributes |= 0x01;  // the owner may not write
}

Status PackFolder(platform::Env& env, const std::string& source, const BuildOptions& o, MemberHeader* h,
                  bool* skipped) {
  platform::FileInfo info;
  const Status examined = env.Examine(source, true, &info);
  // The path may have become something other than a folder since it was listed, so the kind is
  // tested as well as the status.
  if (!examined.ok() || info.kind != platform::EntryKind::kFolder) {
    *skipped = true;
    return Status::Error(source + ": cannot read: " +
                         (examined.ok() ? "no longer a folder" : SystemWords(examined.reason(), source)));
  }
  h->mtime = info.modifiedTime;
  SetAttributes(info.mode, true, o, h);
  h->method = "-lhd-";
  h->dosAttributes |= 0x10;
  return Status::Ok();
}

Status PackFile(platform::Env& env, const std::string& source, const BuildOptions& o, CallContext* context,
                MemberHeader* h, Spill* data, bool* skipped) {
  InputFile file;
  if (Status s = file.Open(env, source); !s.ok()) {
    *skipped = true;
    return Status::Error(source + ": cannot open: " + SystemWords(s.reason(), source));
  }
  h->mtime = file.info().modifiedTime;
  SetAttributes(file.info().mode, false, o, h);
  MemberReader reader(file, context);
  if (o.compress) {
    bool smaller = false;
    if (Status s = TryCompress(reader, source, o.method, o.threads, h, data, &smaller, skipped); !s.ok() || smaller) return s;
    // The compressed bytes must go before Store appends, or the member would hold both forms.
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
  // When another thread changed the counter, compare_exchange_weak loads the new value into `old`
  // and the sum is worked out again. With a total of 100, 90 read and 20 more to add, the result
  // is 100; at the total nothing is written.
  do {
    next = std::min(total, old + bytes);
    if (next <= old) return;
  } while (!context->bytesRead.compare_exchange_weak(old, next));
}

bool Spill::Append(const std::uint8_t* data, std::size_t size) {
  size_ += size;
  // Once the scratch file exists every later piece goes there, however small, so the bytes stay in
  // order.
  if (!file_ && memory_.size() + size <= kMemoryLimit) {
    memory_.append(reinterpret_cast<const char*>(data), size);
    return true;
  }
  if (!file_) {
    // What memory held is written first, as it comes before the new piece. The swap then gives the
    // buffer back, which clear() need not do.
    if (env_ == nullptr || !env_->NewScratchFile(&file_).ok() || !file_->Append(memory_).ok()) return false;
    std::string().swap(memory_);
  }
  return file_->Append(std::string_view(reinterpret_cast<const char*>(data), size)).ok();
}

Status Spill::CopyTo(OutputFile& out) {
  if (!file_) return out.Write(memory_.data(), memory_.size());
  std::vector<char> buf(kBufferSize);
  for (std::uint64_t at = 0; at < size_;) {
    // The last piece is shorter: 100000 bytes are copied as 65536 and 34464.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size_ - at, buf.size()));
    std::size_t got = 0;
    if (Status s = file_->ReadAt(at, buf.data(), n, &got); !s.ok()) return s;
    if (got != n) return Status::Error("temporary file: truncated");
    if (Status s = out.Write(buf.data(), n); !s.ok()) return s;
    at += n;
  }
  return Status::Ok();
}

void Spill::Clear() {
  std::string().swap(memory_);
  file_.reset();
  size_ = 0;
}

PackedMember PackMember(platform::Env& env, const std::string& source, const std::string& rawName, bool isFolder,
                        const BuildOptions& o, CallContext* context) {
  PackedMember m;
  // The Spill needs the Env to open a scratch file; without one, Append fails beyond the memory
  // limit.
  m.data = Spill(&env);
  if (context != nullptr && context->cancelled()) {
    m.status = Status::Error("cancelled");
    return m;
  }
  MemberHeader h;
  h.rawName = rawName;
  m.status = isFolder ? PackFolder(env, source, o, &h, &m.skipped)
                      : PackFile(env, source, o, context, &h, &m.data, &m.skipped);
  if (m.status.ok()) {
    // A name that does not fit the format shows up only here, and leaves out this member rather
    // than ending the build.
    m.status = EncodeLevel2Header(h, &m.header);
    if (!m.status.ok()) {
      m.skipped = true;
      m.status = Status::Error(source + ": " + m.status.reason());
    }
  }
  if (!m.status.ok()) m.data.Clear();
  return m;
}

Status WritePacked(PackedMember& member, OutputFile& out) {
  if (!member.status.ok()) return member.status;
  if (Status s = out.Write(member.header.data(), member.header.size()); !s.ok()) return s;
  Status s = member.data.CopyTo(out);
  // Memory or scratch file is released at once, even when the copy failed.
  member.data.Clear();
  return s;
}

}  // namespace tessaly::archiver
