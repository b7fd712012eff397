#pragma once
// The archiver's command lines: fields, switches and the list file.
#include <string>
#include <vector>

#include "archiver/archive.h"
#include "platform/env.h"
#include "platform/status.h"

namespace tessaly::archiver {

struct Command {
  char verb = 0;  // 'u' update, 'x' extract, 'l' list, 't' test
  BuildOptions build;
  ExtractOptions extract;
  std::vector<std::string> arguments;  // the fields that are not switches, in order
};

// Parses a whole command line, its fields split as util::SplitFields does. Unknown commands or switches, and a wrong number of arguments,
// are failures whose reason says what was wrong.
Status ParseCommand(const std::string& line, Command* command);

// The entries of a list file: one per line (CR LF or LF), optional double quotes around an
// entry, empty lines ignored. Read through `env`; anything but a regular file is refused.
Status ReadListFile(platform::Env& env, const std::string& path, std::vector<std::string>* entries);

}  // namespace tessaly::archiver
