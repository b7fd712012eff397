/*
 * Turns a command line into a Command, and the text of a list file into its entries. ParseCommand
 * takes the verb from the first field, then hands each later field to that verb's switch routine
 * or keeps it as an argument. The arguments are counted last, so switches may stand anywhere after
 * the verb.
 */
#include "archiver/command_line.h"

#include "util/fields.h"


namespace tessaly::archiver {
namespace {

// Applies one switch of `u`; see FORMAT.md for what each one means.
bool ApplyUpdateSwitch(const std::string& s, BuildOptions* o) {
  // Switches apply in order and a later one overrides an earlier: "-o2 -o0" leaves method at kLh7
  // but compress false.
  if (s == "-a0" || s == "-a1") o->attributes = s == "-a1";
  else if (s == "-r0") o->recurse = false, o->folderMembers = true;
  else if (s == "-r1") o->recurse = true, o->folderMembers = false;
  else if (s == "-r2") o->recurse = true, o->folderMembers = true;
  else if (s == "-x0") o->withPaths = false;
  else if (s == "-x" || s == "-x1") o->withPaths = true;
  else if (s == "-l0" || s == "-l1") o->followLinks = s == "-l1";
  else if (s == "-jp0") o->threads = 1;
  else if (s == "-jp1") o->threads = 0;
  else if (s == "-o0") o->compress = false;
  else if (s == "-o1") o->compress = true, o->method = Method::kLh5;
  else if (s == "-o2") o->compress = true, o->method = Method::kLh7;
  else return false;
  return true;
}

bool ApplyExtractSwitch(const std::string& s, ExtractOptions* o) {
  if (s == "-c") return true;  // overwrite without asking: the only way we extract
  if (s == "-jp0") o->threads = 1;
  else if (s == "-jp1") o->threads = 0;
  else return false;
  return true;
}

}  // namespace

Status ParseCommand(const std::string& line, Command* c) {
  std::vector<std::string> fields;
  if (Status s = util::SplitFields(line, &fields); !s.ok()) {
    return Status::Error("malformed command line: " + s.reason());
  }
  if (fields.empty()) return Status::Error("empty command line");
  const std::string& verb = fields[0];
  // Whole fields are compared, so "ux" or an empty first field is refused here and verb[0] below
  // exists. Up to this point *c is untouched; a later failure leaves it partly filled.
  if (verb != "u" && verb != "x" && verb != "l" && verb != "t") return Status::Error("unknown command \"" + verb + "\"");
  *c = Command();
  c->verb = verb[0];
  for (std::size_t i = 1; i < fields.size(); ++i) {
    const std::string& f = fields[i];
    // A lone "-" is an argument; a longer field that starts with '-' is a switch, even after the
    // arguments.
    if (f.size() > 1 && f[0] == '-') {
      const bool known = c->verb == 'u' ? ApplyUpdateSwitch(f, &c->build)
                         : c->verb == 'x' ? ApplyExtractSwitch(f, &c->extract)
                                          : false;
      if (!known) return Status::Error("unknown switch " + f + " for command " + verb);
    } else {
      c->arguments.push_back(f);
    }
  }
  const std::size_t n = c->arguments.size();
  // A bare "@" names no file and is refused. The '@' stays in arguments[2].
  if (c->verb == 'u' && (n != 3 || c->arguments[2].size() < 2 || c->arguments[2][0] != '@'))
    return Status::Error("usage: u [switches] ARCHIVE BASE_FOLDER @LISTFILE");
  if (c->verb == 'x' && n != 2) return Status::Error("usage: x -c ARCHIVE TARGET_FOLDER/");
  if ((c->verb == 'l' || c->verb == 't') && n != 1) return Status::Error(std::string("usage: ") + c->verb + " ARCHIVE");
  return Status::Ok();
}

Status ReadListFile(platform::Env& env, const std::string& path, std::vector<std::string>* entries) {
  std::string text;
  // The Env refuses anything but a regular file, so a FIFO named as the list never blocks.
  if (Status s = env.ReadWholeFile(path, &text); !s.ok()) return s;
  // Cleared only after the read succeeded, so a failure leaves the caller's entries as they were.
  entries->clear();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The last line may lack its LF; start then becomes size + 1, which ends the loop.
    if (end == std::string::npos) end = text.size();
    std::string entry = text.substr(start, end - start);
    // The CR goes before the quotes are looked at, or it would hide the closing one.
    if (!entry.empty() && entry.back() == '\r') entry.pop_back();
    // A single `"` is kept as it is; `""` becomes empty and is dropped below.
    if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') entry = entry.substr(1, entry.size() - 2);
    if (!entry.empty()) entries->push_back(entry);
    start = end + 1;
  }
  return Status::Ok();
}

}  // namespace tessaly::archiver
