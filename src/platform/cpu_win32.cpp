/*
 * Counts the processors set in the process's affinity mask; a mask of 0b1011 gives 3.
 */
#include "platform/cpu.h"

#include <windows.h>

#include <bit>
#include <thread>

namespace tessaly::platform {

unsigned UsableCores() {
  DWORD_PTR process = 0, system = 0;
  // The mask is zero when the process spans several processor groups.
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0)
    return unsigned(std::popcount(static_cast<unsigned long long>(process)));
  const unsigned all = std::thread::hardware_concurrency();
  return all > 0 ? all : 1;
}

}  // namespace tessaly::platform
