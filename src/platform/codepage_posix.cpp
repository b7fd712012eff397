/*
 * Converts CP932 names to UTF-8 through iconv; the data-file functions return their bytes
 * unchanged, and the ANSI conversion always reports failure.
 */
#include <iconv.h>

#include "platform/codepage.h"

namespace tessaly::platform {

bool Cp932ToUtf8(const std::string& bytes, std::string* text) {
  // glibc's "SHIFT_JIS" rejects characters such as ① and ～ that CP932 has.
  iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // Four bytes per input byte is room enough: a half-width katakana grows from one byte to three.
  // The extra 4 keeps the buffer non-empty for empty input.
  std::string out(bytes.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  char* dst = out.data();
  std::size_t outLeft = out.size();
  const std::size_t rc = iconv(cd, &in, &inLeft, &dst, &outLeft);
  iconv_close(cd);
  if (rc == static_cast<std::size_t>(-1) || inLeft != 0) return false;
  out.resize(out.size() - outLeft);
  *text = std::move(out);
  return true;
}

bool Utf8ToAnsi(std::string_view, std::string*) { return false; }

std::string DataFileText(std::string_view bytes) { return std::string(bytes); }

std::string DataFileBytes(std::string_view text) { return std::string(text); }

}  // namespace tessaly::platform
