// Times PUT and GET of one file (200 MiB unless given in MiB as the first argument) through
// Inet against the curl tool moving the same file to the same pyftpdlib server, alternating
// the two, and prints the median of each and their ratio (ours / curl; below 1.10 is the aim).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "platform/env.h"
#include "ftp/ftp_runner.h"
#include "ftp/inet.h"
#include "ftp_server.h"
#include "temp_dir.h"

namespace {

using namespace tessaly;
using bench::TimeOurs;

constexpr int kRounds = 7;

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
  bench::CompareWithCurl(inet, file, local.path(), url, login, kRounds,
                         std::to_string(mib) + " MiB on loopback (pyftpdlib server)");
  return 0;
}
