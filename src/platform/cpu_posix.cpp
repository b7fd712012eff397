#include "platform/cpu.h"

#include <sched.h>

#include <cerrno>
#include <thread>

namespace tessaly::platform {
namespace {

unsigned AllCores() {
  const unsigned all = std::thread::hardware_concurrency();
  return all > 0 ? all : 1;
}

}  // namespace

unsigned UsableCores() {
#ifdef __linux__
  // A machine with more processors than a set of the asked size holds answers EINVAL: ask
  // again with a larger one.
  for (int size = 1024; size <= (1 << 20); size *= 4) {
    cpu_set_t* set = CPU_ALLOC(size);
    if (!set) break;
    const std::size_t bytes = CPU_ALLOC_SIZE(size);
    const int rc = ::sched_getaffinity(0, bytes, set);
    const int count = rc == 0 ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (rc == 0) return count > 0 ? unsigned(count) : 1;
    if (errno != EINVAL) break;
  }
#endif
  return AllCores();
}

}  // namespace tessaly::platform
