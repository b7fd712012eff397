#include "util/text_files.h"

#include "platform/codepage.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace tessaly::util {

using platform::kSep;

std::string& AddBackslash(std::string& text) {
  if (text.empty() || text.back() != kSep) text += kSep;
  return text;
}

std::string SplitAtLast(const std::string& text, char separator, bool wantHead) {
  auto pos = text.rfind(separator);
  if (pos == std::string::npos) return wantHead ? std::string() : text;
  return wantHead ? text.substr(0, pos + 1) : text.substr(pos + 1);
}

void CompleteRelativeName(std::string& path) {
  if (path.find(kSep) != std::string::npos) return;
  std::string folder = platform::ApplicationFolder();
  path = AddBackslash(folder) + path;
}

bool ReadTextFile(std::string& path, std::string& text) {
  CompleteRelativeName(path);
  if (!platform::NormalFileExists(path)) return false;
  std::string bytes;
  if (!platform::ReadWholeFile(path, &bytes).ok()) {
    text.clear();
    return false;
  }
  text = platform::DataFileText(bytes);
  return true;
}

namespace {

Status WriteLine(std::string& path, const std::string& text, bool append) {
  CompleteRelativeName(path);
  platform::MakeSureDirectoryPathExists(SplitAtLast(path, kSep, true));
  return platform::WriteWholeFile(path, platform::DataFileBytes(text + kCrLf), append);
}

}  // namespace

Status WriteTextFile(std::string& path, const std::string& text) { return WriteLine(path, text, false); }

Status AppendTextFile(std::string& path, const std::string& text) { return WriteLine(path, text, true); }

Status ReplaceTextFileLines(std::string& path, const std::vector<std::string>& lines) {
  CompleteRelativeName(path);
  platform::MakeSureDirectoryPathExists(SplitAtLast(path, kSep, true));
  std::string bytes;
  for (const auto& line : lines) bytes += line + kCrLf;
  return platform::ReplaceFileAtomically(path, platform::DataFileBytes(bytes));
}

std::vector<std::string> SplitAtCrLf(const std::string& text) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  size_t start = 0;
  for (;;) {
    size_t pos = text.find(kCrLf, start);
    if (pos == std::string::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, pos - start));
    start = pos + 2;
  }
}

void RemoveLastCharacter(std::string& text) {
  if (text.empty()) return;
  // Walk back over at most three continuation bytes to the lead byte of the last sequence.
  size_t i = text.size() - 1;
  size_t continuation = 0;
  while (i > 0 && continuation < 3 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
    --i;
    ++continuation;
  }
  unsigned char lead = static_cast<unsigned char>(text[i]);
  size_t expected = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
  if (expected == continuation + 1) {
    text.resize(i);
  } else {
    text.pop_back();
  }
}

}  // namespace tessaly::util
