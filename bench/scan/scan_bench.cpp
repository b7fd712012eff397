// Collects the updated files of one target the way the upload run does and reports what it
// cost: wall time of the collection, the number of paths, their size as text (one path and a
// newline each, as find prints them) and the peak of live heap bytes during the collection.
// Usage: tessaly_scan_bench TARGET/ MARKER OUTPUT   (OUTPUT gets the paths, one per line)
//        tessaly_scan_bench --idle                  (does nothing: the baseline for max RSS)
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/env.h"
#include "scan/change_scanner.h"

namespace {

// The collection may allocate on several threads.
std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};

void* Counted(void* p) {
  if (!p) throw std::bad_alloc();
  const std::size_t live = liveBytes.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = peakBytes.load();
  while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
  }
  return p;
}

void Uncounted(void* p) {
  if (!p) return;
  liveBytes.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

class QuietUi : public tessaly::platform::Ui {
 public:
  tessaly::platform::MsgAnswer Message(const std::string& text, tessaly::platform::MsgButtons,
                                       tessaly::platform::MsgIcon) override {
    std::fprintf(stderr, "message: %s\n", text.c_str());
    return tessaly::platform::MsgAnswer::Ok;
  }
  void DoEvents() override {}
  void Notify(const std::string&, const std::string&) override {}
};

}  // namespace

void* operator new(std::size_t n) { return Counted(std::malloc(n ? n : 1)); }
void* operator new[](std::size_t n) { return Counted(std::malloc(n ? n : 1)); }
void operator delete(void* p) noexcept { Uncounted(p); }
void operator delete[](void* p) noexcept { Uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { Uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { Uncounted(p); }

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--idle") return 0;
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s TARGET/ MARKER OUTPUT | --idle\n", argv[0]);
    return 2;
  }
  QuietUi ui;
  tessaly::scan::ChangeScanner scanner(*tessaly::platform::Env::Default(), ui, [](const std::string&) {});
  // SCAN_THREADS=n sets the scanner's worker threads (default: as the processors allow).
  if (const char* threads = std::getenv("SCAN_THREADS")) scanner.SetWorkerThreads(unsigned(std::atoi(threads)));
  scanner.currentTarget = argv[1];
  scanner.checkFilePath = argv[2];
  const std::size_t before = liveBytes.load();
  peakBytes.store(before);
  auto start = std::chrono::steady_clock::now();
  scanner.CollectUpdatedFiles();
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::size_t peak = peakBytes - before;

  std::FILE* out = std::fopen(argv[3], "w");
  if (!out) return 1;
  std::size_t paths = scanner.updatedFiles.size() - 1;  // less the spare element
  std::size_t textBytes = 0;
  for (std::size_t i = 0; i < paths; ++i) {
    const std::string& path = scanner.updatedFiles[i];
    std::fwrite(path.data(), 1, path.size(), out);
    std::fputc('\n', out);
    textBytes += path.size() + 1;
  }
  std::fclose(out);
  std::printf("collect_seconds %.6f\npaths %zu\ntext_bytes %zu\npeak_heap_bytes %zu\nskipped %zu\n",
              seconds, paths, textBytes, peak, scanner.skipped().size());
  return 0;
}
