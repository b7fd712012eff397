#pragma once
// Stored names: turning a member's raw name into path components, and checking that a member
// stays inside the folder it is extracted to.
#include <string>
#include <vector>

#include "platform/status.h"

namespace tessaly::archiver {

// The bytes as UTF-8: kept when they are valid UTF-8, else decoded as Shift_JIS (CP932), else
// as Latin-1, so that every name gives some text.
std::string DecodeNameBytes(const std::string& bytes);

// True iff `bytes` is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(const std::string& bytes);

// Splits a raw stored name into decoded components. Each piece between 0xFF separators is decoded
// first and then split at '/' and '\', so a Shift_JIS second byte 0x5C never splits a name.
// Empty and "." components are dropped; *absolute is set when the name starts with a separator.
std::vector<std::string> SplitStoredName(const std::string& rawName, bool* absolute);

// The raw stored name of a path's components (UTF-8, as the Env names them), joined by 0xFF.
// Where the system has an ANSI code page (Windows) the name is written in it when every
// character of every component has a code there and SplitStoredName gives exactly `parts` back,
// so that the system's own LHA tools show it and this reader reads it back unchanged; otherwise
// (always on Linux) the components are kept as UTF-8. No character is ever replaced.
std::string StoredNameOf(const std::vector<std::string>& parts);

// The components of a member that may be extracted below a target folder. Fails (naming the
// member) for absolute names, drive letters, ".." parts and names with no component at all.
Status SafeComponents(const std::string& rawName, std::vector<std::string>* components);

// The name as the listing shows it: components joined with '/'.
std::string DisplayName(const std::string& rawName);

}  // namespace tessaly::archiver
