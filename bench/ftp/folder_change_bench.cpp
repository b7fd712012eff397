// Times transfers of a small file after a folder change: each run opens a new control
// connection to the same pyftpdlib server, sends "CD /htdocs" and then PUT, GET, PUT, GET in
// that folder, and prints each one's time; at the end the median and the worst, and how many
// took more than half a second (a transfer that waited for libcurl's one-second poll). Ten runs
// unless given. The wait shows most on a busy or one-core machine; `taskset -c 0` runs the
// benchmark and its server on one core.
// Run: build/bench/ftp/folder_change_bench [runs]   or   taskset -c 0 build/bench/ftp/folder_change_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_timing.h"
#include "ftp/ftp_runner.h"
#include "ftp/inet.h"
#include "ftp_server.h"
#include "platform/env.h"
#include "temp_dir.h"

namespace {

using namespace tessaly;
using bench::Median;
using bench::TimeOurs;

}  // namespace

int main(int argc, char** argv) {
  ftp::GlobalInit();
  const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
  testing::TempDir local;
  testing::FtpServerOptions options;
  options.root = local / "server";
  testing::WriteFile(options.root + "/htdocs/keep", "");
  std::string error;
  auto server = testing::FtpServer::StartPlain(options, &error);
  if (!server) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const std::string file = local / "a.lzh";
  testing::WriteFile(file, std::string(4096, 'x'));
  // Each run: a new connection, "CD /htdocs", then uploads and downloads in that folder. The
  // first is the transfer right after the folder change; each later one follows a request
  // that ended in the same folder.
  const std::vector<std::string> transfers = {"PUT " + file + " a.lzh", "GET a.lzh " + local / "back.lzh",
                                              "PUT " + file + " a.lzh", "GET a.lzh " + local / "back.lzh"};
  std::vector<double> first, all;
  int stalls = 0;
  for (int run = 0; run < runs; ++run) {
    ftp::Inet inet{*platform::Env::Default()};
    ftp::SetUpConnection(inet, server->hostPort(), options.user, options.password);
    TimeOurs(inet, "CD /htdocs");
    std::printf("run %2d:", run + 1);
    for (const auto& command : transfers) {
      const double took = TimeOurs(inet, command);
      if (first.size() == static_cast<size_t>(run)) first.push_back(took);
      all.push_back(took);
      stalls += took > 0.5;
      std::printf(" %s %.3f", command.substr(0, 3).c_str(), took);
    }
    std::printf(" s\n");
  }
  std::printf("first transfer after CD: median %.3f s, worst %.3f s; all %zu transfers: median %.3f s, "
              "worst %.3f s; %d took more than 0.5 s\n",
              Median(first), *std::max_element(first.begin(), first.end()), all.size(), Median(all),
              *std::max_element(all.begin(), all.end()), stalls);
  return 0;
}
