#pragma once
// The folder lister and the file lister: the entries of one folder, in the order the file
// system yields them. Both apply the same rule as the normal-file lookup of fs.h: a name that
// starts with "." is hidden; sockets, FIFOs and devices are system files; neither is listed.
// Symbolic links are never followed and never listed, so a walk built on these listers ends.
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/status.h"

namespace tessaly::platform {

// Both forward to Env::Default(); FileEntry and UnexaminedEntry are declared in platform/env.h.

// Replaces `*names` by the names of the immediate subfolders of `folder` ("." and "..",
// hidden folders and links to folders left out). `folder` may end in the separator.
// Fails, with `*names` empty, when the folder cannot be opened or read to its end.
Status ListSubfolders(const std::string& folder, std::vector<std::string>* names);

// Replaces `*files` by the regular, non-hidden files of `folder`, each examined with one
// metadata call relative to the open folder. Entries that cannot be examined are left out of
// `*files` and put into `*unexamined` (replaced as well). Fails, with both empty, when the
// folder cannot be opened or read to its end.
Status ListFiles(const std::string& folder, std::vector<FileEntry>* files,
                 std::vector<UnexaminedEntry>* unexamined);

}  // namespace tessaly::platform
