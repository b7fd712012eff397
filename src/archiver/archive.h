#pragma once
// The archive API behind Unlha and tessaly-lha: building or updating an archive from a list of
// files, extracting, testing and listing. Plain C++; every call is independent of the others and
// may run on any thread. Each call does all its file work through the platform::Env it is given
// (which must outlive the call), and through nothing else.
#include <cstdint>
#include <string>
#include <vector>

#include "archiver/call_context.h"
#include "archiver/codec.h"
#include "platform/env.h"
#include "platform/status.h"

namespace tessaly::archiver {

struct BuildOptions {
  bool compress = true;           // false: store every member as -lh0-
  Method method = Method::kLh7;   // used when compress is true
  bool attributes = true;         // store Unix permissions and the read-only attribute
  bool recurse = true;            // a folder in the list brings every file below it
  bool folderMembers = true;      // ... and a directory member for each folder
  bool withPaths = true;          // store paths relative to the base folder (else names only)
  bool followLinks = true;        // a symbolic link in the list stores the file it points to
  unsigned threads = 0;           // compressing threads; 0 = one per core, 1 = the caller's alone
};

// Builds or updates the archive at `archivePath` from `entries` (absolute paths below
// `baseFolder`, or paths relative to it). Stored names are the paths relative to the base
// folder. An existing archive keeps its members (unless context->replaceArchive); an entry
// replaces the member of the same name when the file is newer, and new names are added after the
// kept members in list order. The archive is written through a platform::Replacement of its
// path (a temporary file beside it, named as platform::TempNameBeside says, put in place in one
// step with the old archive's permission bits, or a new file's), so on failure (a full disk, a
// cancel, a kill) the old archive, or nothing, stays under the name.
// A file or folder that cannot be examined, opened or read to its end, vanished, or is neither a
// file nor a folder, is left out and goes on with the rest: it is put in context->skipped with
// the system's reason (handed over when the build fails as well), and no member of it is written;
// in an update, an old member that a newer but unreadable file was to replace stays. When
// entries were listed and every one of them was left out, the build fails ("nothing could be
// read"). An entry the archive cannot hold at all (outside the base folder, a link with -l0, two
// files under one stored name) fails the build. `context` (may be null: then skipped entries are not reported) also carries the
// cancel flag and the progress counters described in call_context.h.
Status UpdateArchive(platform::Env& env, const std::string& archivePath, const std::string& baseFolder,
                     const std::vector<std::string>& entries, const BuildOptions& options,
                     CallContext* context = nullptr);

struct ExtractOptions {
  unsigned threads = 0;  // members extracted at once; 0 = one per core
};

// Extracts every member below `targetFolder` (which must exist), overwriting what is there.
// Members that would land outside it (absolute names, drive letters, "..") and link members are
// refused; no folder or file is reached through a symbolic link that stands on the disk. A
// damaged member is reported and leaves no file. Files and the folders this run made get the
// stored permission bits less the umask (never set-id or sticky bits) and the stored time;
// folders that stood there before are left as they were. Each file is written through
// platform::Folder::StartFile and takes its name only when whole: without a name until then
// where the system allows, else as a part file named as platform::TempNameBeside says
// (".<name>.tessaly-XXXXXX.part") in the target folder (beside its place when that lies on
// another file system). Everything else is still extracted. Fails iff anything
// was refused, damaged or could not be written (a failing disk); the reason lists the problems,
// one per line. `context` (may be null) carries the cancel flag and the progress counters
// described in call_context.h; a cancel stops soon after it is set and fails with "cancelled".
Status ExtractArchive(platform::Env& env, const std::string& archivePath, const std::string& targetFolder,
                      const ExtractOptions& options, CallContext* context = nullptr);

// Deletes the part files that an extraction into `targetFolder` left there when it was killed,
// those last modified before `olderThan` (seconds since the epoch). Returns how many went.
int RemoveExtractionLeftovers(platform::Env& env, const std::string& targetFolder, std::int64_t olderThan);

// Decodes every member and checks its CRC without writing anything. `report` gets one line per
// member ("OK name" or "FAILED name: reason"). Fails ("damaged archive: " and the first problem)
// for a damaged header or member, a CRC mismatch, an archive cut short (also at a member
// boundary, with no end mark), an empty file, bytes after the end mark, and anything that is
// not a regular file. An archive of just the end mark is whole.
Status TestArchive(platform::Env& env, const std::string& archivePath, std::string* report);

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
Status ListArchive(platform::Env& env, const std::string& archivePath, std::vector<MemberInfo>* members);

}  // namespace tessaly::archiver
