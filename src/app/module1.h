#pragma once
// The program's globals: its own folder and the FTP settings, alive for the whole program.
#include <string>

#include "settings/ftp_settings.h"

namespace tessaly::app {

struct Module1 {
  std::string appDir;                 // the program's folder, ending in the separator
  settings::FtpSettings FtpSettings;  // filled at load and by the settings window
};

}  // namespace tessaly::app
