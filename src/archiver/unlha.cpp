/*
 * Runs one archiver command line and turns the outcome into an exit code and a text. Unlha finds
 * the context and Env for the caller's window and copies the text into its buffer; RunCommand
 * turns exceptions into code 3; Run parses the line and picks the operation by its verb. A line
 * that does not parse gives 2, a failed operation 1.
 */
#include "archiver/unlha.h"

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <string>

#include "archiver/call_context.h"
#include "archiver/command_line.h"
#include "archiver/run_command.h"

namespace tessaly::archiver {
namespace {

// "YYYY-MM-DD hh:mm:ss" in UTC, from seconds since the epoch.
std::string UtcText(std::int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds t{std::chrono::seconds(seconds)};
  // floor rounds towards the past, so the time of day is never negative: -1 second gives
  // 1969-12-31 23:59:59.
  const auto day = floor<days>(t);
  const year_month_day date{day};
  const hh_mm_ss time{t - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02ld:%02ld:%02ld", int(date.year()), unsigned(date.month()),
                unsigned(date.day()), long(time.hours().count()), long(time.minutes().count()),
                long(time.seconds().count()));
  return text;
}

std::string FormatListing(const std::vector<MemberInfo>& members) {
  std::string out;
  for (const MemberInfo& m : members) {
    char line[160];
    const std::string when = UtcText(m.mtime);
    std::snprintf(line, sizeof line, "%s %12llu %12llu %04x L%d %s ", m.method.c_str(),
                  static_cast<unsigned long long>(m.originalSize), static_cast<unsigned long long>(m.packedSize),
                  m.crc, m.level, when.c_str());
    // The name is appended outside the fixed buffer, so its length is not limited by it.
    out += line + m.name + "\n";
  }
  return out;
}

int Run(platform::Env& env, const std::string& line, std::string* output, CallContext* context) {
  Command c;
  if (Status s = ParseCommand(line, &c); !s.ok()) {
    *output = s.reason();
    return 2;
  }
  Status s;
  if (c.verb == 'u') {
    std::vector<std::string> entries;
    // Drops the first character of the argument, the "@" that marks a list file.
    s = ReadListFile(env, c.arguments[2].substr(1), &entries);
    if (s.ok()) s = UpdateArchive(env, c.arguments[0], c.arguments[1], entries, c.build, context);
  } else if (c.verb == 'x') {
    s = ExtractArchive(env, c.arguments[0], c.arguments[1], c.extract, context);
  } else if (c.verb == 't') {
    std::string report;
    s = TestArchive(env, c.arguments[0], &report);
    // The reason first: a small output buffer keeps at least that.
    *output = s.ok() ? report : s.reason() + "\n" + report;
    return s.ok() ? 0 : 1;
  } else {
    std::vector<MemberInfo> members;
    // The status is looked at only after formatting, so members gathered before a failure are
    // still listed, with the reason after them.
    s = ListArchive(env, c.arguments[0], &members);
    *output = FormatListing(members);
    if (!s.ok()) *output += s.reason();
    return s.ok() ? 0 : 1;
  }
  *output = s.ok() ? std::string() : s.reason();
  return s.ok() ? 0 : 1;
}

// The entries a build left out, one line each, for an output buffer that is all a caller sees.
std::string SkippedText(const std::vector<SkippedEntry>& skipped) {
  if (skipped.empty()) return "";
  std::string text = "skipped " + std::to_string(skipped.size()) + " entries that could not be read:";
  for (const SkippedEntry& e : skipped) text += "\n" + e.path + ": " + e.reason;
  return text;
}

}  // namespace

// Being noexcept, it would end the program if an exception from Run got through, hence the
// catch-all.
int RunCommand(platform::Env& env, const std::string& line, std::string* output, CallContext* context) noexcept {
  try {
    return Run(env, line, output, context);
  } catch (const std::exception& e) {
    *output = std::string("internal error: ") + e.what();
  } catch (...) {
    *output = "internal error";
  }
  return 3;
}

int Unlha(std::uintptr_t window, const char* commandLine, char* output, unsigned long outputSize) {
  std::string text;
  // 3 stands unless RunCommand answers, which covers both a missing Env and an exception.
  int rc = 3;
  try {
    // Stands in when no context is registered for the window, so that left-out entries are still
    // collected for the output.
    CallContext own;
    CallContext* context = ContextFor(window);
    if (context == nullptr) context = &own;
    if (platform::Env* env = EnvFor(context); env == nullptr) {
      text = "internal error: no Env registered for the archiver";  // a caller's mistake
    } else {
      rc = RunCommand(*env, commandLine != nullptr ? commandLine : "", &text, context);
      // Only an empty text is replaced, so a listing or test report is kept.
      if (rc == 0 && text.empty()) text = SkippedText(context->skipped);
    }
  } catch (...) {  // only copies of texts can throw here (out of memory)
    text = "internal error";
  }
  if (output != nullptr && outputSize > 0) {
    // One byte is kept for the NUL: a size of 1 gives an empty text. The test for 0 above stops
    // the unsigned subtraction from wrapping round.
    const std::size_t n = std::min<std::size_t>(text.size(), outputSize - 1);
    std::memcpy(output, text.data(), n);
    output[n] = '\0';
  }
  return rc;
}

}  // namespace tessaly::archiver
