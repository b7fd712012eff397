// UsableCores counts the processors the affinity mask allows, not all the machine has: a
// thread pinned to some of them (as `taskset` pins a whole program) gets their number.
#include <gtest/gtest.h>
#include <sched.h>

#include <thread>
#include <vector>

#include "platform/cpu.h"

namespace tessaly::platform {
namespace {

std::vector<int> AllowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  return cpus;
}

// UsableCores() on a new thread pinned to the first `count` allowed processors.
unsigned UsableCoresPinnedTo(const std::vector<int>& cpus, std::size_t count) {
  unsigned got = 0;
  std::thread pinned([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (std::size_t i = 0; i < count; ++i) CPU_SET(cpus[i], &set);
    if (::sched_setaffinity(0, sizeof set, &set) == 0) got = UsableCores();
  });
  pinned.join();
  return got;
}

TEST(UsableCoresTest, CountsTheProcessorsOfTheAffinityMask) {
  const std::vector<int> cpus = AllowedCpus();
  ASSERT_FALSE(cpus.empty());
  EXPECT_EQ(UsableCores(), cpus.size());
  for (std::size_t count : {std::size_t(1), std::size_t(2), cpus.size()}) {
    if (count > cpus.size()) continue;
    EXPECT_EQ(UsableCoresPinnedTo(cpus, count), count) << "pinned to " << count << " processors";
  }
  if (cpus.size() < std::thread::hardware_concurrency()) {
    EXPECT_LT(UsableCores(), std::thread::hardware_concurrency()) << "the mask, not the machine";
  }
}

}  // namespace
}  // namespace tessaly::platform
