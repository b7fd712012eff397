#pragma once
// The platform's path conventions. Every rule of the program that speaks of the folder
// separator uses kSep; the archiver's base folder is kRootFolder.
#include <string_view>

namespace tessaly::platform {

inline constexpr char kSep = '/';
inline constexpr std::string_view kSepText = "/";
inline constexpr std::string_view kRootFolder = "/";

// True iff `path` names a place without reference to a current folder.
inline bool IsAbsolutePath(std::string_view path) { return !path.empty() && path.front() == kSep; }

}  // namespace tessaly::platform
