/*
 * Runs a command line and turns the outcome into an exit code and a text. Unlha wraps RunCommand,
 * which wraps Run, where the verb picks the archive operation; the text travels back through one
 * string until Unlha copies it into the caller's buffer. Codes are 0 for success, 1 for a failed
 * operation, 2 for a line that does not parse and 3 for an exception.
 */
#include "lha/unlha.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

#include "lha/command_line.h"
#include "lha/run_command.h"

namespace tessaly::lha {
namespace {

std::string FormatListing(const std::vector<MemberInfo>& members) {
  std::string out;
  for (const MemberInfo& m : members) {
    char line[160];
    const std::time_t t = static_cast<std::time_t>(m.mtime);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
    std::snprintf(line, sizeof line, "%s %12llu %12llu %04x L%d %s ", m.method.c_str(),
                  static_cast<unsigned long long>(m.originalSize), static_cast<unsigned long long>(m.packedSize),
                  m.crc, m.level, when);
    // The name is appended outside the 160-byte buffer, so a long one is not cut.
    out += line + m.name + "\n";
  }
  return out;
}

int Run(const std::string& line, std::string* output) {
  Command c;
  if (Status s = ParseCommand(line, &c); !s.ok()) {
    *output = s.reason();
    return 2;
  }
  Status s;
  if (c.verb == 'u') {
    std::vector<std::string> entries;
    // substr(1) drops the leading character, such as the @ of @list.txt.
    s = ReadListFile(c.arguments[2].substr(1), &entries);
    if (s.ok()) s = UpdateArchive(c.arguments[0], c.arguments[1], entries, c.build);
  } else if (c.verb == 'x') {
    s = ExtractArchive(c.arguments[0], c.arguments[1], c.extract);
  } else if (c.verb == 't') {
    s = TestArchive(c.arguments[0], output);
    // The reason is added behind what TestArchive has written, not put in its place.
    if (!s.ok()) *output += s.reason();
    return s.ok() ? 0 : 1;
  } else {
    std::vector<MemberInfo> members;
    s = ListArchive(c.arguments[0], &members);
    *output = FormatListing(members);
    if (!s.ok()) *output += s.reason();
    return s.ok() ? 0 : 1;
  }
  *output = s.ok() ? std::string() : s.reason();
  return s.ok() ? 0 : 1;
}

}  // namespace

int RunCommand(const std::string& line, std::string* output) noexcept {
  try {
    return Run(line, output);
  } catch (const std::exception& e) {
    *output = std::string("internal error: ") + e.what();
  } catch (...) {
    *output = "internal error";
  }
  return 3;
}

int Unlha(std::uintptr_t /*window*/, const char* commandLine, char* output, unsigned long outputSize) {
  std::string text;
  int rc = 3;
  try {
    rc = RunCommand(commandLine != nullptr ? commandLine : "", &text);
  } catch (...) {  // only the copy of the line itself can throw here (out of memory)
    text = "internal error";
  }
  if (output != nullptr && outputSize > 0) {
    // One byte is kept for the final zero: ten bytes of text and outputSize 8 give seven bytes and
    // the zero.
    const std::size_t n = std::min<std::size_t>(text.size(), outputSize - 1);
    std::memcpy(output, text.data(), n);
    output[n] = '\0';
  }
  return rc;
}

}  // namespace tessaly::lha
