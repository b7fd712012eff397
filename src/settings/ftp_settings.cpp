/*
 * Maps the lines of the settings file to the fields of FtpSettings and back, with the password
 * passing through the secret store in both directions. The writer checks every value and protects
 * the password before it touches the file, so a refusal leaves the file as it was.
 */
#include "settings/ftp_settings.h"


#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/env.h"
#include "platform/path.h"
#include "util/text_files.h"

namespace tessaly::settings {
namespace {

constexpr int kLineCount = 6;
constexpr int kPasswordLine = 2;  // zero-based

// The fields in the order of the file's lines.
constexpr std::string FtpSettings::*kFields[kLineCount] = {
    &FtpSettings::ftpServer, &FtpSettings::ftpUser, &FtpSettings::ftpPassword,
    &FtpSettings::ftpFolder, &FtpSettings::ftpFile, &FtpSettings::lzhPath};

}  // namespace

int ReadFtpSettings(platform::Env& env, const std::string& appDir, const platform::SecretStore& secrets,
                    FtpSettings& settings) {
  std::string path = appDir + kFtpFileName;
  std::string text;
  util::ReadTextFile(env, path, text);
  std::vector<std::string> pieces = util::SplitAtCrLf(text);
  // A text of two pieces sets ftpServer and ftpUser and returns 2. Pieces beyond kLineCount are
  // never looked at, which keeps the index within kFields.
  int count = int(std::min<size_t>(pieces.size(), kLineCount));
  for (int line = 0; line < count; ++line) {
    std::string& piece = pieces[size_t(line)];
    settings.*kFields[line] = line == kPasswordLine ? secrets.Unprotect(piece) : std::move(piece);
  }
  return count;
}

Status WriteFtpSettings(platform::Env& env, const std::string& appDir, const platform::SecretStore& secrets,
                        const FtpSettings& settings) {
  for (int line = 0; line < kLineCount; ++line) {
    if ((settings.*kFields[line]).find(util::kCrLf) != std::string::npos) {
      return Status::Error("line " + std::to_string(line + 1) +
                           " of the settings holds a line break and cannot be stored");
    }
  }
  std::string protectedPassword;
  if (Status s = secrets.Protect(settings.ftpPassword, &protectedPassword); !s.ok()) {
    return Status::Error("the password cannot be protected: " + s.reason());
  }
  // The order must match kFields, by which the reader assigns the lines. Only the password's place
  // differs, holding the protected text instead of the field.
  std::vector<std::string> lines = {settings.ftpServer, settings.ftpUser,  protectedPassword,
                                    settings.ftpFolder, settings.ftpFile, settings.lzhPath};
  std::string path = appDir + kFtpFileName;
  return util::ReplaceTextFileLines(env, path, lines);
}

std::string FtpFileOf(const std::string& lzhPath) {
  return util::SplitAtLast(lzhPath, platform::kSep, false);
}

std::string DefaultLzhPath(platform::Env& env) {
  std::string home = env.HomeFolder();
  // A home folder that is the root already ends in the separator. Clearing it avoids a doubled
  // one: "/" gives "/alll.lzh".
  if (home == platform::kRootFolder) home.clear();
  return home + platform::kSep + "alll.lzh";
}

}  // namespace tessaly::settings
