/*
 * Hands out item indexes from one shared atomic counter to the calling thread and its helpers, so
 * a slow item holds up only the thread that took it. The first exception is kept under a mutex and
 * rethrown after the joins, because the helpers use this call's locals by reference.
 */
#include "scan/worker_threads.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tessaly::scan {

void RunOnThreads(std::size_t items, unsigned threads,
                  const std::function<void(std::size_t item, unsigned worker)>& work) {
  if (threads <= 1 || items <= 1) {
    for (std::size_t item = 0; item < items; ++item) work(item, 0);
    return;
  }
  // Five items with eight threads start four helpers beside the caller, so no more threads run
  // than there are items.
  if (threads > items) threads = unsigned(items);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr firstError;
  std::mutex errorMutex;
  auto run = [&](unsigned worker) {
    try {
      for (std::size_t item; !failed.load(std::memory_order_relaxed) && (item = next.fetch_add(1)) < items;)
        work(item, worker);
    } catch (...) {
      std::lock_guard<std::mutex> lock(errorMutex);
      if (!firstError) firstError = std::current_exception();
      failed = true;
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  for (unsigned worker = 1; worker < threads; ++worker) {
    try {
      helpers.emplace_back(run, worker);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the running ones share the rest
    }
  }
  run(0);
  for (std::thread& helper : helpers) helper.join();
  if (firstError) std::rethrow_exception(firstError);
}

}  // namespace tessaly::scan
