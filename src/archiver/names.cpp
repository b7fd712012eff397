/*
 * Translates between raw stored names and lists of UTF-8 components. SplitStoredName does the
 * reading: it cuts at the separator byte, decodes each piece and only then cuts at slashes.
 * SafeComponents and DisplayName build on it, so what is checked and what is shown come from the
 * same split. StoredNameOf goes the other way and runs its own result through SplitStoredName
 * before trusting a code page.
 */
#include "archiver/names.h"

#include "archiver/header.h"
#include "platform/codepage.h"

namespace tessaly::archiver {
namespace {

std::string FromLatin1(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Latin-1 codes equal the Unicode code points, so two bytes are enough: 0xE9 becomes C3 A9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

void SplitDecoded(const std::string& text, std::vector<std::string>* parts) {
  std::string part;
  for (char c : text) {
    if (c == '/' || c == '\\') {
      if (!part.empty() && part != ".") parts->push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty() && part != ".") parts->push_back(part);
}

// Only the first two characters count, so "C:" and "C:name" both match.
bool IsDriveLetter(const std::string& part) {
  return part.size() >= 2 && part[1] == ':' &&
         ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
}

}  // namespace

bool IsValidUtf8(const std::string& bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned c = s[i];
    std::size_t len;
    unsigned cp;
    // Lead bytes C0 and C1 could only start overlong forms, and F5 and above would pass U+10FFFF;
    // they match no range here and are refused.
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (s[i + k] & 0x3F);
    }
    // The lead byte alone does not rule these out: E0 80 80 gives 0, an overlong form, and ED A0
    // 80 gives U+D800, a surrogate.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

std::string DecodeNameBytes(const std::string& bytes) {
  if (IsValidUtf8(bytes)) return bytes;
  std::string text;
  return platform::Cp932ToUtf8(bytes, &text) ? text : FromLatin1(bytes);
}

std::vector<std::string> SplitStoredName(const std::string& rawName, bool* absolute) {
  std::vector<std::string> parts;
  *absolute = false;
  std::size_t start = 0;
  bool first = true;
  while (start <= rawName.size()) {
    std::size_t end = rawName.find(kStoredSeparator, start);
    if (end == std::string::npos) end = rawName.size();
    const std::string text = DecodeNameBytes(rawName.substr(start, end - start));
    // end == 0 means that the raw name begins with the separator byte; an empty name also has end
    // == 0 but is not absolute. The slashes are looked for after decoding.
    if (first && ((end == 0 && !rawName.empty()) || text.starts_with('/') || text.starts_with('\\'))) *absolute = true;
    first = false;
    SplitDecoded(text, &parts);
    start = end + 1;
  }
  return parts;
}

namespace {

std::string Joined(const std::vector<std::string>& parts) {
  std::string raw;
  for (std::size_t i = 0; i < parts.size(); ++i) raw += (i ? std::string(1, kStoredSeparator) : "") + parts[i];
  return raw;
}

}  // namespace

std::string StoredNameOf(const std::vector<std::string>& parts) {
  const std::string utf8 = Joined(parts);
  std::vector<std::string> ansi(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // One component without a code is enough to keep the whole name as UTF-8, so the two encodings
    // are never mixed.
    if (!platform::Utf8ToAnsi(parts[i], &ansi[i])) return utf8;
  }
  // The code page's bytes may read as something else: a pair of half-width katakana can be
  // valid UTF-8, and a code page other than 932 may not read back as CP932 or hold 0xFF.
  bool absolute = false;
  const std::string raw = Joined(ansi);
  // The bytes C3 A9 are two half-width katakana in CP932 but read back as the single letter é, so
  // such a name is kept as UTF-8.
  return SplitStoredName(raw, &absolute) == parts && !absolute ? raw : utf8;
}

Status SafeComponents(const std::string& rawName, std::vector<std::string>* components) {
  bool absolute = false;
  *components = SplitStoredName(rawName, &absolute);
  const std::string shown = DisplayName(rawName);
  if (absolute) return Status::Error(shown + ": absolute path refused");
  if (components->empty()) return Status::Error("member without a name refused");
  if (IsDriveLetter(components->front())) return Status::Error(shown + ": drive letter refused");
  for (const std::string& part : *components) {
    if (part == "..") return Status::Error(shown + ": \"..\" in path refused");
    // A C string ends at a NUL, so a system call could see a shorter name than the one checked
    // here.
    if (part.find('\0') != std::string::npos) return Status::Error(shown + ": NUL in name refused");
  }
  return Status::Ok();
}

std::string DisplayName(const std::string& rawName) {
  bool absolute = false;
  const std::vector<std::string> parts = SplitStoredName(rawName, &absolute);
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

}  // namespace tessaly::archiver
