#pragma once
// The platform's path conventions. Every rule of the program that speaks of the folder
// separator uses kSep; the archiver's base folder is kRootFolder.
#include <string_view>

namespace tessaly::platform {

#ifdef _WIN32
inline constexpr char kSep = '\\';
inline constexpr std::string_view kSepText = "\\";
inline constexpr std::string_view kRootFolder = "C:\\";
#else
inline constexpr char kSep = '/';
inline constexpr std::string_view kSepText = "/";
inline constexpr std::string_view kRootFolder = "/";
#endif

// True iff `path` names a place without reference to a current folder: it starts with the
// separator or, where the separator is a backslash, with a drive letter, ":" and a backslash.
inline bool IsAbsolutePath(std::string_view path) {
  if (!path.empty() && path.front() == kSep) return true;
  const bool driveLetter = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return kSep == '\\' && driveLetter && path[1] == ':' && path[2] == kSep;
}

}  // namespace tessaly::platform
