#pragma once
// The connection set-up both runs perform and RunFtpCommand, which hands one command to the
// transfer control and waits for it while keeping the windows alive.
#include <string>

#include "ftp/inet.h"
#include "platform/ui.h"

namespace tessaly::ftp {

// Stores the server, the login and FTP as the protocol in `inet` (URL, UserName, Password,
// Protocol = 2, in that order). Connects nothing: the first command does.
void SetUpConnection(Inet& inet, const std::string& server, const std::string& user,
                     const std::string& password);

// Starts `command` on `inet` and waits until it is finished: reads StillExecuting at once and,
// while it is true, sleeps 100 ms, processes the waiting window events once through `ui` and
// reads again. Sets no time limit of its own (the control's time-outs end a dead command).
// The outcome is left in inet.LastCommandSucceeded() / LastError().
void RunFtpCommand(Inet& inet, platform::Ui& ui, const std::string& command);

// One argument of a command text: in double quotes when it holds a blank or a comma, otherwise
// unchanged. Nothing inside is escaped.
std::string QuoteField(const std::string& field);

}  // namespace tessaly::ftp
