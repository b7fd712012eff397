#pragma once
// Helpers for the archiver's tests: running command lines and tools, and hand-made archives
// for the cases no well-behaved writer produces.
#include <cstdint>
#include <string>
#include <vector>

#include "archiver/header.h"
#include "platform/env.h"

namespace tessaly::archiver::testing {

// The platform's own Env, which the tests work through unless they fail calls on purpose.
inline platform::Env& RealEnv() { return *platform::Env::Default(); }

struct RunResult {
  int rc = 0;
  std::string output;
};

// Calls Unlha with the line and a 1024-byte output buffer, under a window with no CallContext:
// the call finds RealEnv() through the ScopedUnlhaEnv these tests register once.
RunResult RunUnlha(const std::string& line);

// Runs a program (argv[0] looked up on PATH) in `cwd`, stdout and stderr collected together.
RunResult RunTool(const std::vector<std::string>& argv, const std::string& cwd);

// The bridge's list file: each entry quoted when it holds a blank or comma, CR LF, an empty last line.
void WriteListFile(const std::string& path, const std::vector<std::string>& entries);

// `u` as the bridge calls it (base folder "/"), with extra switches appended.
RunResult Update(const std::string& archive, const std::string& listFile, const std::string& extra = "");
RunResult Extract(const std::string& archive, const std::string& target);

// The members of an archive file as its headers give them: each header, the member's bytes
// (header and data) and where its data starts in them. Stops at the end mark, at a header that
// does not parse and at data that runs past the file's end.
struct ArchiveMember {
  MemberHeader header;
  std::string bytes;
  std::size_t dataAt = 0;
};
std::vector<ArchiveMember> MembersOf(const std::string& archivePath);

// A level-0 member: raw name bytes, stored data; a CRC other than the data's when given.
std::string Level0Member(const std::string& rawName, const std::string& data, int crcOverride = -1);
// A level-0 member of `method` whose data is `packed`, with the original size and CRC given.
std::string Level0Packed(const std::string& rawName, const std::string& method, const std::string& packed,
                         std::uint64_t originalSize, std::uint16_t crc);
// A level-2 member through our own encoder (rawName's components separated by 0xFF).
std::string Level2Member(const std::string& rawName, const std::string& data, std::uint16_t unixMode = 0100644,
                         std::int64_t mtime = 1600000000);

// A level-2 folder member (-lhd-) through our own encoder.
std::string Level2Folder(const std::string& rawName, std::uint16_t unixMode = 040755, std::int64_t mtime = 1600000000);

// Text-like data that compresses well, different for each seed.
std::string SampleText(std::size_t size, unsigned seed = 0);
// Bytes that do not compress, the same for the same seed.
std::string Noise(std::size_t size, unsigned seed);

// Modification time of `path` in seconds, -1 when it cannot be examined.
std::int64_t MTime(const std::string& path);

// Every regular file below `root`: relative path -> content.
std::vector<std::pair<std::string, std::string>> TreeOf(const std::string& root);

}  // namespace tessaly::archiver::testing
