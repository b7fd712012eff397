/*
 * Takes paths apart into a root and a list of components and joins them again. MakeLocalPath makes
 * the path absolute, then hands what follows the root to AddComponents, which resolves the dots;
 * because of that, IsBelow can compare two results component by component.
 */
#include "archiver/local_paths.h"

#include <algorithm>

#include "platform/path.h"

namespace tessaly::archiver {
namespace {

using platform::kSep;

// Adds the components of `text` to `parts`, lexically normal.
void AddComponents(const std::string& text, std::vector<std::string>* parts) {
  // The <= allows a last pass at the very end of the text, whose empty part is dropped.
  // "a//b/../c" leaves a and c.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find(kSep, start);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(start, end - start);
    if (part == "..") {
      if (!parts->empty()) parts->pop_back();
    } else if (!part.empty() && part != ".") {
      parts->push_back(part);
    }
    start = end + 1;
  }
}

}  // namespace

std::string LocalPath::text() const {
  std::string out = root;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += kSep;
    out += parts[i];
  }
  return out;
}

LocalPath LocalPath::Child(const std::string& name) const {
  LocalPath child = *this;
  child.parts.push_back(name);
  return child;
}

Status MakeLocalPath(const std::string& path, const std::string& folder, LocalPath* out) {
  const std::string absolute = platform::IsAbsolutePath(path) ? path : folder + kSep + path;
  if (!platform::IsAbsolutePath(absolute)) return Status::Error(path + ": the working folder cannot be found");
  // The root runs through the first separator: "/usr/lib" gives "/" and leaves "usr/lib".
  const std::size_t rootEnd = absolute.find(kSep) + 1;
  LocalPath made;
  made.root = absolute.substr(0, rootEnd);
  AddComponents(absolute.substr(rootEnd), &made.parts);
  *out = std::move(made);
  return Status::Ok();
}

bool IsBelow(const LocalPath& path, const LocalPath& base, std::vector<std::string>* below) {
  // The size test must come first, since std::equal reads as many parts of `path` as `base` has.
  if (path.root != base.root || path.parts.size() <= base.parts.size()) return false;
  if (!std::equal(base.parts.begin(), base.parts.end(), path.parts.begin())) return false;
  if (below != nullptr) below->assign(path.parts.begin() + base.parts.size(), path.parts.end());
  return true;
}

}  // namespace tessaly::archiver
