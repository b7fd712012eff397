#pragma once
// The archiver's single entry point, as the program calls it.
//
// Runs one command line (UTF-8 bytes; fields separated by blanks, a field in double quotes may
// hold blanks and commas) and answers 0 on success, non-zero on failure. A reason, when there is
// one, is written into `output` (at most outputSize bytes, always NUL-terminated when
// outputSize > 0); after a build that left entries out, the output names them (as far as it
// holds). `window` is the caller's window handle: a CallContext registered for it
// (call_context.h) gives the call the Env its files are reached through, a cancel flag,
// progress counters, the whole list of the entries left out, and "u" that replaces the archive
// instead of adding to it. A call with no Env, neither in its context nor from a
// ScopedUnlhaEnv, fails with 3 and touches nothing. Thread-safe; never throws.
#include <cstdint>

namespace tessaly::archiver {

int Unlha(std::uintptr_t window, const char* commandLine, char* output, unsigned long outputSize);

}  // namespace tessaly::archiver
