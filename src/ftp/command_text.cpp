/*
 * Parses the two texts an FTP job is given: a command line into a verb with its arguments, and a
 * server field into a base URL, start folder and TLS or SFTP settings. It works on text alone and
 * connects to nothing. Failures come back as a Status, and those that quote the server field pass
 * it through Shown first, so that a login typed there is not repeated.
 */
#include "ftp/command_text.h"

#include <algorithm>
#include <cctype>

#include "ftp/ftp_runner.h"
#include "util/fields.h"

namespace tessaly::ftp {
namespace {

std::string Upper(std::string s) {
  // toupper is undefined for negative values, which bytes above 0x7F would be where char is
  // signed.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Unquoted(const std::string& s) {
  // The size test keeps a lone quote from counting as both the opening and the closing one.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

// The server field as a message may show it: a login written into it ("user:password@host")
// is left out.
std::string Shown(const std::string& field) {
  const size_t at = field.rfind('@');
  if (at == std::string::npos) return field;
  const size_t scheme = field.find("://");
  const size_t start = scheme == std::string::npos || scheme > at ? 0 : scheme + 3;
  return field.substr(0, start) + "...@" + field.substr(at + 1);
}

// Splits "host", "host:port", "[v6]" or "[v6]:port"; the port is 22 unless given.
bool SplitHostPort(const std::string& hostPort, std::string* host, int* port) {
  std::string portText;
  // front() needs a non-empty text; ParseServer has refused an empty host before it calls this.
  if (hostPort.front() == '[') {
    const size_t close = hostPort.find(']');
    if (close == std::string::npos || close == 1) return false;
    *host = hostPort.substr(1, close - 1);
    const std::string rest = hostPort.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    if (!rest.empty()) portText = rest.substr(1);
  } else {
    const size_t colon = hostPort.find(':');
    if (colon != std::string::npos && hostPort.find(':', colon + 1) != std::string::npos) {
      return false;  // an IPv6 address goes in brackets
    }
    *host = hostPort.substr(0, colon);
    if (colon != std::string::npos) portText = hostPort.substr(colon + 1);
  }
  if (host->empty()) return false;
  *port = 22;
  // Without port digits the 22 stands, but "host:" with nothing after the colon is refused.
  if (portText.empty()) return hostPort.back() != ':';
  // Five digits at most keep std::stoi from overflowing; 99999 gets past this line and fails the
  // range test.
  if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos) return false;
  *port = std::stoi(portText);
  return *port >= 1 && *port <= 65535;
}

}  // namespace

bool SafeForCommandLine(const std::string& name) {
  // The length 3 is needed: without it the string would end at the NUL, and only CR and LF would
  // be looked for.
  return name.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

Status ParseCommand(const std::string& text, Command* command) {
  const size_t blank = text.find(' ');
  const std::string keyword = Upper(text.substr(0, blank));
  const std::string rest = blank == std::string::npos ? "" : text.substr(blank + 1);
  // Tested on the whole text before any verb is handled, so CD is covered as well as PUT and GET.
  if (!SafeForCommandLine(text)) return Status::Error(keyword + ": line breaks in a name");
  command->args.clear();
  if (keyword == "CD") {
    command->verb = Verb::Cd;
    // All that follows the first blank is one name, so CD my folder works without quotes.
    command->args.push_back(Unquoted(rest));
    return Status::Ok();
  }
  if (keyword == "CLOSE") {
    command->verb = Verb::Close;
    return Status::Ok();
  }
  if (keyword != "PUT" && keyword != "GET") {
    return Status::Error("unknown command \"" + keyword + "\"");
  }
  command->verb = keyword == "PUT" ? Verb::Put : Verb::Get;
  Status split = util::SplitFields(rest, &command->args);
  if (!split.ok()) return Status::Error(keyword + ": " + split.reason());
  if (command->args.size() != 2) {
    return Status::Error(keyword + " needs two names (a name holding a blank must be quoted), got " +
                         std::to_string(command->args.size()));
  }
  for (const auto& arg : command->args) {
    if (arg.empty()) return Status::Error(keyword + ": empty name");
  }
  return Status::Ok();
}

Status ParseServer(const std::string& field, Server* server) {
  if (field.empty()) return Status::Error("no server name given");
  std::string rest = field;
  std::string scheme = "ftp";
  if (const size_t sep = rest.find("://"); sep != std::string::npos) {
    scheme = rest.substr(0, sep);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    rest = rest.substr(sep + 3);
  }
  if (scheme != "ftp" && scheme != "ftps" && scheme != "ftpes" && scheme != "sftp") {
    return Status::Error("unsupported server address \"" + Shown(field) +
                         "\" (use ftp://, ftps://, ftpes:// or sftp://)");
  }
  // Only the first slash divides host from folder: "host/a/b/" gives "host" and, once the trailing
  // slash is gone, "a/b".
  const size_t slash = rest.find('/');
  std::string host = rest.substr(0, slash);
  server->startFolder = slash == std::string::npos ? "" : rest.substr(slash + 1);
  while (!server->startFolder.empty() && server->startFolder.back() == '/') {
    server->startFolder.pop_back();
  }
  const bool badHost = host.empty() || host.front() == ':' ||
                       std::any_of(host.begin(), host.end(), [](unsigned char c) {
                         return c <= ' ' || c == '@' || c == '\\' || c == 0x7f;
                       });
  // badHost is true for an "@" too, so this test comes first to give the message that tells the
  // user what to change.
  if (host.find('@') != std::string::npos) {
    return Status::Error("the server address \"" + Shown(field) +
                         "\" holds a login; give the login ID and password in their own fields");
  }
  if (badHost) return Status::Error("no usable host name in \"" + Shown(field) + "\"");
  server->sftp = scheme == "sftp";
  // SFTP alone gets its host and port taken apart here; for the other schemes a port stays in the
  // text of baseUrl.
  if (server->sftp) {
    server->requireTls = false;
    if (!SplitHostPort(host, &server->host, &server->port)) {
      return Status::Error("no usable host name and port in \"" + Shown(field) + "\"");
    }
    server->baseUrl = "sftp://" + host;
    return Status::Ok();
  }
  server->requireTls = scheme != "ftp";
  // Explicit TLS is plain FTP upgraded by AUTH TLS; libcurl calls that ftp:// with TLS required.
  server->baseUrl = (scheme == "ftps" ? "ftps://" : "ftp://") + host;
  return Status::Ok();
}

}  // namespace tessaly::ftp
