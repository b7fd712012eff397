#pragma once
// Sharing a batch of independent items (folders to list) among a few threads.
#include <cstddef>
#include <functional>

namespace tessaly::scan {

// Runs work(item, worker) once for every item in [0, items) on up to `threads` threads, the
// calling thread among them as worker 0; each thread takes the next item nobody has taken yet,
// so items start in order but may finish in any order. `worker` (below `threads`) tells a
// thread's own buffers apart. Returns when every item is done. With threads <= 1 or a single item
// everything runs on the calling thread, in order. A thread that cannot be started leaves its
// share to the others. When work throws, no new item starts and the first exception is rethrown
// here once every thread has stopped.
void RunOnThreads(std::size_t items, unsigned threads,
                  const std::function<void(std::size_t item, unsigned worker)>& work);

}  // namespace tessaly::scan
