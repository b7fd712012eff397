#pragma once
// The connection set-up both runs perform and RunFtpCommand, which hands one command to the
// transfer control and waits for it while keeping the windows alive.
#include <cstdint>
#include <functional>
#include <string>

#include "ftp/inet.h"
#include "platform/ui.h"

namespace tessaly::ftp {

// Stores the server, the login and FTP as the protocol in `inet` (URL, UserName, Password,
// Protocol = 2, in that order). Connects nothing: the first command does.
void SetUpConnection(Inet& inet, const std::string& server, const std::string& user,
                     const std::string& password);

// Bytes moved so far and the size being moved (0 while not known).
using TransferProgress = std::function<void(std::uint64_t moved, std::uint64_t size)>;

// Starts `command` on `inet` and waits until it is finished: reads StillExecuting at once and,
// while it is true, waits up to 100 ms (returning as soon as the command ends), asks the user
// a host-key question that the command has parked (a Yes/No box through `ui`, see
// HostKeyQuestionText) and hands back the answer, processes the waiting window events once
// through `ui`, reports `progress` when given, and reads again. Call it on the thread that may
// show message boxes.
// Sets no time limit of its own (the control's time-outs end a dead command). The outcome is
// left in inet.LastCommandSucceeded() / LastError() / LastFailureKind().
void RunFtpCommand(Inet& inet, platform::Ui& ui, const std::string& command,
                   const TransferProgress& progress = nullptr);

// The waiting part of RunFtpCommand, for a command already started on `inet`: returns once
// StillExecuting reads false (at once when it already does).
void WaitForFtpCommand(Inet& inet, platform::Ui& ui, const TransferProgress& progress = nullptr);

// Asks the user, through `ui`, a host-key question that the running command has parked, and
// hands back the answer; does nothing when none waits. For a caller that polls on its own.
void AnswerPendingQuestion(Inet& inet, platform::Ui& ui);

// The question put to the user about a host key that no known-hosts file holds: the server,
// the key's type and its fingerprint as OpenSSH shows them, and what Yes and No do.
std::string HostKeyQuestionText(const HostKeyQuestion& question);

}  // namespace tessaly::ftp
