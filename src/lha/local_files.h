#pragma once
// The few file-system steps of extraction and building, over std::filesystem.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/status.h"

namespace tessaly::lha {

// Modification time of `path` in whole seconds since the epoch (following links).
Status ModifiedSeconds(const std::filesystem::path& path, std::int64_t* seconds);
// Sets the modification time of `path`.
Status SetModifiedSeconds(const std::filesystem::path& path, std::int64_t seconds);

// Creates the folders `components` below `root` one by one and sets *folder to the deepest.
// Fails when one of them exists as a symbolic link or as something other than a folder, so that
// nothing can be written through a link that leads elsewhere.
Status MakeFoldersBelow(const std::filesystem::path& root, const std::vector<std::string>& components,
                        std::filesystem::path* folder);

// Creates a new file with a unique name in `folder` (the name starts with `stem`).
class FileStream;
Status CreateUniqueFile(const std::filesystem::path& folder, const std::string& stem, FileStream* file,
                        std::filesystem::path* path);

}  // namespace tessaly::lha
