/*
 * Completes bare file names, moves whole texts between memory and disk, and cuts texts into
 * pieces. Reading and writing first complete the caller's path in place, then convert between text
 * and file bytes through the data-file encoding. The two whole-file writers share one replacement
 * step, while appending opens the existing file itself.
 */
#include "util/text_files.h"

#include "platform/codepage.h"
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

void CompleteRelativeName(platform::Env& env, std::string& path) {
  if (path.find(kSep) != std::string::npos) return;
  // AddBackslash changes its argument, so the folder needs a variable of its own.
  std::string folder = env.ApplicationFolder();
  path = AddBackslash(folder) + path;
}

bool ReadTextFile(platform::Env& env, std::string& path, std::string& text) {
  CompleteRelativeName(env, path);
  if (!env.NormalFileExists(path)) return false;
  std::string bytes;
  if (!env.ReadWholeFile(path, &bytes).ok()) {
    text.clear();
    return false;
  }
  text = platform::DataFileText(bytes);
  return true;
}

namespace {

// Replaces the file at `path` by `bytes` in one step, its folders made first.
Status ReplaceWhole(platform::Env& env, const std::string& path, const std::string& bytes) {
  (void)env.MakeSureDirectoryPathExists(SplitAtLast(path, kSep, true));
  std::unique_ptr<platform::Replacement> file;
  // The first failure skips the steps after it, so Commit runs only once all the bytes are
  // appended.
  Status s = env.NewReplacement(path, &file);
  if (s.ok()) s = file->Append(bytes);
  if (s.ok()) s = file->Commit();
  return s;
}

}  // namespace

Status WriteTextFile(platform::Env& env, std::string& path, const std::string& text) {
  CompleteRelativeName(env, path);
  return ReplaceWhole(env, path, platform::DataFileBytes(text + kCrLf));
}

Status AppendTextFile(platform::Env& env, std::string& path, const std::string& text) {
  CompleteRelativeName(env, path);
  (void)env.MakeSureDirectoryPathExists(SplitAtLast(path, kSep, true));
  std::unique_ptr<platform::WritableFile> file;
  Status s = env.NewAppendableFile(path, &file);
  if (s.ok()) s = file->Append(platform::DataFileBytes(text + kCrLf));
  // Closing has a status of its own, and a failure there fails the whole append.
  if (s.ok()) s = file->Close();
  return s;
}

Status ReplaceTextFileLines(platform::Env& env, std::string& path, const std::vector<std::string>& lines) {
  CompleteRelativeName(env, path);
  std::string bytes;
  // The lines are joined before encoding, so the file is encoded as one text; no lines give an
  // empty text.
  for (const auto& line : lines) bytes += line + kCrLf;
  return ReplaceWhole(env, path, platform::DataFileBytes(bytes));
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
    // Steps over both bytes of the CR LF. In `a\r\nb\r\n` start becomes 3, then 6, the text's end,
    // where substr gives the empty last piece.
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
  // The length the lead byte announces, or 0 for a byte that cannot lead. For C3 A9 one
  // continuation byte was passed and C3 announces 2, so both bytes go; for 61 A9 the 61 announces
  // 1, not 2, so only A9 goes.
  size_t expected = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
  if (expected == continuation + 1) {
    text.resize(i);
  } else {
    text.pop_back();
  }
}

}  // namespace tessaly::util
