/*
 * Gives the bridge's tests their surroundings and their evidence. A test points TMPDIR at a folder
 * of its own, hands the function from Fn() to code that takes an archiver, then looks at the
 * recorded calls and at what is left on disk. Archives are read back through shell tools, or
 * assembled here byte by byte so that names and checksums can be wrong on purpose.
 */
#include "lzh_test_support.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "archiver/unlha.h"
#include "platform/env.h"
#include "temp_dir.h"

namespace tessaly::lzh::testing {

namespace fs = std::filesystem;

ScopedTempFolder::ScopedTempFolder(const std::string& folder) {
  // The old value is copied before setenv, which may invalidate getenv's pointer. had_ tells a
  // TMPDIR that was unset from one that was empty.
  if (const char* old = std::getenv("TMPDIR")) {
    had_ = true;
    old_ = old;
  }
  ::setenv("TMPDIR", folder.c_str(), 1);
}

ScopedTempFolder::~ScopedTempFolder() {
  if (had_) {
    ::setenv("TMPDIR", old_.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

RecordingArchiver RecordingArchiver::Forwarding() {
  RecordingArchiver archiver(0);
  archiver.forward_ = true;
  return archiver;
}

ArchiverFn RecordingArchiver::Fn() {
  // The function keeps a plain pointer to this recorder, so the recorder must outlive it and stay
  // in place: take Fn() from the final object, not from one copied afterwards.
  return [this](std::uintptr_t window, const char* commandLine, char* output,
                unsigned long outputSize) {
    ArchiverCall call;
    call.window = window;
    call.commandLine = commandLine;
    call.outputSize = outputSize;
    call.outputAllNul = std::all_of(output, output + outputSize, [](char c) { return c == '\0'; });
    std::string folder = platform::Env::Default()->TempFolder();
    for (const auto& name : EntriesIn(folder)) {
      call.tempFiles[name] = tessaly::testing::ReadFile(folder + name);
    }
    // Stored before `during` runs, so the hook finds this call in calls() and its own changes to
    // the folder are not in the snapshot.
    calls_.push_back(call);
    if (during) during();
    if (forward_) return archiver::Unlha(window, commandLine, output, outputSize);
    // copy() writes no ending NUL. Sparing the last byte keeps the text terminated if the caller
    // zeroed the buffer: of 8 bytes, at most 7 are written.
    output_.copy(output, std::min<size_t>(output_.size(), outputSize - 1));
    return answer_;
  };
}

std::vector<std::string> EntriesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code, a missing folder gives an empty list instead of an exception.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> paths;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    if (entry.is_regular_file()) paths.push_back(fs::relative(entry.path(), folder).string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string SampleText(std::size_t size, unsigned seed) {
  std::string s;
  for (unsigned i = seed; s.size() < size; ++i) s += "record " + std::to_string(i * 7919 % 100003) + " of the backup\n";
  s.resize(size);
  return s;
}

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

int RunShell(const std::string& command, std::string* output) {
  output->clear();
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output->append(chunk, n);
  int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// The archive format's CRC-16 (polynomial 0x8005, bits reflected, starting from 0).
std::uint16_t Crc16(const std::string& data) {
  std::uint16_t crc = 0;
  for (unsigned char byte : data) {
    crc ^= byte;
    // 0xA001 is 0x8005 with its bits reversed, hence the right shift. The single byte 0x01 yields
    // 0xC0C1.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

void PutLittleEndian(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += char((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::string StoredArchive(const std::vector<StoredMember>& members) {
  std::string archive;
  for (const auto& member : members) {
    std::string body = "-lh0-";  // everything after the size and checksum bytes
    PutLittleEndian(body, std::uint32_t(member.data.size()), 4);  // packed size
    PutLittleEndian(body, std::uint32_t(member.data.size()), 4);  // original size
    PutLittleEndian(body, 0x3C210000, 4);  // MS-DOS time: 2010-01-01 00:00:00
    body += char(0x20);                    // attribute: archive
    body += char(0);                       // header level
    body += char(member.name.size());
    body += member.name;
    // XOR with a nonzero value makes the CRC differ for certain. The header sum is taken
    // afterwards, so the header stays valid and just the data check fails.
    PutLittleEndian(body, Crc16(member.data) ^ (member.badCrc ? 0x5A5A : 0), 2);
    unsigned sum = 0;
    for (unsigned char c : body) sum += c;
    // One byte holds the header size, 22 plus the name's length (27 for "a.txt"), so a name may
    // have at most 233 bytes.
    archive += char(body.size());
    archive += char(sum & 0xFF);
    archive += body + member.data;
  }
  return archive + '\0';
}

}  // namespace tessaly::lzh::testing
