#pragma once
// Text files and path texts. Texts are UTF-8 in memory; files are read and written through the
// data-file encoding of platform/codepage.h: on Linux the file system's own bytes, converted
// nothing, so whatever a file or name holds survives; on Windows the ANSI code page, or UTF-8
// after a byte-order mark where that code page cannot hold the text. Every line the writers add
// ends in CR LF.
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/status.h"

namespace tessaly::util {

inline constexpr const char* kCrLf = "\r\n";

// Appends the separator to `text` unless it already ends in one; the empty text becomes the
// separator alone. Changes the caller's variable and returns it.
std::string& AddBackslash(std::string& text);

// The text up to and including the last `separator` (wantHead true; empty when there is none),
// or the text after it (wantHead false; the whole text when there is none).
std::string SplitAtLast(const std::string& text, char separator, bool wantHead);

// Completes a name that holds no separator to the application folder; changes the caller's
// variable. Any other path is left as it is.
void CompleteRelativeName(platform::Env& env, std::string& path);

// Reads the whole file. A missing path (no normal file there, or a folder) gives false with
// `text` unchanged; a file that exists but cannot be read gives false with `text` empty.
// Completes a relative `path` in the caller's variable.
bool ReadTextFile(platform::Env& env, std::string& path, std::string& text);

// Replaces the file by `text` followed by CR LF, creating missing folders first, through a
// replacement: a failed write leaves the old file whole, and a link at the path is replaced.
// Completes a relative `path` in the caller's variable.
[[nodiscard]] Status WriteTextFile(platform::Env& env, std::string& path, const std::string& text);

// Adds `text` followed by CR LF at the end of the file, creating it (and its folders) if missing.
// The added text is encoded on its own (Windows: a text the ANSI code page cannot hold goes after
// a byte-order mark of its own), so a file meant to be read back is written whole.
// Completes a relative `path` in the caller's variable.
[[nodiscard]] Status AppendTextFile(platform::Env& env, std::string& path, const std::string& text);

// Replaces the file by `lines`, each followed by CR LF, in one step: the text goes to a
// temporary file beside it that is renamed into place, so a failed save leaves the old file whole.
[[nodiscard]] Status ReplaceTextFileLines(platform::Env& env, std::string& path,
                                          const std::vector<std::string>& lines);

// Splits at every CR LF, comparing exactly. The empty text gives no piece; a text ending in
// CR LF gives an empty last piece. A lone CR or LF is part of its piece.
std::vector<std::string> SplitAtCrLf(const std::string& text);

// Removes the last character of `text`: one whole UTF-8 sequence, or one byte when the text
// does not end in a valid sequence. The empty text stays empty.
void RemoveLastCharacter(std::string& text);

}  // namespace tessaly::util
