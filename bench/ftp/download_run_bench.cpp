// The user's wait for a whole download run (the click's Yes to "Comp": fetch, test, flush and
// replace the archive, the marker, the unpacking) against what the same work costs with the
// tools: `curl -o` of the archive, `sync` of that file, `lhasa x` into a fresh folder; all on
// one pyftpdlib server on 127.0.0.1. Two archives: one member of 256 MiB (about 200 MiB
// packed) and about 40,000 small files (about 500 MB packed). Each round times ours and the
// peer's, every timing starting from a clean disk cache (`sync` first, not timed) and a fresh
// target folder; best of three. Also shown: the peer with `sync` of every unpacked file too.
// Run: build/bench/ftp/download_run_bench [work folder, default /var/tmp/tessaly-run-bench] [rounds] [single|many]
//      taskset -c 0,1 build/bench/ftp/download_run_bench
// The fixtures are built once into the work folder (a few minutes) and kept for later runs.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ftp/inet.h"
#include "ftp_server.h"
#include "lzh/lzh_bridge.h"
#include "run_harness.h"
#include "scripted_ui.h"

namespace {

using namespace tessaly;
namespace fs = std::filesystem;

// Packs the files below `folder` into `archive` with our archiver, unless it is there already.
void BuildArchive(const std::string& folder, const std::string& archive) {
  if (bench::Exists(archive)) return;
  std::vector<std::string> files;
  for (auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  testing::ScriptedUi ui;
  const std::string building = archive + ".new";
  if (Status built = lzh::CompressFileList(*platform::Env::Default(), ui, 1, files, building); !built.ok()) {
    std::fprintf(stderr, "cannot build %s: %s\n", archive.c_str(), built.reason().c_str());
    std::exit(1);
  }
  fs::rename(building, archive);
}

void MakeFixtures(const std::string& work) {
  std::mt19937_64 random(7);
  const std::string single = work + "/src/single";
  if (!bench::Exists(work + "/server/single/alll.lzh")) {
    fs::create_directories(single);
    bench::WriteSixBitFile(single + "/big.dat", 256ull << 20, random);
    fs::create_directories(work + "/server/single");
    BuildArchive(single, work + "/server/single/alll.lzh");
  }
  const std::string many = work + "/src/many";
  if (!bench::Exists(work + "/server/many/alll.lzh")) {
    // 40,000 files of 1 to 31 KiB, 500 to a folder: about 640 MB, about 480 MB packed.
    std::uniform_int_distribution<std::uint64_t> size(1024, 31 * 1024);
    for (int i = 0; i < 40000; ++i) {
      const std::string dir = many + "/d" + std::to_string(i / 500);
      if (i % 500 == 0) fs::create_directories(dir);
      bench::WriteSixBitFile(dir + "/f" + std::to_string(i) + ".txt", size(random), random);
    }
    fs::create_directories(work + "/server/many");
    BuildArchive(many, work + "/server/many/alll.lzh");
  }
}

struct Best {
  double ours = 1e9, peer = 1e9, peerAllSynced = 1e9;
};

}  // namespace

int main(int argc, char** argv) {
  ftp::GlobalInit();
  const std::string work = argc > 1 ? argv[1] : "/var/tmp/tessaly-run-bench";
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string only = argc > 3 ? argv[3] : "";  // "single" or "many": that set alone
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  MakeFixtures(work);

  testing::FtpServerOptions options;
  options.root = work + "/server";
  const std::string netrc = work + "/netrc";
  auto server = bench::StartServer(options, netrc);

  for (const std::string set : {"single", "many"}) {
    if (!only.empty() && set != only) continue;
    const std::string ours = work + "/ours-" + set, peer = work + "/peer-" + set;
    fs::create_directories(ours);
    fs::create_directories(peer);
    bench::Program program(ours, server->hostPort(), options.user, options.password, "/" + set,
                           ours + "/alll.lzh");
    const std::string url = "ftp://" + server->hostPort() + "/" + set + "/alll.lzh";
    const auto size = fs::file_size(work + "/server/" + set + "/alll.lzh");
    std::printf("%s: archive of %.1f MB\n", set.c_str(), double(size) / 1e6);
    Best best;
    for (int round = 0; round < rounds; ++round) {
      fs::remove_all(ours + "/alll");
      bench::SettleDisk();
      const double ourTime = program.Run(false);

      fs::remove_all(peer + "/alll");
      fs::create_directories(peer + "/alll");
      bench::SettleDisk();
      const double fetched = bench::TimeShell("curl -sS --netrc-file " + netrc + " -o " + peer + "/alll.lzh " + url);
      const double flushed = bench::TimeShell("sync " + peer + "/alll.lzh");
      const double unpacked = bench::TimeShell("cd " + peer + "/alll && lhasa xfq ../alll.lzh");
      const double allSynced = bench::TimeShell("find " + peer + "/alll -type f -exec sync {} +");
      const double peerTime = fetched + flushed + unpacked;
      std::printf("  peer: curl %.3f, sync %.3f, lhasa x %.3f (sync of the unpacked files %.3f)\n", fetched, flushed,
                  unpacked, allSynced);
      std::printf("  round %d: ours %.3f s  peer %.3f s  ratio %.3f\n", round + 1, ourTime, peerTime,
                  ourTime / peerTime);
      best.ours = std::min(best.ours, ourTime);
      best.peer = std::min(best.peer, peerTime);
      best.peerAllSynced = std::min(best.peerAllSynced, peerTime + allSynced);
    }
    std::printf("%s, best of %d: ours %.3f s  curl+sync+lhasa x %.3f s  ratio %.3f  "
                "(with every unpacked file synced too: %.3f s, ratio %.3f)\n",
                set.c_str(), rounds, best.ours, best.peer, best.ours / best.peer, best.peerAllSynced,
                best.ours / best.peerAllSynced);
  }
  return 0;
}
