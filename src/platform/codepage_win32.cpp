// Code pages on Windows: CP932 for names read from archives, the system's ANSI code page for the
// names written into them and for the data files (UTF-8 after a byte-order mark where it falls
// short).
#include "platform/codepage.h"
#include "platform/env_win32_internal.h"

namespace tessaly::platform {
namespace {

// `bytes` in `codePage` to UTF-16; false when `flags` holds MB_ERR_INVALID_CHARS and a sequence
// is not defined there.
bool ToWide(UINT codePage, DWORD flags, std::string_view bytes, std::wstring* wide) {
  wide->clear();
  if (bytes.empty()) return true;
  const int n = MultiByteToWideChar(codePage, flags, bytes.data(), int(bytes.size()), nullptr, 0);
  if (n <= 0) return false;
  wide->resize(std::size_t(n));
  MultiByteToWideChar(codePage, flags, bytes.data(), int(bytes.size()), wide->data(), n);
  return true;
}

// UTF-16 in the ANSI code page; false when a character has no code of its own there.
bool ToAnsi(const std::wstring& wide, std::string* bytes) {
  bytes->clear();
  if (wide.empty()) return true;
  BOOL usedDefault = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()), nullptr, 0,
                                    nullptr, &usedDefault);
  if (n <= 0 || usedDefault) return false;
  bytes->resize(std::size_t(n));
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()), bytes->data(), n, nullptr,
                      &usedDefault);
  return !usedDefault;
}

}  // namespace

bool Cp932ToUtf8(const std::string& bytes, std::string* text) {
  std::wstring wide;
  std::string out;
  if (!ToWide(932, MB_ERR_INVALID_CHARS, bytes, &wide) || !win32::Narrow(wide, &out)) return false;
  *text = std::move(out);
  return true;
}

bool Utf8ToAnsi(std::string_view text, std::string* bytes) {
  std::wstring wide;
  std::string out;
  if (GetACP() == CP_UTF8 || !win32::Widen(text, &wide) || !ToAnsi(wide, &out)) return false;
  *bytes = std::move(out);
  return true;
}

std::string DataFileText(std::string_view bytes) {
  const bool marked = bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom;
  if (marked) bytes.remove_prefix(kUtf8Bom.size());
  std::wstring wide;
  ToWide(marked ? CP_UTF8 : CP_ACP, 0, bytes, &wide);
  return win32::NarrowForMessage(wide);
}

std::string DataFileBytes(std::string_view text) {
  // A system whose ANSI code page is UTF-8 holds every text as it is.
  if (GetACP() == CP_UTF8) return std::string(text);
  std::string bytes;
  if (Utf8ToAnsi(text, &bytes)) return bytes;
  return std::string(kUtf8Bom) + std::string(text);
}

}  // namespace tessaly::platform
