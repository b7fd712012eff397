/*
 * Converts names between UTF-8 and UTF-16 and turns what WinINet and Windows report into values
 * and text for the FTP session. LastReply cuts a server answer down to one line, which is the form
 * ReplyCode and AnnouncedBytes parse. LastReply reads state that WinINet keeps per thread, so it
 * has to run on the thread that made the call, before another WinINet call replaces that state.
 * The generator in RandomPart is the one thing kept here between calls.
 */
#include "ftp/reply_wininet.h"

#include <wininet.h>

#include <cctype>
#include <random>
#include <vector>

namespace tessaly::ftp::wininet {

bool Widen(const std::string& utf8, std::wstring* wide) {
  wide->clear();
  // MultiByteToWideChar fails on a length of 0, so an empty name has to succeed here.
  if (utf8.empty()) return true;
  if (utf8.find('\0') != std::string::npos) return false;
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), nullptr, 0);
  if (n <= 0) return false;
  wide->resize(std::size_t(n));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), wide->data(), n);
  return true;
}

std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(std::size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string LastReply() {
  DWORD error = 0, length = 0;
  InternetGetLastResponseInfoW(&error, nullptr, &length);  // asks for the length
  if (length == 0) return {};
  // The reported length leaves out the terminator; the extra zero ends the string inside the
  // buffer.
  std::vector<wchar_t> buffer(length + 1, L'\0');
  DWORD size = length + 1;
  if (!InternetGetLastResponseInfoW(&error, buffer.data(), &size)) return {};
  std::string text = Narrow(std::wstring(buffer.data()));
  // A multi-line reply ends with the line that carries its code and its gist.
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // Trailing breaks must be gone by now, or the last one found would leave an empty line.
  // "230-Hello\r\n230 Done\r\n" gives "230 Done".
  const std::size_t lastBreak = text.find_last_of("\r\n");
  if (lastBreak != std::string::npos) text.erase(0, lastBreak + 1);
  return text;
}

int ReplyCode(const std::string& reply) {
  if (reply.size() < 3) return 0;
  int code = 0;
  for (int i = 0; i < 3; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(reply[i]))) return 0;
    code = code * 10 + (reply[i] - '0');
  }
  // A fourth character must be a blank or a hyphen, so "2265 files" yields 0, not 226.
  return reply.size() == 3 || reply[3] == ' ' || reply[3] == '-' ? code : 0;
}

// Searches from the back, so brackets in a file name do no harm: "150 Opening a(1).txt (2048
// bytes)" gives 2048.
std::int64_t AnnouncedBytes(const std::string& reply) {
  const std::size_t close = reply.rfind(" bytes)");
  if (close == std::string::npos) return -1;
  const std::size_t open = reply.rfind('(', close);
  if (open == std::string::npos || open + 1 == close) return -1;
  std::int64_t n = 0;
  for (std::size_t i = open + 1; i < close; ++i) {
    // The limit leaves room for one more digit up to 9, so a huge count returns -1 instead of
    // overflowing.
    if (!std::isdigit(static_cast<unsigned char>(reply[i])) || n > (INT64_MAX - 9) / 10) return -1;
    n = n * 10 + (reply[i] - '0');
  }
  return n;
}

std::string ErrorText(DWORD error) {
  const bool ownError = error >= INTERNET_ERROR_BASE && error <= INTERNET_ERROR_LAST;
  const HMODULE module = ownError ? GetModuleHandleW(L"wininet.dll") : nullptr;
  wchar_t* text = nullptr;
  // Without IGNORE_INSERTS, a message holding %1 would ask for arguments that are not passed.
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                      (module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
  const DWORD n = FormatMessageW(flags, module, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string words = n && text ? Narrow(std::wstring(text, n)) : "";
  if (text) LocalFree(text);
  while (!words.empty() && (words.back() == '\r' || words.back() == '\n' || words.back() == ' ' || words.back() == '.')) {
    words.pop_back();
  }
  const std::string number = "error " + std::to_string(error);
  return words.empty() ? number : words + " (" + number + ")";
}

namespace {
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
}  // namespace

std::string HidePassword(std::string text, const std::string& password) {
  if (password.empty()) return text;
  for (std::size_t pos = 0; (pos = text.find(password, pos)) != std::string::npos;) {
    const std::size_t end = pos + password.size();
    // A match is part of a word only if the characters on both sides of an edge are letters or
    // digits: "cat" stays in "concat" but is hidden in "cat!".
    const bool inWord = (pos > 0 && IsWordChar(text[pos - 1]) && IsWordChar(password.front())) ||
                        (end < text.size() && IsWordChar(text[end]) && IsWordChar(password.back()));
    if (inWord) {
      ++pos;
      continue;
    }
    text.replace(pos, password.size(), "****");
    // Steps past the mask; a password of "*" would otherwise match its own replacement forever.
    pos += 4;
  }
  return text;
}

std::string RandomPart() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // The system's random numbers, mixed with what tells threads and moments apart, in case the
  // runtime's random_device is a fixed sequence.
  thread_local std::mt19937_64 random{(std::uint64_t(std::random_device{}()) << 32) ^
                                      (std::uint64_t(GetCurrentThreadId()) << 16) ^ GetTickCount64() ^
                                      std::uint64_t(GetCurrentProcessId())};
  // sizeof counts the closing NUL, so 37 - 2 = 35 is the index of the last character.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
  std::string part;
  for (int i = 0; i < 6; ++i) part += kChars[pick(random)];
  return part;
}

}  // namespace tessaly::ftp::wininet
