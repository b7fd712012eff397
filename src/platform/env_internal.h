#pragma once
// Path pieces shared by the platforms' Env implementations; not for use above the platform layer.
#include <string>

#include "platform/env.h"

namespace tessaly::platform::internal {

// Splits `path` at its last separator (trailing separators dropped first): *folder ends in the
// separator ("./" when the path has none), *name is the rest.
void SplitPath(const std::string& path, std::string* folder, std::string* name);

// The pattern of our temporary files beside a file named `name` in the same folder:
// ".name.tessaly-XXXXXX.part".
std::string TempNamePatternFor(const std::string& name);

// True iff `name` is one name within a folder: not empty, no separator, not "." or "..".
bool IsSingleName(const std::string& name);

// Reads `file` from its position to its end into *bytes (replaced), also what was added since it
// was opened.
Status ReadToEnd(ReadableFile& file, std::string* bytes);

}  // namespace tessaly::platform::internal
