// tessaly-lha: the archiver's command lines from a shell, e.g.
//   tessaly-lha u -o2 a.lzh /base/ @list.txt      tessaly-lha x -c a.lzh out/
//   tessaly-lha l a.lzh                           tessaly-lha t a.lzh
// The arguments are joined into one command line, each quoted when it holds a blank or comma.
// Exit status 0 on success.
#include <cstdio>
#include <string>

#include "lha/run_command.h"

int main(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool quote = arg.find_first_of(" ,") != std::string::npos || arg.empty();
    line += (i > 1 ? " " : "") + (quote ? "\"" + arg + "\"" : arg);
  }
  std::string output;
  const int rc = tessaly::lha::RunCommand(line, &output);
  if (!output.empty()) {
    std::fputs(output.c_str(), rc == 0 ? stdout : stderr);
    if (output.back() != '\n') std::fputc('\n', rc == 0 ? stdout : stderr);
  }
  return rc;
}
