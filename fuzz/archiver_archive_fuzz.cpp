// Reads whole archives from untrusted bytes: every header level, every method, extraction with
// all its checks. Beyond "no crash, no overrun", it checks that nothing lands outside the target,
// that no link is ever made and that no part file stays behind.
// Run:  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DTESSALY_FUZZ=ON
//       cmake --build build-fuzz --target archiver_archive_fuzz
//       cp -r fuzz/corpus/archiver_archive /tmp/corpus && build-fuzz/fuzz/archiver_archive_fuzz -timeout=10 /tmp/corpus
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "archiver/archive.h"
#include "platform/env.h"

namespace {

namespace fs = std::filesystem;

// The folder the inputs are extracted in; removed when the run ends (kept after a crash, with
// what the crashing input left in it).
const fs::path& Sandbox() {
  static const fs::path dir = [] {
    char pattern[] = "/tmp/lha-fuzz-XXXXXX";
    return fs::path(mkdtemp(pattern));
  }();
  static const bool removedAtExit = [] {
    return std::atexit([] {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }) == 0;
  }();
  (void)removedAtExit;
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path archive = Sandbox() / "a.lzh";
  const fs::path target = Sandbox() / "out";
  std::error_code ec;
  fs::remove_all(target, ec);
  fs::create_directory(target, ec);
  if (std::FILE* f = std::fopen(archive.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  // The fuzz target is a program of its own: it hands the archiver the platform's Env.
  tessaly::platform::Env& env = *tessaly::platform::Env::Default();
  std::string report;
  tessaly::archiver::TestArchive(env, archive.string(), &report);
  tessaly::archiver::ExtractOptions options;
  options.threads = 1;
  tessaly::archiver::ExtractArchive(env, archive.string(), target.string() + "/", options);
  // Only the archive and the target folder may stand in the sandbox.
  for (const auto& entry : fs::directory_iterator(Sandbox(), ec)) {
    if (entry.path() != archive && entry.path() != target) __builtin_trap();
  }
  for (const auto& entry : fs::recursive_directory_iterator(target, ec)) {
    if (entry.is_symlink() || entry.path().filename().string().ends_with(".part")) __builtin_trap();
  }
  return 0;
}
