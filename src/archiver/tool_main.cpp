// tessaly-lha: the archiver's command lines from a shell, e.g.
//   tessaly-lha u -o2 a.lzh /base/ @list.txt      tessaly-lha x -c a.lzh out/
//   tessaly-lha l a.lzh                           tessaly-lha t a.lzh
// The arguments are joined into one command line, each quoted when it holds a blank or comma.
// Exit status 0 on success; entries a build had to leave out are named on stderr.
#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "archiver/call_context.h"
#include "archiver/run_command.h"
#include "platform/env.h"

namespace {

constexpr const char* kUsage =
    "usage: tessaly-lha COMMAND [SWITCHES] ARCHIVE [ARGUMENTS]\n"
    "  u [-a1 -r2 -x -x1 -l1 -jp1 -o2] ARCHIVE BASE/ @LIST   add new and newer files (LIST: one path a line)\n"
    "  x -c ARCHIVE TARGET/                                 extract every member below TARGET/\n"
    "  l ARCHIVE                                            list the members\n"
    "  t ARCHIVE                                            test every member's CRC\n"
    "Exit status 0 on success. The switches are described in src/archiver/FORMAT.md.\n";

// `args`: the arguments after the program's name, UTF-8.
int Run(const std::vector<std::string>& args) {
  if (args.empty() || args[0] == "-h" || args[0] == "--help") {
    std::fputs(kUsage, args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  std::string line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool quote = arg.find_first_of(" ,") != std::string::npos || arg.empty();
    line += (i > 0 ? " " : "") + (quote ? "\"" + arg + "\"" : arg);
  }
  std::string output;
  tessaly::archiver::CallContext context;
  // The one place that hands the archiver the platform's own Env.
  const int rc = tessaly::archiver::RunCommand(*tessaly::platform::Env::Default(), line, &output, &context);
  for (const auto& skipped : context.skipped)
    std::fprintf(stderr, "tessaly-lha: skipped %s: %s\n", skipped.path.c_str(), skipped.reason.c_str());
  if (!output.empty()) {
    std::fputs(output.c_str(), rc == 0 ? stdout : stderr);
    if (output.back() != '\n') std::fputc('\n', rc == 0 ? stdout : stderr);
  }
  return rc;
}

}  // namespace

#ifdef _WIN32
// The wide arguments: main's would be in the ANSI code page, which has no code for many
// characters of a path (한 turns into "?") and is not the UTF-8 the archiver takes.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(std::size_t(n > 0 ? n : 1), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), n, nullptr, nullptr);
    arg.pop_back();  // the NUL
    args.push_back(std::move(arg));
  }
  return Run(args);
}
#else
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
