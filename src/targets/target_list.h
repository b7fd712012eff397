#pragma once
// backuplist.txt: one target per line, the folder followed by the separator and CR LF, in the
// list's order; an empty list has no file. Plain C++: no Qt.
#include <string>

#include "platform/env.h"
#include "platform/status.h"
#include "targets/mdl_listbox.h"

namespace tessaly::targets {

inline constexpr const char* kBackupListFileName = "backuplist.txt";

// Clears `list`, then fills it from the file at `path`: every non-empty piece between CR LFs,
// less its last character (as saved, the trailing separator), through AddItemUnique.
// A missing or unreadable file leaves the list empty.
void ReadTargetList(platform::Env& env, const std::string& path, SortedList& list);

// Writes `list` to `path`, each entry followed by the separator, through a temporary file
// renamed into place (a failure leaves the old file whole). An empty list deletes the file
// instead (a missing one is fine). The reason of a failure says what could not be done.
[[nodiscard]] Status WriteTargetList(platform::Env& env, const std::string& path, const SortedList& list);

}  // namespace tessaly::targets
