#pragma once
// Path pieces shared by the platforms' Env implementations; not for use above the platform layer.
#include <string>
#include <vector>

#include "platform/env.h"

namespace tessaly::platform::internal {

// Splits `path` at its last separator (trailing separators dropped first): *folder ends in the
// separator ("./" when the path has none), *name is the rest.
void SplitPath(const std::string& path, std::string* folder, std::string* name);

// The pattern of our temporary files beside a file named `name` in the same folder:
// ".name.tessaly-XXXXXX.part". With `limit` given, only the start of `name` (cut at a UTF-8
// character boundary) is used where the whole would be longer than `limit` bytes.
std::string TempNamePatternFor(const std::string& name, std::size_t limit = std::string::npos);

// True iff `name` is one name within a folder: not empty, no separator, not "." or "..".
bool IsSingleName(const std::string& name);

// Reads `file` from its position to its end into *bytes (replaced), also what was added since it
// was opened.
Status ReadToEnd(ReadableFile& file, std::string* bytes);

// Env::ListFiles given by `env`'s own ListFolder, its subfolders passed over: for a platform
// Env, whose ListFolder reads the folder once and already holds the rules for files. Fails as
// ListFolder does, with both lists empty.
Status ListFilesByListFolder(Env& env, const std::string& folder, std::vector<FileEntry>* files,
                             std::vector<UnexaminedEntry>* unexamined);

}  // namespace tessaly::platform::internal
