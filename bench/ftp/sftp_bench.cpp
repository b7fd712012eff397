// Times PUT and GET of one file (200 MiB unless given in MiB as the first argument) over SFTP
// through Inet against the curl tool moving the same file over the same URL scheme to the same
// OpenSSH server (tests/support/sshd_server.h), alternating the two, and prints the median of
// each and their ratio (ours / curl). Both log in with the same key and check the same host key.
// HOME is a folder of the benchmark's own, so the real ~/.ssh is neither read nor changed.
// Run: build/bench/ftp/sftp_bench [MiB]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "ftp/ftp_runner.h"
#include "ftp/inet.h"
#include "ftp_server.h"
#include "platform/env.h"
#include "sshd_server.h"
#include "temp_dir.h"

namespace {

using namespace tessaly;
using bench::TimeOurs;

constexpr int kRounds = 5;

}  // namespace

int main(int argc, char** argv) {
  const long mib = argc > 1 ? std::atol(argv[1]) : 200;
  testing::TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);  // before any thread
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("SSH_AUTH_SOCK");
  ftp::GlobalInit();

  testing::TempDir local;
  std::string error;
  auto server = testing::SshdServer::Start({}, &error);
  if (!server) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  testing::WriteFile(home / ".ssh/known_hosts", server->KnownHostsLine() + "\n");
  std::filesystem::copy_file(server->clientKey(), home / ".ssh/id_ed25519");
  std::filesystem::copy_file(server->clientKey() + ".pub", home / ".ssh/id_ed25519.pub");
  const std::string file = local / "big.lzh";
  testing::WritePatternFile(file, mib * 1024 * 1024);

  const std::string url = "sftp://" + server->hostPort() + server->root() + "/";
  // The curl tool: the same key and the same host key (its SHA-256, unpadded base64).
  const std::string fingerprint = server->hostKeyFingerprint().substr(std::string("SHA256:").size());
  const std::string login = "-u " + server->user() + ": --key " + server->clientKey() + " --pubkey " +
                            server->clientKey() + ".pub --hostpubsha256 " + fingerprint + " ";

  ftp::Inet inet{*platform::Env::Default()};
  ftp::SetUpConnection(inet, "sftp://" + server->hostPort(), server->user(), "");
  TimeOurs(inet, "CD " + server->root());  // log in once; the run's session is reused from here on
  bench::CompareWithCurl(inet, file, local.path(), url, login, kRounds,
                         std::to_string(mib) + " MiB over SFTP on loopback (OpenSSH server)");
  return 0;
}
