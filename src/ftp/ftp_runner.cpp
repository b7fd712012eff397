#include "ftp/ftp_runner.h"

#include "platform/fs.h"

namespace tessaly::ftp {

void SetUpConnection(Inet& inet, const std::string& server, const std::string& user,
                     const std::string& password) {
  inet.URL = server;
  inet.UserName = user;
  inet.Password = password;
  inet.Protocol = 2;
}

void RunFtpCommand(Inet& inet, platform::Ui& ui, const std::string& command) {
  inet.Execute("", command);
  while (inet.StillExecuting()) {
    platform::SleepMilliseconds(100);
    ui.DoEvents();
  }
}

}  // namespace tessaly::ftp
