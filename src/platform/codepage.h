#pragma once
// Text encodings the platform converts between. Inside the program every text is UTF-8.
#include <string>
#include <string_view>

namespace tessaly::platform {

// Decodes Shift_JIS as Windows code page 932 into UTF-8. False (and *text unchanged) when the
// bytes are not valid CP932 or the conversion is not available.
bool Cp932ToUtf8(const std::string& bytes, std::string* text);

// `text` (UTF-8) in the system's ANSI code page, for names that programs of that system read in
// it. True only when every character has a code of its own there (no best-fit look-alike, no
// default character). Always false on Linux, which has no ANSI code page, and on a Windows whose
// ANSI code page is UTF-8: the text then stays as it is.
bool Utf8ToAnsi(std::string_view text, std::string* bytes);

// The data files (ftp.txt, backuplist.txt, checkfile.txt) are in the system's ANSI code page.
//
// Linux has none: the file system's own bytes are the text, so both functions keep the bytes as
// they are and whatever a file holds survives a read and a write unchanged.
//
// Windows: the ANSI code page is the system's (CP_ACP: 932 on Japanese systems). A text that it
// cannot hold exactly is written as UTF-8 after a byte-order mark, and a file that starts with
// that mark is read as UTF-8, so no character is ever lost or replaced by a look-alike.

// The text (UTF-8) of a data file's bytes. Windows: after a UTF-8 byte-order mark the rest is
// UTF-8 (the mark is dropped); otherwise the bytes are converted from the ANSI code page. Never
// fails: a byte sequence the encoding does not define becomes U+FFFD (UTF-8) or the code page's
// own stand-in character.
std::string DataFileText(std::string_view bytes);

// The bytes of a data file that holds `text` (UTF-8). Windows: the text in the ANSI code page
// when every character has a code of its own there (no best-fit look-alike, no default
// character); otherwise the UTF-8 byte-order mark followed by the text. A text that is not
// valid UTF-8 is written after the mark as it is.
std::string DataFileBytes(std::string_view text);

// The UTF-8 byte-order mark.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

}  // namespace tessaly::platform
