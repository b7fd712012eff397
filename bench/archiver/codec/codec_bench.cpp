// Codec benchmark against peers measured in the same run: compressed size against jlha's
// -lh7- and gzip -9, compression speed against gzip -6 (one process, one core), decoding speed
// against bsdtar -xO over the same members.
// Usage: archiver_codec_bench SET...   where a SET is one file, or @LIST (a file naming one file a
// line: many small files, each packed as its own member).
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec_test_util.h"

namespace {

using tessaly::archiver::Method;
using tessaly::archiver::test::Bytes;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Measures the codec on each set named on the command line and prints its size and speed as ratios
// to the peer tools. The files of a set are held in memory; the peers are run once per set as
// shell commands, and their figures then serve both methods. Our coder runs in this process and is
// timed over the whole set, and its output is also wrapped as an archive so that bsdtar decodes
// the very same streams. Files passed between the steps lie in one temporary folder, reused from
// set to set.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

Bytes Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives empty data, not an error.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
void Save(const std::string& path, const Bytes& b) {
  // The stream is a temporary, so the file is flushed and closed when this statement ends and a
  // command started next sees all of it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Wall time of a shell command (the best of `runs`).
double TimeCommand(const std::string& command, int runs = 1) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    // A failing command is only reported; its time still counts towards the best.
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
    best = std::min(best, Seconds(t));
  }
  return best;
}

// `paths` and `data` run in parallel, one entry per file; `bytes` is the sum of the sizes in
// `data`.
struct Set {
  std::string name;
  std::vector<std::string> paths;
  std::vector<Bytes> data;
  std::size_t bytes = 0;
};

Set LoadSet(const std::string& arg) {
  Set set;
  set.name = arg;
  if (arg[0] == '@') {
    std::ifstream list(arg.substr(1));
    for (std::string line; std::getline(list, line);)
      if (!line.empty()) set.paths.push_back(line);
  } else {
    set.paths.push_back(arg);
  }
  for (const auto& p : set.paths) {
    set.data.push_back(Load(p));
    set.bytes += set.data.back().size();
  }
  return set;
}

struct Peers {
  double gzip6Seconds = 0;
  std::uintmax_t gzip6 = 0, gzip9 = 0, jlha = 0;
};

Peers MeasurePeers(const Set& set, const std::string& work) {
  Peers peers;
  std::string files;
  for (const auto& p : set.paths) files += " '" + p + "'";
  // Each run overwrites g6, so the size read next is that of the last run. gzip writes one stream
  // per file, headers included.
  peers.gzip6Seconds = TimeCommand("gzip -6 -c" + files + " > " + work + "/g6", 2);
  peers.gzip6 = fs::file_size(work + "/g6");
  TimeCommand("gzip -9 -c" + files + " > " + work + "/g9");
  peers.gzip9 = fs::file_size(work + "/g9");
  // jlha gets plain member names: copies in a folder of their own.
  fs::remove_all(work + "/j");
  // Starts empty for each set: copies left by an earlier one would be packed too, and copy_file
  // refuses to overwrite.
  fs::create_directory(work + "/j");
  for (std::size_t i = 0; i < set.paths.size(); ++i) fs::copy_file(set.paths[i], work + "/j/m" + std::to_string(i));
  // The archive is written outside the folder being packed, so it does not take itself in.
  TimeCommand("cd " + work + "/j && jlha a2o7q ../j.lzh . > /dev/null");
  // Sums the packed data alone, without member headers, as `size` does for ours in BenchMethod.
  for (const auto& m : tessaly::archiver::test::Members(Load(work + "/j.lzh"))) peers.jlha += m.packed.size();
  // The `a` command adds to an existing archive, so the next set needs this one gone.
  fs::remove(work + "/j.lzh");
  return peers;
}

void BenchMethod(Method method, const Set& set, const Peers& peers, const std::string& work) {
  std::vector<Bytes> packed(set.data.size());
  auto t = Clock::now();
  for (std::size_t i = 0; i < set.data.size(); ++i) packed[i] = tessaly::archiver::test::CompressBytes(method, set.data[i]);
  const double compressSeconds = Seconds(t);
  double decodeSeconds = 1e30;
  for (int run = 0; run < 3; ++run) {
    t = Clock::now();
    for (std::size_t i = 0; i < set.data.size(); ++i) {
      Bytes back;
      tessaly::Status s = tessaly::archiver::test::DecompressBytes(method, packed[i], set.data[i].size(), &back, 1 << 16);
      // The comparison lies inside the timed loop, so its cost is part of the decoding time.
      if (!s.ok() || back != set.data[i]) std::fprintf(stderr, "round trip FAILED: %s\n", s.reason().c_str());
    }
    decodeSeconds = std::min(decodeSeconds, Seconds(t));
  }
  Bytes archive;
  std::size_t size = 0;
  for (std::size_t i = 0; i < set.data.size(); ++i) {
    Bytes m = tessaly::archiver::test::Level2Member(method, "m" + std::to_string(i), set.data[i], packed[i]);
    archive.insert(archive.end(), m.begin(), m.end());
    size += packed[i].size();
  }
  // A zero byte where the next header would begin marks the end of an LZH archive.
  archive.push_back(0);
  Save(work + "/ours.lzh", archive);
  const double bsdtar = TimeCommand("bsdtar -xOf " + work + "/ours.lzh > /dev/null", 3);
  const double mb = static_cast<double>(set.bytes) / 1e6;
  // Size ratios are ours over the peer's, so lower is better: 300 bytes against 400 prints 0.7500.
  std::printf("  %s size %zu (%.2f%%)  vs jlha -lh7- %.4f  vs gzip -9 %.4f  vs gzip -6 %.4f\n",
              tessaly::archiver::test::MethodId(method), size, 100.0 * size / set.bytes, double(size) / peers.jlha,
              double(size) / peers.gzip9, double(size) / peers.gzip6);
  // Speed ratios are the peer's time over ours, so higher is better: gzip at 2 s against our 1 s
  // prints 2.00.
  std::printf("        compress %.1f MB/s, gzip -6 %.1f MB/s: speed ratio %.2f\n", mb / compressSeconds,
              mb / peers.gzip6Seconds, peers.gzip6Seconds / compressSeconds);
  std::printf("        decode %.1f MB/s, bsdtar -xO %.1f MB/s: speed ratio %.2f\n", mb / decodeSeconds, mb / bsdtar,
              bsdtar / decodeSeconds);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE|@LIST...\n", argv[0]);
    return 2;
  }
  // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
  // literal.
  char work[] = "/tmp/archiver_codec_bench.XXXXXX";
  if (!mkdtemp(work)) return 1;
  for (int i = 1; i < argc; ++i) {
    Set set = LoadSet(argv[i]);
    std::printf("\n%s: %zu file(s), %.1f MB\n", set.name.c_str(), set.paths.size(), set.bytes / 1e6);
    Peers peers = MeasurePeers(set, work);
    for (Method method : {Method::kLh5, Method::kLh7}) BenchMethod(method, set, peers, work);
    std::printf("  jlha -lh7- %ju, gzip -9 %ju, gzip -6 %ju bytes\n", peers.jlha, peers.gzip9, peers.gzip6);
  }
  fs::remove_all(work);
  return 0;
}
