#include "lha/unlha.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace tessaly::lha {

int Unlha(std::uintptr_t /*window*/, const char* /*commandLine*/, char* output, unsigned long outputSize) {
  const std::string reason = "not implemented";
  if (output != nullptr && outputSize > 0) {
    const std::size_t n = std::min<std::size_t>(reason.size(), outputSize - 1);
    std::memcpy(output, reason.data(), n);
    output[n] = '\0';
  }
  return 1;
}

}  // namespace tessaly::lha
