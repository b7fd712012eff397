/*
 * Runs archive commands in-process or through child programs, and makes and dissects the archives
 * they work on as plain byte strings. The command helpers meet in RunUnlha, while RunTool forks a
 * program and gathers what it prints. The archive builders return one member each, so joined
 * strings hold several, and MembersOf walks such a file back into its members. A failed encoding
 * comes back as an empty string, not as an error.
 */
#include "archiver_test_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "archiver/crc16.h"
#include "archiver/header.h"
#include "archiver/call_context.h"
#include "archiver/unlha.h"
#include "temp_dir.h"

namespace tessaly::archiver::testing {

namespace fs = std::filesystem;

namespace {
std::string Quote(const std::string& s) { return s.find_first_of(" ,") == std::string::npos ? s : "\"" + s + "\""; }
std::uint16_t Crc(const std::string& data) {
  return UpdateCrc16(0, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}
}  // namespace

RunResult RunUnlha(const std::string& line) {
  // Made at the first call and kept until the program exits, so Unlha called directly before any
  // RunUnlha does not have it.
  static const ScopedUnlhaEnv registered(RealEnv());  // for the whole test program
  char out[1024] = {};
  RunResult r;
  r.rc = Unlha(0, line.c_str(), out, sizeof out);
  r.output = out;
  return r;
}

RunResult RunTool(const std::vector<std::string>& argv, const std::string& cwd) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {-1, "pipe failed"};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    close(pipeFds[0]);
    close(pipeFds[1]);
    // Gives the child an empty stdin, so a tool that asks a question gets end of file at once and
    // does not hang the test.
    const int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, 0);
    // _exit leaves the stdio buffers copied from the parent unflushed, so its pending output is
    // not printed twice. 126 means the folder could not be entered, 127 that the program could not
    // be started.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  // While the parent holds a write end, read never reports end of file. The pipe is drained before
  // waitpid because a child that fills it blocks and would not exit.
  close(pipeFds[1]);
  RunResult r;
  char buf[4096];
  for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;) r.output.append(buf, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

void WriteListFile(const std::string& path, const std::vector<std::string>& entries) {
  std::string text;
  for (const std::string& e : entries) text += Quote(e) + "\r\n";
  tessaly::testing::WriteFile(path, text + "\r\n");
}

RunResult Update(const std::string& archive, const std::string& listFile, const std::string& extra) {
  // extra follows -o2 directly and so needs a leading blank. The quotes go round the @ as well,
  // giving "@/tmp/my list" for a path with a blank.
  return RunUnlha("u -a1 -r2 -x -x1 -l1 -jp1 -o2" + extra + " " + Quote(archive) + " / " + Quote("@" + listFile) + " ");
}

RunResult Extract(const std::string& archive, const std::string& target) {
  return RunUnlha("x -c " + Quote(archive) + " " + Quote(target));
}

std::vector<ArchiveMember> MembersOf(const std::string& archivePath) {
  const std::string bytes = tessaly::testing::ReadFile(archivePath);
  std::vector<ArchiveMember> members;
  for (std::size_t at = 0; at < bytes.size();) {
    ArchiveMember m;
    // dataAt counts from this member's start, and packedSize is compared with what is left, since
    // adding a huge size to the offsets could wrap round.
    if (!ParseMemberHeader(bytes.substr(at), &m.header, &m.dataAt).ok() ||
        m.header.packedSize > bytes.size() - at - m.dataAt) {
      break;
    }
    m.bytes = bytes.substr(at, m.dataAt + m.header.packedSize);
    at += m.bytes.size();
    members.push_back(std::move(m));
  }
  return members;
}

std::string Level0Packed(const std::string& rawName, const std::string& method, const std::string& packed,
                         std::uint64_t originalSize, std::uint16_t crc) {
  std::string h(22, '\0');
  h.replace(2, 5, method);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<char>(v >> (8 * i));
  };
  put32(7, static_cast<std::uint32_t>(packed.size()));
  put32(11, static_cast<std::uint32_t>(originalSize));
  put32(15, (40u << 25) | (1u << 21) | (1u << 16));  // 2020-01-01 00:00:00 local
  h[19] = 0x20;
  h[20] = 0;
  h[21] = static_cast<char>(rawName.size());
  h += rawName;
  h += static_cast<char>(crc & 0xFF);
  h += static_cast<char>(crc >> 8);
  // One byte holds the header's length without its first two bytes: a 5-byte name gives 22 + 5 + 2
  // - 2 = 27, and a name may have at most 233 bytes.
  h[0] = static_cast<char>(h.size() - 2);
  // Covers byte 2 to the end of the header, so the fields there must be set first.
  unsigned sum = 0;
  for (std::size_t i = 2; i < h.size(); ++i) sum += static_cast<std::uint8_t>(h[i]);
  h[1] = static_cast<char>(sum & 0xFF);
  return h + packed;
}

std::string Level0Member(const std::string& rawName, const std::string& data, int crcOverride) {
  const std::uint16_t crc = crcOverride >= 0 ? static_cast<std::uint16_t>(crcOverride) : Crc(data);
  return Level0Packed(rawName, "-lh0-", data, data.size(), crc);
}

std::string Level2Member(const std::string& rawName, const std::string& data, std::uint16_t unixMode,
                         std::int64_t mtime) {
  MemberHeader h;
  h.method = "-lh0-";
  h.rawName = rawName;
  h.packedSize = h.originalSize = data.size();
  h.crc = Crc(data);
  h.unixMode = unixMode;
  h.mtime = mtime;
  std::string out;
  if (!EncodeLevel2Header(h, &out).ok()) return std::string();
  return out + data;
}

std::string Level2Folder(const std::string& rawName, std::uint16_t unixMode, std::int64_t mtime) {
  MemberHeader h;
  h.method = "-lhd-";
  h.rawName = rawName;
  h.unixMode = unixMode;
  h.mtime = mtime;
  h.dosAttributes = 0x10;
  std::string out;
  return EncodeLevel2Header(h, &out).ok() ? out : std::string();
}

std::string SampleText(std::size_t size, unsigned seed) {
  std::string s;
  // seed is the first line's counter: seed 13 starts with 13 * 7919 % 100000 = 2947, and seed 14
  // gives the same text from one line further on.
  for (unsigned i = seed; s.size() < size; ++i) s += "line " + std::to_string(i * 7919 % 100000) + " of the sample\n";
  s.resize(size);
  return s;
}

std::string Noise(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

std::int64_t MTime(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

std::vector<std::pair<std::string, std::string>> TreeOf(const std::string& root) {
  std::vector<std::pair<std::string, std::string>> files;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files.emplace_back(fs::relative(e.path(), root).string(), tessaly::testing::ReadFile(e.path()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace tessaly::archiver::testing
