#pragma once
// Texts at the WinINet calls of the Windows FTP session: UTF-8 inside, UTF-16 at the calls, and
// the words a failure is reported in (the server's last reply, the system's text for an error).
#include <cstdint>
#include <string>

#include "platform/win32_api.h"

namespace tessaly::ftp::wininet {

// UTF-8 to UTF-16. False for bytes that are not UTF-8 or hold a NUL (no name can hold one).
bool Widen(const std::string& utf8, std::wstring* wide);
// UTF-16 to UTF-8, U+FFFD in place of what UTF-8 cannot carry.
std::string Narrow(const std::wstring& wide);

// The last line of the server's reply to the last WinINet call on this thread
// (InternetGetLastResponseInfoW), without its line end; empty when there is none.
std::string LastReply();
// The reply's three-digit code, 0 when it has none.
int ReplyCode(const std::string& reply);
// True for a reply that refuses: 4xx or 5xx.
inline bool Refusal(const std::string& reply) {
  const int code = ReplyCode(reply);
  return code >= 400 && code < 600;
}
// N from a "(N bytes)" in a 125/150 reply, -1 when there is none.
std::int64_t AnnouncedBytes(const std::string& reply);

// The system's words for `error`, with the number: WinINet's own messages for 12000-12999
// (from wininet.dll), the system's for the rest, e.g. "The operation timed out (error 12002)";
// "error N" alone where the system has no text.
std::string ErrorText(DWORD error);

// Hides the password where it stands in `text` as itself, not as a piece of a longer word: a
// server may repeat what it was sent, but a short password must not blot out every "e" of
// "Login incorrect".
std::string HidePassword(std::string text, const std::string& password);

// Six random letters and digits: two runs that upload the same name never share a file.
std::string RandomPart();

}  // namespace tessaly::ftp::wininet
