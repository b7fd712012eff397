#pragma once
// The writer side of a file sent while it is written, for the transfer tests of both platforms:
// uneven chunks of pseudo-random bytes appended through a publishing replacement, as the
// archiver writes an archive that the upload reads meanwhile.
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "platform/growing_file.h"

namespace tessaly::testing {

// How the writer (or the command reading it) ends, one row each.
enum class WriterEnd { Finish, Fail, Cancel };
struct WriterEndRow {
  const char* name;
  WriterEnd end;
};
inline constexpr WriterEndRow kWriterEnds[] = {{"the writer finishes", WriterEnd::Finish},
                                               {"the writer fails midway", WriterEnd::Fail},
                                               {"the command is cancelled while it waits", WriterEnd::Cancel}};

// Appends `chunks` chunks of 1 to 300,000 pseudo-random bytes to `file` (some shorter than a
// published step, most longer), pausing `pause` after chunk `pauseAfter`. Returns what it
// appended; *ok turns false, and it stops, at the first append that fails.
inline std::string AppendUnevenChunks(platform::Replacement& file, int chunks, int pauseAfter,
                                      std::chrono::milliseconds pause, bool* ok) {
  std::string written;
  std::mt19937 random(7);
  *ok = true;
  for (int chunk = 0; chunk < chunks && *ok; ++chunk) {
    std::string bytes(std::size_t(random() % 300000 + 1), '\0');
    for (char& c : bytes) c = char(random());
    *ok = file.Append(bytes).ok();
    if (*ok) written += bytes;
    if (chunk == pauseAfter) std::this_thread::sleep_for(pause);
  }
  return written;
}

}  // namespace tessaly::testing
