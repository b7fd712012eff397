#pragma once
// Local paths taken apart and put together by their text alone, without asking the file system
// (nor through the standard library's filesystem paths, which on Windows convert names through
// the ANSI code page): what the build needs to turn the listed paths into stored names.
#include <string>
#include <vector>

#include "platform/status.h"

namespace tessaly::archiver {

// An absolute path in its lexical normal form: "." and empty components dropped, ".." taking
// the component before it away (at the root it stays at the root). Links are not looked at.
struct LocalPath {
  std::string root;                 // "/" here: what the components hang from
  std::vector<std::string> parts;

  // The path as text: the root, then the components joined by the separator.
  std::string text() const;
  // The path of `name` (one component) inside this one.
  LocalPath Child(const std::string& name) const;
};

// `path` as a LocalPath; a relative one starts from `folder` (an absolute path, say the working
// folder). Fails when the path is relative and `folder` is not absolute (empty: unknown).
Status MakeLocalPath(const std::string& path, const std::string& folder, LocalPath* out);

// True iff `path` lies strictly below `base` (each component of `base` starts it, and it has
// more); *below (when given) receives the components after those of `base`.
bool IsBelow(const LocalPath& path, const LocalPath& base, std::vector<std::string>* below = nullptr);

}  // namespace tessaly::archiver
