#pragma once
// Packing one file into a member: header and data, ready to be appended to an archive.
#include <memory>
#include <string>

#include "archiver/archive.h"
#include "archiver/call_context.h"
#include "archiver/file_stream.h"

namespace tessaly::archiver {

// Member data held in memory up to a limit and in a scratch file of `env` beyond it, so that a
// large file never sits in memory whole.
class Spill {
 public:
  explicit Spill(platform::Env* env = nullptr) : env_(env) {}
  bool Append(const std::uint8_t* data, std::size_t size);
  std::uint64_t size() const { return size_; }
  // Bytes held in memory (0 once the data went to the temporary file).
  std::uint64_t memoryBytes() const { return memory_.size(); }
  // Appends everything held to `out`.
  Status CopyTo(OutputFile& out);
  void Clear();

 private:
  static constexpr std::size_t kMemoryLimit = 4 << 20;
  platform::Env* env_;
  std::string memory_;
  std::unique_ptr<platform::ScratchFile> file_;
  std::uint64_t size_ = 0;
};

struct PackedMember {
  // A failure names the file. With `skipped` set the file could not be examined, opened or read
  // to its end (or its name does not fit a header): the member is left out and the build goes
  // on; any other failure (cancelled, the temporary file) ends the build.
  Status status;
  bool skipped = false;
  std::string header;  // the encoded header
  Spill data;
};

// Reads `source` through `env` and packs it under `rawName`: compressed with options.method when
// that shrinks it, stored (-lh0-) otherwise; folders become -lhd- members. Adds the bytes read to
// the context's progress and stops soon after its cancel flag is set (context may be null).
PackedMember PackMember(platform::Env& env, const std::string& source, const std::string& rawName, bool isFolder,
                        const BuildOptions& options, CallContext* context);

// Adds `bytes` to the context's bytesRead, never past its bytesTotal (context may be null).
void AddProgress(CallContext* context, std::uint64_t bytes);

// Appends a packed member (header, then data) to `out`; a packing failure comes back as it is.
Status WritePacked(PackedMember& member, OutputFile& out);

}  // namespace tessaly::archiver
