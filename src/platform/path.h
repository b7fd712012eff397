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

}  // namespace tessaly::platform
