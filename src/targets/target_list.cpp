/*
 * Translates between the sorted list in memory, whose entries are bare, and the file, whose lines
 * each end in a separator.
 */
#include "targets/target_list.h"

#include <vector>

#include "platform/path.h"
#include "util/text_files.h"

namespace tessaly::targets {

void ReadTargetList(platform::Env& env, const std::string& path, SortedList& list) {
  list.clear();
  std::string p = path;
  std::string text;
  util::ReadTextFile(env, p, text);
  for (std::string& piece : util::SplitAtCrLf(text)) {
    if (piece.empty()) continue;
    // Whatever the last character is, it goes.
    util::RemoveLastCharacter(piece);
    AddItemUnique(list, piece);
  }
}

Status WriteTargetList(platform::Env& env, const std::string& path, const SortedList& list) {
  std::string p = path;
  // Completed before the branch, so that the existence check, the deletion and the replacement all
  // use the same name.
  util::CompleteRelativeName(env, p);
  if (list.empty()) {
    if (!env.NormalFileExists(p)) return Status::Ok();
    return env.DeleteFile(p);
  }
  std::vector<std::string> lines;
  lines.reserve(list.size());
  for (const std::string& entry : list) lines.push_back(entry + platform::kSep);
  return util::ReplaceTextFileLines(env, p, lines);
}

}  // namespace tessaly::targets
