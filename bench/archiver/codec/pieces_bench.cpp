// One long file coded in pieces (CompressInPieces) on one thread and on several, as a member of
// an archive would be: read in order from the file, written to a counting sink. Prints wall
// time, packed size and peak memory of each, and checks that the streams are the same.
// Usage: archiver_pieces_bench FILE [THREADS...]   (default: 1 and all cores)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archiver/codec.h"

namespace {

using tessaly::archiver::Method;

struct Result {
  double seconds = 0;
  std::uint64_t packed = 0;
  std::uint64_t hash = 1469598103934665603ull;  // FNV-1a of the stream
  bool ok = false;
};

Result Run(const char* path, unsigned threads) {
  Result r;
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return r;
  const tessaly::archiver::ReadFn read = [fd](std::uint8_t* buf, std::size_t capacity) {
    return static_cast<std::ptrdiff_t>(::read(fd, buf, capacity));
  };
  const tessaly::archiver::WriteFn write = [&r](const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) r.hash = (r.hash ^ p[i]) * 1099511628211ull;
    return true;
  };
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t original = 0;
  r.ok = tessaly::archiver::CompressInPieces(Method::kLh7, read, write, threads, &original, &r.packed).ok();
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(fd);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [THREADS...]\n", argv[0]);
    return 2;
  }
  std::vector<unsigned> counts;
  for (int i = 2; i < argc; ++i) counts.push_back(static_cast<unsigned>(std::atoi(argv[i])));
  if (counts.empty()) counts = {1, 0};
  Result first;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const Result r = Run(argv[1], counts[i]);
    if (i == 0) first = r;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("threads %u: %.2f s, %llu bytes, peak %ld KB so far, %s, %.2fx the first\n", counts[i], r.seconds,
                static_cast<unsigned long long>(r.packed), usage.ru_maxrss, !r.ok ? "FAILED"
                : r.hash == first.hash ? "same stream" : "DIFFERENT stream", first.seconds / r.seconds);
  }
  return 0;
}
