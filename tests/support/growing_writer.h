#pragma once
// The writer side of a file sent while it is written, for the transfer tests of both platforms:
// uneven chunks of pseudo-random bytes appended through a publishing replacement, as the
// archiver writes an archive that the upload reads meanwhile.
#include <chrono>
#include <memory>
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

// A replacement of `path` whose content is published to `growing`, as the archive bridge makes
// the archiver's; null when it cannot be made or its file cannot be read meanwhile.
inline std::unique_ptr<platform::Replacement> PublishingWriter(platform::Env& env, const std::string& path,
                                                               const std::shared_ptr<platform::GrowingFile>& growing) {
  std::unique_ptr<platform::Replacement> replacement;
  if (!env.NewReplacement(path, &replacement).ok()) return nullptr;
  replacement = platform::PublishedReplacement(env, std::move(replacement), growing);
  return growing->attached() ? std::move(replacement) : nullptr;
}

// Ends the writer as `end` says: Finish commits the file and finishes it, Fail drops it (its
// temporary file goes) and fails it with `reason`; Cancel leaves it writing. False when the
// commit failed.
inline bool EndWriter(WriterEnd end, std::unique_ptr<platform::Replacement>& writer, platform::GrowingFile& growing,
                      const std::string& reason) {
  if (end == WriterEnd::Finish) {
    if (!writer->Commit().ok()) return false;
    growing.Finish();
  } else if (end == WriterEnd::Fail) {
    writer.reset();
    growing.Fail(reason);
  }
  return true;
}

}  // namespace tessaly::testing
