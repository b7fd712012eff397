#pragma once
// How many processors this process may use, for sizing pools of worker threads.

namespace tessaly::platform {

// The number of processors the calling thread may run on: the processors of its affinity mask
// (what `taskset` or a container's CPU set allows), not all the machine has. At least 1. Where
// the mask cannot be read, std::thread::hardware_concurrency() (still at least 1).
// (Windows: the processors of the process's affinity mask, within its processor group.)
unsigned UsableCores();

}  // namespace tessaly::platform
