// The texts that make up the archiver's command-line fields.
#include "lzh/lzh_bridge.h"
#include "platform/path.h"
#include "util/fields.h"

namespace tessaly::lzh {

// Prepares single fields, mostly paths, before they are joined into command lines.
std::string QuoteIfNeeded(const std::string& text) { return util::QuoteField(text); }

std::string WithTrailingBackslash(const std::string& text) {
  // For blanks alone the search gives npos, and npos + 1 wraps to 0, so the result is just the
  // separator.
  std::string folder = text.substr(0, text.find_last_not_of(' ') + 1);
  if (folder.empty() || folder.back() != platform::kSep) folder += platform::kSep;
  return folder;
}

std::string ToShortPath(platform::Env& env, const std::string& longPath) { return env.ShortPathName(longPath); }

}  // namespace tessaly::lzh
