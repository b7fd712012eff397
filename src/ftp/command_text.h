#pragma once
// The transfer control's command language and server field, taken apart.
#include <string>
#include <vector>

#include "platform/status.h"

namespace tessaly::ftp {

enum class Verb { Cd, Put, Get, Close };

struct Command {
  Verb verb = Verb::Close;
  std::vector<std::string> args;  // CD: 1 (may be empty), PUT/GET: 2, CLOSE: 0
};

// Parses "CD folder", "PUT local remote", "GET remote local", "CLOSE" (keyword in any letter
// case). A quoted argument runs to the next double quote; an unquoted one to the next blank,
// except that CD takes the whole rest of the line. Fails, with a reason naming the command,
// for an unknown keyword, a wrong number of arguments, an unclosed quote or an empty name.
Status ParseCommand(const std::string& text, Command* command);

struct Server {
  std::string baseUrl;        // "ftp://host:port", "ftps://host:port" or "sftp://host:port",
                              // no trailing "/"
  bool requireTls = false;    // ftps:// and ftpes://: TLS on control and data, or failure
  bool sftp = false;          // sftp://: SFTP over SSH
  std::string startFolder;    // the URL's path, if any ("" = the login folder)
  // SFTP: the host as given (an IPv6 address without its brackets) and the port (22 unless
  // given), as known-hosts files name the server.
  std::string host;
  int port = 0;
};

// Reads a server field: "host", "host:port", or a URL with ftp://, ftps:// (implicit TLS),
// ftpes:// (explicit TLS) or sftp://. Fails for an empty host, another scheme, characters that
// do not belong in a host (blanks, control characters, "@"), or (SFTP) a port that is not a
// number from 1 to 65535; the reason never shows a login written into the field
// ("user:password@").
Status ParseServer(const std::string& field, Server* server);

// True iff `name` can go into an FTP command line unchanged (no CR, LF or NUL).
bool SafeForCommandLine(const std::string& name);

}  // namespace tessaly::ftp
