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

// True iff `path` names a place without reference to a current folder.
inline bool IsAbsolutePath(std::string_view path) { return !path.empty() && path.front() == kSep; }

}  // namespace tessaly::platform
