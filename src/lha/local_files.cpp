#include "lha/local_files.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>

#include "lha/file_stream.h"

namespace tessaly::lha {

namespace fs = std::filesystem;
using std::chrono::seconds;

Status ModifiedSeconds(const fs::path& path, std::int64_t* out) {
  std::error_code ec;
  const fs::file_time_type t = fs::last_write_time(path, ec);
  if (ec) return Status::Error(path.string() + ": " + ec.message());
  const auto sys = std::chrono::file_clock::to_sys(t);
  *out = std::chrono::floor<seconds>(sys.time_since_epoch()).count();
  return Status::Ok();
}

Status SetModifiedSeconds(const fs::path& path, std::int64_t value) {
  const std::chrono::sys_seconds sys{seconds(value)};
  std::error_code ec;
  fs::last_write_time(path, std::chrono::file_clock::from_sys(sys), ec);
  if (ec) return Status::Error(path.string() + ": cannot set time: " + ec.message());
  return Status::Ok();
}

Status MakeFoldersBelow(const fs::path& root, const std::vector<std::string>& components, fs::path* folder) {
  fs::path p = root;
  for (const std::string& part : components) {
    p /= part;
    std::error_code ec;
    fs::file_status st = fs::symlink_status(p, ec);
    if (!fs::exists(st)) {
      fs::create_directory(p, ec);  // another thread may have made it meanwhile
      st = fs::symlink_status(p, ec);
    }
    if (fs::is_symlink(st)) return Status::Error(p.string() + ": path leads through a symbolic link");
    if (!fs::is_directory(st)) return Status::Error(p.string() + ": cannot make folder" + (ec ? ": " + ec.message() : ""));
  }
  *folder = p;
  return Status::Ok();
}

Status CreateUniqueFile(const fs::path& folder, const std::string& stem, FileStream* file, fs::path* path) {
  // A random part keeps the name from being guessed by a member of the archive being extracted,
  // which could otherwise be renamed over a temporary file another thread is still writing.
  thread_local std::mt19937_64 random{std::random_device{}()};
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    char unique[40];
    std::snprintf(unique, sizeof unique, "%016llx-%u", static_cast<unsigned long long>(random()), counter.fetch_add(1));
    *path = folder / (stem + unique + ".part");
    *file = FileStream();
    Status s = file->CreateNew(path->string());
    if (s.ok()) return s;
    if (errno != EEXIST) return s;
  }
  return Status::Error(folder.string() + ": cannot make a temporary file");
}

}  // namespace tessaly::lha
