#pragma once
// What the run benchmarks share: a program folder whose Runs is driven without windows, a view
// that notes when each step of the caption begins, the peer's shell commands timed, and the
// fixtures (files of a set entropy) they are built from.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "app/runs.h"
#include "bench_timing.h"
#include "ftp_server.h"
#include "platform/env.h"
#include "scripted_ui.h"

namespace tessaly::bench {

// A view that keeps, for each caption step ("now lzh", "now FTP Upload", ...; the progress
// share taken off), the moment it was first shown.
class TimedView : public app::RunView {
 public:
  void SetCaption(const std::string& text) override {
    static const std::regex progress("^(now .+?) (\\d+%|[\\d.]+ [KMG]?B)$");
    std::smatch match;
    const std::string step = std::regex_match(text, match, progress) ? match[1].str() : text;
    if (steps.empty() || steps.back().first != step) steps.push_back({step, Clock::now()});
  }
  void SetRunning(bool) override {}
  void Close() override {}
  std::uintptr_t WindowHandle() const override { return 1; }
  void ShowProgress(const std::string&, int) override {}

  // "step 0.123 s, step 0.456 s" from `start`: how long each step lasted until the next.
  std::string Breakdown(Clock::time_point start, Clock::time_point end) const {
    std::string text;
    for (size_t i = 0; i < steps.size(); ++i) {
      const auto from = i == 0 ? start : steps[i].second;
      const auto to = i + 1 < steps.size() ? steps[i + 1].second : end;
      char part[96];
      std::snprintf(part, sizeof part, "%s%s %.3f", i ? ", " : "", steps[i].first.c_str(),
                    std::chrono::duration<double>(to - from).count());
      text += part;
    }
    return text;
  }

  std::vector<std::pair<std::string, Clock::time_point>> steps;
};

// A program folder with its settings pointing at `server` and the archive at `lzhPath`.
struct Program {
  std::string folder;
  app::Module1 module1;

  Program(std::string programFolder, const std::string& server, const std::string& user,
          const std::string& password, const std::string& serverFolder, const std::string& lzhPath)
      : folder(std::move(programFolder)) {
    module1.appDir = folder + "/";
    module1.FtpSettings = {server, user, password, serverFolder, "alll.lzh", lzhPath};
  }

  // Runs one upload or download as a click would (the question answered Yes) and returns its
  // time, printing the steps; exits when the run showed any message but the question.
  double Run(bool upload, const std::string& backupList = "") {
    testing::ScriptedUi ui;
    TimedView view;
    app::Runs runs(*platform::Env::Default(), ui, view, module1, folder + "/checkfile.txt",
                   backupList.empty() ? folder + "/backuplist.txt" : backupList);
    const auto start = Clock::now();
    upload ? runs.Upload() : runs.Download();
    const auto end = Clock::now();
    for (size_t i = upload ? 0 : 1; i < ui.messages().size(); ++i) {
      std::fprintf(stderr, "the run failed: %s\n", ui.messages()[i].text.c_str());
      std::exit(1);
    }
    std::printf("  ours: %s\n", view.Breakdown(start, end).c_str());
    return std::chrono::duration<double>(end - start).count();
  }
};

// A pyftpdlib server with `options`, and a private netrc at `netrc` that logs the curl tool in
// (so no password shows in a process list); exits when the server does not start.
inline std::unique_ptr<testing::FtpServer> StartServer(const testing::FtpServerOptions& options,
                                                       const std::string& netrc) {
  std::string error;
  auto server = testing::FtpServer::StartPlain(options, &error);
  if (!server) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
  std::ofstream(netrc) << "machine 127.0.0.1 login " << options.user << " password " << options.password << "\n";
  std::filesystem::permissions(netrc, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  return server;
}

// Writes everything dirty to the disk, so that the next timing starts from a clean cache.
inline void SettleDisk() { std::system("sync"); }

// `size` bytes drawn from 64 letters: 6 bits a byte, so they pack to about three quarters.
inline void WriteSixBitFile(const std::string& path, std::uint64_t size, std::mt19937_64& random) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 16, '\0');
  while (size > 0) {
    const size_t n = size < block.size() ? size_t(size) : block.size();
    for (size_t i = 0; i < n; i += 8) {
      std::uint64_t bits = random();
      for (size_t j = i; j < i + 8 && j < n; ++j, bits >>= 6) block[j] = kLetters[bits & 63];
    }
    out.write(block.data(), std::streamsize(n));
    size -= n;
  }
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace tessaly::bench
