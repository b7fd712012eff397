// Testing a fetched archive before it takes the old one's place.
#include <string>
#include <vector>

#include "archiver/call_context.h"
#include "archiver/unlha.h"
#include "lzh/lzh_bridge.h"

namespace tessaly::lzh {
namespace {

constexpr unsigned long kTestOutputSize = 1024;
// How the archiver's reason for a damaged archive starts; the bridge says it in its own words.
constexpr std::string_view kArchiverDamaged = "damaged archive: ";

// The first line of what the archiver wrote: its reason comes before the per-member report.
std::string FirstLine(const std::vector<char>& output) {
  std::string text(output.data());
  text = text.substr(0, text.find('\n'));
  if (text.starts_with(kArchiverDamaged)) text.erase(0, kArchiverDamaged.size());
  return text;
}

}  // namespace

Status TestArchive(platform::Env& env, std::uintptr_t windowHandle, const std::string& archivePath,
                   const ArchiverFn& archiver) {
  const std::string commandLine = "t " + QuoteIfNeeded(archivePath);
  std::vector<char> output(kTestOutputSize, '\0');
  archiver::CallContext context;
  context.env = &env;
  int answer;
  {
    archiver::ScopedCallContext registered(windowHandle, &context);
    answer = archiver(windowHandle, commandLine.c_str(), output.data(), kTestOutputSize);
  }
  output.back() = '\0';
  if (answer == 0) return Status::Ok();
  if (answer == 1) return Status::Error("the archive " + archivePath + " is damaged: " + FirstLine(output));
  return Status::Error("the archive " + archivePath + " cannot be tested: " + FirstLine(output));
}

Status TestArchive(platform::Env& env, std::uintptr_t windowHandle, const std::string& archivePath) {
  return TestArchive(env, windowHandle, archivePath, archiver::Unlha);
}

}  // namespace tessaly::lzh
