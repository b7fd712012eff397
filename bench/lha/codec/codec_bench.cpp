// Codec benchmark against peers measured in the same run: compressed size against jlha's
// -lh7- and gzip -9, compression speed against gzip -6 (one core each), decoding speed
// against bsdtar -xO on the same member. Usage: lha_codec_bench FILE...
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "codec_test_util.h"

namespace {

using tessaly::lha::Method;
using tessaly::lha::test::Bytes;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Reads the whole file into memory; a path that cannot be opened gives empty Bytes, not an error.
Bytes Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Wall time of a shell command (the best of `runs`).
double TimeCommand(const std::string& command, int runs = 1) {
  // Starts above any real run time, so the first run always replaces it. A failing command is
  // reported but its time still counts.
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
    best = std::min(best, Seconds(t));
  }
  return best;
}

std::uintmax_t FileSize(const std::string& path) { return std::filesystem::file_size(path); }

struct Ours {
  std::size_t packed = 0;
  double compressSeconds = 0, decodeSeconds = 1e30;
};

// Compression is timed once, decoding three times with the best kept. The packed bytes go out
// through packedOut because Bench also wraps them in an archive for bsdtar.
Ours Measure(Method method, const Bytes& data, Bytes* packedOut) {
  Ours r;
  auto t = Clock::now();
  *packedOut = tessaly::lha::test::CompressBytes(method, data);
  r.compressSeconds = Seconds(t);
  r.packed = packedOut->size();
  for (int i = 0; i < 3; ++i) {
    // A new buffer for each pass, made before the clock starts, so bytes from an earlier pass
    // cannot satisfy the comparison below.
    Bytes back;
    t = Clock::now();
    tessaly::Status s = tessaly::lha::test::DecompressBytes(method, *packedOut, data.size(), &back, 1 << 16);
    r.decodeSeconds = std::min(r.decodeSeconds, Seconds(t));
    // Compared after the time is taken. A mismatch is only printed; the figures are still
    // returned.
    if (!s.ok() || back != data) std::fprintf(stderr, "round trip FAILED: %s\n", s.reason().c_str());
  }
  return r;
}

void Bench(const std::string& path, const std::string& work) {
  const Bytes data = Load(path);
  const double mb = static_cast<double>(data.size()) / 1e6;
  std::printf("\n%s: %.1f MB\n", path.c_str(), mb);

  const std::string q = "'" + path + "'";
  double gzip6 = TimeCommand("gzip -6 -c " + q + " > " + work + "/g6", 2);
  std::uintmax_t gzip6Size = FileSize(work + "/g6");
  TimeCommand("gzip -9 -c " + q + " > " + work + "/g9");
  std::uintmax_t gzip9Size = FileSize(work + "/g9");
  // The work folder serves every FILE in turn, so the previous file's archive must go before jlha
  // adds to it. On the first file there is nothing to remove, which is no error.
  std::filesystem::remove(work + "/j.lzh");
  std::filesystem::copy_file(path, work + "/member", std::filesystem::copy_options::overwrite_existing);
  TimeCommand("cd " + work + " && jlha a2o7q j.lzh member > /dev/null");
  tessaly::lha::test::Member jlha;
  // Without a readable member the jlha ratio prints as 0 and the closing jlha line is left out.
  bool haveJlha = tessaly::lha::test::FirstMember(Load(work + "/j.lzh"), &jlha);

  for (Method method : {Method::kLh5, Method::kLh7}) {
    Bytes packed;
    Ours ours = Measure(method, data, &packed);
    Bytes archive = tessaly::lha::test::Level2Archive(method, "member", data, packed);
    // The temporary stream closes at the end of this statement, so the archive is complete on disk
    // before bsdtar opens it.
    std::ofstream(work + "/ours.lzh", std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.data()), std::streamsize(archive.size()));
    // This time includes starting the shell and bsdtar, while Measure times calls inside this
    // process.
    double bsdtar = TimeCommand("bsdtar -xOf " + work + "/ours.lzh > /dev/null", 3);
    // Size ratios are ours / theirs, so below 1 means ours is smaller: 50 bytes against 40 gives
    // 1.25. The -lh5- row too is set against jlha's one archive.
    std::printf("  %s size %zu (%.2f%%)  vs jlha -lh7- %.4f%s  vs gzip -9 %.4f  vs gzip -6 %.4f\n",
                tessaly::lha::test::MethodId(method), ours.packed, 100.0 * ours.packed / data.size(),
                haveJlha ? double(ours.packed) / jlha.packed.size() : 0.0,
                haveJlha && jlha.method != "-lh7-" ? " (jlha stored it)" : "", double(ours.packed) / gzip9Size,
                double(ours.packed) / gzip6Size);
    // Speed ratios are their time / ours, so above 1 means ours is faster: gzip 2 s, ours 4 s
    // gives 0.50.
    std::printf("        compress %.1f MB/s, gzip -6 %.1f MB/s: speed ratio %.2f\n", mb / ours.compressSeconds,
                mb / gzip6, gzip6 / ours.compressSeconds);
    std::printf("        decode %.1f MB/s, bsdtar -xO %.1f MB/s: speed ratio %.2f\n", mb / ours.decodeSeconds,
                mb / bsdtar, bsdtar / ours.decodeSeconds);
  }
  if (haveJlha) std::printf("  jlha %s size %zu, gzip -9 %ju, gzip -6 %ju\n", jlha.method.c_str(), jlha.packed.size(), gzip9Size, gzip6Size);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
    return 2;
  }
  // A writable array, as mkdtemp replaces the X's in place with the name it created.
  char work[] = "/tmp/lha_codec_bench.XXXXXX";
  if (!mkdtemp(work)) return 1;
  for (int i = 1; i < argc; ++i) Bench(argv[i], work);
  std::filesystem::remove_all(work);
  return 0;
}
