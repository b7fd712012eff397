#pragma once
// The FTP settings and their file ftp.txt in the program's folder: six lines, each ending in
// CR LF, in the order of the fields below. Line 3 holds the password in protected form, line 5
// the file-name tail of line 6. Plain C++: no Qt.
#include <string>

#include "platform/env.h"
#include "platform/secret_store.h"
#include "platform/status.h"

namespace tessaly::settings {

inline constexpr const char* kFtpFileName = "ftp.txt";
inline constexpr const char* kDefaultFtpFolder = "/htdocs";

struct FtpSettings {
  std::string ftpServer, ftpUser, ftpPassword, ftpFolder, ftpFile, lzhPath;
  bool operator==(const FtpSettings&) const = default;
};

// The settings reader's rule: reads appDir + "ftp.txt" (a missing or unreadable file is the
// empty text), splits it at every CR LF and sets the fields in line order, line 3 turned back
// by `secrets`. Stops at the first line the text does not have: that field and all later ones
// keep what they held. Lines after the sixth are ignored. Returns how many fields were set (0-6).
int ReadFtpSettings(platform::Env& env, const std::string& appDir, const platform::SecretStore& secrets,
                    FtpSettings& settings);

// Writes appDir + "ftp.txt" as six lines from `settings` (line 3 protected by `secrets`),
// through a temporary file renamed into place: on failure the old file stays whole and the
// reason says what failed. Refuses a value that holds CR LF, which would shift the lines.
// The password never appears in the file in the clear, nor in the reason.
[[nodiscard]] Status WriteFtpSettings(platform::Env& env, const std::string& appDir,
                                      const platform::SecretStore& secrets, const FtpSettings& settings);

// The file-name tail of a full archive path (everything after its last separator).
std::string FtpFileOf(const std::string& lzhPath);

// The designed start value of the archive path: the user's home folder + "/alll.lzh".
std::string DefaultLzhPath(platform::Env& env);

}  // namespace tessaly::settings
