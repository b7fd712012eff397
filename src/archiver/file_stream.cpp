/*
 * Reads files through the Env and words their failures. An InputFile must be opened before it is
 * read or moved, since file_ is null until then. ReadSome leaves the reason of a failure in
 * lastError_, while the other calls return a Status.
 */
#include "archiver/file_stream.h"

namespace tessaly::archiver {

Status InputFile::Open(platform::Env& env, const std::string& path) {
  path_ = path;
  return env.NewReadableFile(path, &file_);
}

std::ptrdiff_t InputFile::ReadSome(void* buf, std::size_t capacity) {
  std::size_t got = 0;
  if (Status s = file_->Read(buf, capacity, &got); !s.ok()) {
    // A later successful read does not clear this; Seek does.
    lastError_ = SystemWords(s.reason(), path_);
    return -1;
  }
  return static_cast<std::ptrdiff_t>(got);
}

Status InputFile::ReadExact(void* buf, std::size_t size) {
  std::size_t got = 0;
  if (Status s = file_->Read(buf, size, &got); !s.ok())
    return Status::Error(path_ + ": read error: " + SystemWords(s.reason(), path_));
  if (got != size) return Status::Error(path_ + ": truncated");
  return Status::Ok();
}

Status InputFile::Seek(std::uint64_t offset) {
  lastError_.clear();  // a new piece of the file: an earlier failure says nothing about it
  if (Status s = file_->Seek(offset); !s.ok())
    return Status::Error(path_ + ": seek error: " + SystemWords(s.reason(), path_));
  return Status::Ok();
}

// Cuts everything through the first "path: ", so that callers which put the path in front do not
// name it twice.
std::string SystemWords(const std::string& reason, const std::string& path) {
  const std::string named = path + ": ";
  const std::size_t at = reason.find(named);
  return at == std::string::npos ? reason : reason.substr(at + named.size());
}

}  // namespace tessaly::archiver
