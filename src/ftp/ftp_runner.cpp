#include "ftp/ftp_runner.h"


namespace tessaly::ftp {

void SetUpConnection(Inet& inet, const std::string& server, const std::string& user,
                     const std::string& password) {
  inet.URL = server;
  inet.UserName = user;
  inet.Password = password;
  inet.Protocol = 2;
}

void RunFtpCommand(Inet& inet, platform::Ui& ui, const std::string& command, const TransferProgress& progress) {
  constexpr int kPollMs = 100;
  inet.Execute("", command);
  while (inet.StillExecuting()) {
    inet.WaitForEnd(kPollMs);
    ui.DoEvents();
    if (progress) progress(inet.TransferredBytes(), inet.TransferSize());
  }
}

}  // namespace tessaly::ftp
