// Times PUT and GET of one file (200 MiB unless given in MiB as the first argument) through
// Inet against the curl tool moving the same file to the same pyftpdlib server, alternating
// the two, and prints the median of each and their ratio (ours / curl; below 1.10 is the aim).
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "ftp/ftp_runner.h"
#include "ftp/inet.h"
#include "ftp_server.h"
#include "temp_dir.h"

namespace {

using namespace tessaly;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 7;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs one command to its end; exits on failure (a benchmark of a failure means nothing).
double TimeOurs(ftp::Inet& inet, const std::string& command) {
  const auto start = Clock::now();
  inet.Execute("", command);
  while (inet.StillExecuting()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double took = Seconds(start);
  if (!inet.LastCommandSucceeded()) {
    std::fprintf(stderr, "%s failed: %s\n", command.c_str(), inet.LastError().c_str());
    std::exit(1);
  }
  return took;
}

double TimeCurl(const std::string& arguments) {
  const auto start = Clock::now();
  const int status = std::system(("curl -sS " + arguments).c_str());
  const double took = Seconds(start);
  if (status != 0) {
    std::fprintf(stderr, "curl %s failed\n", arguments.c_str());
    std::exit(1);
  }
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  ftp::GlobalInit();
  const long mib = argc > 1 ? std::atol(argv[1]) : 200;
  testing::TempDir local;
  std::string error;
  auto server = testing::FtpServer::StartPlain({}, &error);
  if (!server) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const std::string file = local / "big.lzh";
  testing::WritePatternFile(file, mib * 1024 * 1024);
  // The curl tool reads the login from a private netrc, so no password shows in a process list.
  const std::string netrc = local / "netrc";
  std::ofstream(netrc) << "machine 127.0.0.1 login " << server->options().user << " password "
                       << server->options().password << "\n";
  const std::string url = "ftp://" + server->hostPort() + "/";
  const std::string login = "--netrc-file " + netrc + " ";

  ftp::Inet inet{*tessaly::platform::Env::Default()};
  ftp::SetUpConnection(inet, server->hostPort(), server->options().user,
                       server->options().password);
  TimeOurs(inet, "CD ");  // log in once; the run's connection is reused from here on
  std::vector<double> ourPut, curlPut, ourGet, curlGet;
  for (int round = 0; round < kRounds; ++round) {
    ourPut.push_back(TimeOurs(inet, "PUT " + file + " ours.lzh"));
    curlPut.push_back(TimeCurl(login + "-T " + file + " " + url + "theirs.lzh"));
    ourGet.push_back(TimeOurs(inet, "GET ours.lzh " + local / "ours-back.lzh"));
    curlGet.push_back(TimeCurl(login + "-o " + local / "theirs-back.lzh" + " " + url + "theirs.lzh"));
  }
  std::printf("%ld MiB on loopback, median of %d rounds (pyftpdlib server)\n", mib, kRounds);
  std::printf("upload:   ours %.3f s  curl %.3f s  ratio %.3f\n", Median(ourPut), Median(curlPut),
              Median(ourPut) / Median(curlPut));
  std::printf("download: ours %.3f s  curl %.3f s  ratio %.3f\n", Median(ourGet), Median(curlGet),
              Median(ourGet) / Median(curlGet));
  return 0;
}
