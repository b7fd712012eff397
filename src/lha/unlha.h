#pragma once
// The archiver's single entry point, as the program calls it.
//
// Runs one command line (UTF-8 bytes; fields separated by blanks, a field in double quotes may
// hold blanks and commas) and answers 0 on success, non-zero on failure. A reason, when there is
// one, is written into `output` (at most outputSize bytes, always NUL-terminated when
// outputSize > 0). `window` is the caller's window handle; it is not used. Thread-safe; never
// throws.
#include <cstdint>

namespace tessaly::lha {

int Unlha(std::uintptr_t window, const char* commandLine, char* output, unsigned long outputSize);

}  // namespace tessaly::lha
