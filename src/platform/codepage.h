#pragma once
// Text encodings the platform converts between.
#include <string>

namespace tessaly::platform {

// Decodes Shift_JIS as Windows code page 932 into UTF-8. False (and *text unchanged) when the
// bytes are not valid CP932 or the conversion is not available.
bool Cp932ToUtf8(const std::string& bytes, std::string* text);

}  // namespace tessaly::platform
