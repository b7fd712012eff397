#pragma once
// The archive API behind Unlha and tessaly-lha: building or updating an archive from a list of
// files, extracting, testing and listing. Plain C++; every call is independent of the others and
// may run on any thread.
#include <cstdint>
#include <string>
#include <vector>

#include "lha/codec.h"
#include "platform/status.h"

namespace tessaly::lha {

struct BuildOptions {
  bool compress = true;           // false: store every member as -lh0-
  Method method = Method::kLh7;   // used when compress is true
  bool attributes = true;         // store Unix permissions and the read-only attribute
  bool recurse = true;            // a folder in the list brings every file below it
  bool folderMembers = true;      // ... and a directory member for each folder
  bool withPaths = true;          // store paths relative to the base folder (else names only)
  bool followLinks = true;        // a symbolic link in the list stores the file it points to
  unsigned threads = 0;           // compressing threads; 0 = one per core
};

// Builds or updates the archive at `archivePath` from `entries` (absolute paths below
// `baseFolder`, or paths relative to it). Stored names are the paths relative to the base
// folder. An existing archive keeps its members; an entry replaces the member of the same name
// when the file is newer, and new names are added after the kept members in list order. The
// archive is written to a temporary file beside it and renamed into place, so on failure (a file
// that cannot be read, a name the format cannot hold, a full disk) the old archive, or nothing,
// stays under the name. The reason names the file at fault.
Status UpdateArchive(const std::string& archivePath, const std::string& baseFolder,
                     const std::vector<std::string>& entries, const BuildOptions& options);

struct ExtractOptions {
  unsigned threads = 0;  // members extracted at once; 0 = one per core
};

// Extracts every member below `targetFolder` (which must exist), overwriting what is there.
// Members that would land outside it (absolute names, drive letters, "..", symbolic links that
// lead out or paths through links) are refused; a damaged member is reported and leaves no file.
// Everything else is still extracted. Fails iff anything was refused or damaged; the reason
// lists the problems, one per line.
Status ExtractArchive(const std::string& archivePath, const std::string& targetFolder,
                      const ExtractOptions& options);

// Decodes every member and checks its CRC without writing anything. `report` gets one line per
// member ("OK name" or "FAILED name: reason").
Status TestArchive(const std::string& archivePath, std::string* report);

struct MemberInfo {
  std::string name;  // decoded, '/' between components
  std::string method;
  std::uint64_t originalSize = 0, packedSize = 0;
  std::int64_t mtime = 0;
  int level = 2;
  std::uint16_t crc = 0;
};

// The members of the archive in their order; fails on a damaged header (the members before it
// are still listed).
Status ListArchive(const std::string& archivePath, std::vector<MemberInfo>* members);

}  // namespace tessaly::lha
