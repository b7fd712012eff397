// The user's wait for a whole upload run (the click to "Comp": scan, list file, packing, flush,
// transfer to a name of its own, size check, rename), on one pyftpdlib server on 127.0.0.1,
// with the time of each step. Two sets:
//   tree  50,000 files of 2 to 6 KiB in 5,000 folders, 1 in 100 newer than the marker; beside
//         it the tools doing the same: `find -newer | tar | zstd -T0 | curl -T -`, and the
//         ratio ours / theirs.
//   big   64 files of 16 MiB (about 800 MB packed): how the run's time splits between packing
//         (the archive is sent meanwhile once it has grown past a few MiB) and what is left to
//         send after it; RATE (bytes a second, 0: none) throttles the server to show a slow link.
// Every timing starts from a clean disk cache (`sync` first, not timed), the tree read once
// before the first; best of ROUNDS.
// Run: build/bench/ftp/upload_run_bench tree|big [work folder, default /var/tmp/tessaly-run-bench] [rounds] [rate]
//      taskset -c 0,1 build/bench/ftp/upload_run_bench tree
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ftp/inet.h"
#include "ftp_server.h"
#include "run_harness.h"
#include "temp_dir.h"

namespace {

using namespace tessaly;
namespace fs = std::filesystem;

const std::int64_t kMarkerTime = std::int64_t(std::time(nullptr)) - 100000;

// The tree below `root`, made once; every `newerEvery`-th file dated after the marker.
void MakeTree(const std::string& root, int folders, int perFolder, std::uint64_t minSize, std::uint64_t maxSize,
              int newerEvery) {
  const bool fresh = !bench::Exists(root);
  std::mt19937_64 random(11);
  std::uniform_int_distribution<std::uint64_t> size(minSize, maxSize);
  int count = 0;
  for (int d = 0; d < folders; ++d) {
    const std::string dir = root + "/p" + std::to_string(d / 100) + "/m" + std::to_string(d % 100);
    if (fresh) fs::create_directories(dir);
    for (int f = 0; f < perFolder; ++f, ++count) {
      const std::string path = dir + "/doc" + std::to_string(f) + ".txt";
      if (fresh) bench::WriteSixBitFile(path, size(random), random);
      const bool newer = newerEvery > 0 && count % newerEvery == 0;
      testing::SetModifiedTime(path, kMarkerTime + (newer ? 1000 : -1000));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  ftp::GlobalInit();
  const std::string set = argc > 1 ? argv[1] : "tree";
  const std::string work = argc > 2 ? argv[2] : "/var/tmp/tessaly-run-bench";
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  const long rate = argc > 4 ? std::atol(argv[4]) : 0;
  if (set != "tree" && set != "big") {
    std::fprintf(stderr, "usage: upload_run_bench tree|big [work folder] [rounds] [rate]\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string source = work + "/up-" + set;
  if (set == "tree") {
    MakeTree(source, 5000, 10, 2048, 6144, 100);
  } else {
    MakeTree(source, 1, 64, 16u << 20, 16u << 20, 1);
  }
  const std::string program = work + "/prog-" + set;
  fs::create_directories(program);
  testing::WriteFile(program + "/backuplist.txt", source + "/\r\n");
  testing::WriteFile(program + "/checkfile.txt", "\r\n");
  testing::SetModifiedTime(program + "/checkfile.txt", kMarkerTime);

  testing::TempDir serverRoot;
  testing::FtpServerOptions options;
  options.root = serverRoot.path();
  options.rateLimitBytesPerSecond = rate;
  fs::create_directories(options.root + "/up");
  const std::string netrc = work + "/netrc";
  auto server = bench::StartServer(options, netrc);
  bench::Program ours(program, server->hostPort(), options.user, options.password, "/up", program + "/alll.lzh");

  const std::string peerCommand =
      "cd " + source + " && find . -type f -newer " + program + "/checkfile.txt -print0 | tar --null -T - -cf - | "
      "zstd -q -T0 | curl -sS --netrc-file " + netrc + " -T - ftp://" + server->hostPort() + "/up/peer.tar.zst";
  // One untimed pass of the peer first: the tree's folders and files are then in the cache for
  // both, whichever runs first in a round.
  if (set == "tree") bench::TimeShell(peerCommand);
  double bestOurs = 1e9, bestPeer = 1e9;
  std::vector<double> ratios;  // of each round: ours / the peer's
  for (int round = 0; round < rounds; ++round) {
    bench::SettleDisk();
    const double ourTime = ours.Run(true);
    bestOurs = std::min(bestOurs, ourTime);
    const std::string sent = options.root + "/up/alll.lzh";
    if (!bench::Exists(sent) || fs::file_size(sent) != fs::file_size(program + "/alll.lzh")) {
      std::fprintf(stderr, "the server does not hold the archive\n");
      return 1;
    }
    if (set == "big") {
      std::printf("  round %d: ours %.3f s (archive %.1f MB)\n", round + 1, ourTime, double(fs::file_size(sent)) / 1e6);
      continue;
    }
    bench::SettleDisk();
    const double peerTime = bench::TimeShell(peerCommand);
    bestPeer = std::min(bestPeer, peerTime);
    ratios.push_back(ourTime / peerTime);
    std::printf("  round %d: ours %.3f s (%.1f MB)  find|tar|zstd -T0|curl %.3f s (%.1f MB)  ratio %.3f\n", round + 1,
                ourTime, double(fs::file_size(sent)) / 1e6, peerTime,
                double(fs::file_size(options.root + "/up/peer.tar.zst")) / 1e6, ourTime / peerTime);
  }
  if (set == "tree") {
    std::sort(ratios.begin(), ratios.end());
    std::printf("tree, 1 in 100 of 50,000 files, best of %d: ours %.3f s  peer %.3f s  ratio %.3f; rounds' ratios: "
                "median %.3f, worst %.3f\n",
                rounds, bestOurs, bestPeer, bestOurs / bestPeer, ratios[ratios.size() / 2], ratios.back());
  } else {
    std::printf("big, best of %d: ours %.3f s (rate %ld B/s)\n", rounds, bestOurs, rate);
  }
  return 0;
}
