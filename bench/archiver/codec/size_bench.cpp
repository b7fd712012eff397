// The packed size of every file under each folder given, coded as the archive codes a member
// (-lh7-, in pieces, a member kept stored when packing does not make it smaller), and the time
// it took; the files are shared out over THREADS threads. For comparing encoder changes by size
// quickly; the corpora benchmark compares against a peer.
// Usage: archiver_size_bench THREADS FOLDER...
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "archiver/codec.h"

namespace {

namespace fs = std::filesystem;
using tessaly::archiver::CompressInPieces;
using tessaly::archiver::Method;

std::uint64_t PackedSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), {});
  std::size_t at = 0;
  const tessaly::archiver::ReadFn read = [&](std::uint8_t* buf, std::size_t capacity) {
    const std::size_t n = std::min(capacity, data.size() - at);
    std::memcpy(buf, data.data() + at, n);
    at += n;
    return static_cast<std::ptrdiff_t>(n);
  };
  const tessaly::archiver::WriteFn write = [](const std::uint8_t*, std::size_t) { return true; };
  std::uint64_t original = 0, packed = 0;
  if (!CompressInPieces(Method::kLh7, read, write, 1, &original, &packed).ok()) {
    std::fprintf(stderr, "cannot pack %s\n", path.c_str());
    std::exit(1);
  }
  return std::min(packed, original);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s THREADS FOLDER...\n", argv[0]);
    return 2;
  }
  const unsigned threads = static_cast<unsigned>(std::max(1, std::atoi(argv[1])));
  std::uint64_t allOriginal = 0, allPacked = 0;
  for (int a = 2; a < argc; ++a) {
    std::vector<std::string> paths;
    std::vector<std::uint64_t> sizes;
    for (const auto& e : fs::recursive_directory_iterator(argv[a]))
      if (e.is_regular_file() && !e.is_symlink()) paths.push_back(e.path().string()), sizes.push_back(e.file_size());
    // Longest first, so that the run does not end with one long file coding alone.
    std::vector<std::size_t> order(paths.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return sizes[x] > sizes[y]; });
    std::vector<std::uint64_t> packed(paths.size());
    std::atomic<std::size_t> next{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
      pool.emplace_back([&] {
        for (std::size_t k; (k = next++) < order.size();) packed[order[k]] = PackedSize(paths[order[k]]);
      });
    for (auto& t : pool) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::uint64_t original = 0, total = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) original += sizes[i], total += packed[i];
    allOriginal += original;
    allPacked += total;
    std::printf("%-40s %6zu files %12llu -> %12llu  %.4f  %.1f s\n", argv[a], paths.size(),
                static_cast<unsigned long long>(original), static_cast<unsigned long long>(total),
                double(total) / double(original), seconds);
  }
  std::printf("%-40s %19llu -> %12llu  %.4f\n", "all", static_cast<unsigned long long>(allOriginal),
              static_cast<unsigned long long>(allPacked), double(allPacked) / double(allOriginal));
}
