#pragma once
// Timing helpers shared by the transfer benchmarks.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ftp/inet.h"

namespace tessaly::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs one command to its end and returns its time; exits on failure (a benchmark of a failure
// means nothing).
inline double TimeOurs(ftp::Inet& inet, const std::string& command) {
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

// Runs a shell command (LC_ALL=C.UTF-8) and returns its time; exits on failure.
inline double TimeShell(const std::string& command) {
  const auto start = Clock::now();
  const int status = std::system(("LC_ALL=C.UTF-8; export LC_ALL; " + command).c_str());
  const double took = Seconds(start);
  if (status != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  return took;
}

// Runs the curl tool with `arguments` (after "curl -sS ") and returns its time; exits on failure.
inline double TimeCurl(const std::string& arguments) { return TimeShell("curl -sS " + arguments); }

// Alternates our PUT and GET of `file` (through `inet`, logged in and in the folder of `url`)
// with the curl tool's upload and download of it at `url` (curl's arguments `curlLogin` first),
// `rounds` times, and prints the median of each and the ratios (ours / curl) under `title`.
inline void CompareWithCurl(ftp::Inet& inet, const std::string& file, const std::string& backFolder,
                            const std::string& url, const std::string& curlLogin, int rounds,
                            const std::string& title) {
  std::vector<double> ourPut, curlPut, ourGet, curlGet;
  for (int round = 0; round < rounds; ++round) {
    ourPut.push_back(TimeOurs(inet, "PUT " + file + " ours.lzh"));
    curlPut.push_back(TimeCurl(curlLogin + "-T " + file + " " + url + "theirs.lzh"));
    ourGet.push_back(TimeOurs(inet, "GET ours.lzh " + backFolder + "/ours-back.lzh"));
    curlGet.push_back(TimeCurl(curlLogin + "-o " + backFolder + "/theirs-back.lzh " + url + "theirs.lzh"));
  }
  std::printf("%s, median of %d rounds\n", title.c_str(), rounds);
  std::printf("upload:   ours %.3f s  curl %.3f s  ratio %.3f\n", Median(ourPut), Median(curlPut),
              Median(ourPut) / Median(curlPut));
  std::printf("download: ours %.3f s  curl %.3f s  ratio %.3f\n", Median(ourGet), Median(curlGet),
              Median(ourGet) / Median(curlGet));
}

}  // namespace tessaly::bench
