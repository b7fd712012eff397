#include "targets/target_list.h"

#include <vector>

#include "platform/fs.h"
#include "platform/path.h"
#include "util/text_files.h"

namespace tessaly::targets {

void ReadTargetList(const std::string& path, SortedList& list) {
  list.clear();
  std::string p = path;
  std::string text;
  util::ReadTextFile(p, text);
  for (std::string& piece : util::SplitAtCrLf(text)) {
    if (piece.empty()) continue;
    util::RemoveLastCharacter(piece);
    AddItemUnique(list, piece);
  }
}

Status WriteTargetList(const std::string& path, const SortedList& list) {
  std::string p = path;
  util::CompleteRelativeName(p);
  if (list.empty()) {
    if (!platform::NormalFileExists(p)) return Status::Ok();
    return platform::DeleteFile(p);
  }
  std::vector<std::string> lines;
  lines.reserve(list.size());
  for (const std::string& entry : list) lines.push_back(entry + platform::kSep);
  return util::ReplaceTextFileLines(p, lines);
}

}  // namespace tessaly::targets
