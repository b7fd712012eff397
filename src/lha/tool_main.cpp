// tessaly-lha: the archiver's command lines from a shell.
#include <cstdio>
#include <string>

#include "lha/unlha.h"

int main(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) line += std::string(i > 1 ? " " : "") + argv[i];
  char out[4096];
  const int rc = tessaly::lha::Unlha(0, line.c_str(), out, sizeof out);
  if (out[0] != '\0') std::fprintf(stderr, "%s\n", out);
  return rc == 0 ? 0 : 1;
}
