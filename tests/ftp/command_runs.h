#pragma once
// Helpers shared by the transfer control's tests: one command run as the program runs it, and
// our temporary names among a folder's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ftp/ftp_runner.h"
#include "ftp/inet.h"
#include "scripted_ui.h"

namespace tessaly::ftp {

// Runs `command` through RunFtpCommand (answering message boxes from `ui` when given, else Yes)
// and returns "" on success, else the recorded reason, which must then not be empty.
inline std::string RunCommand(Inet& inet, const std::string& command, testing::ScriptedUi* ui = nullptr) {
  testing::ScriptedUi own;
  RunFtpCommand(inet, ui ? *ui : own, command);
  EXPECT_FALSE(inet.StillExecuting()) << command;
  if (inet.LastCommandSucceeded()) {
    EXPECT_EQ(inet.LastError(), "") << command;
    return "";
  }
  EXPECT_NE(inet.LastError(), "") << command;
  return inet.LastError();
}

// Our temporary files (uploads, old archives moved aside, downloads) among `names`.
inline std::vector<std::string> PartFiles(const std::vector<std::string>& names) {
  std::vector<std::string> parts;
  for (const auto& n : names) {
    if (n.find(".tessaly-") != std::string::npos) parts.push_back(n);
  }
  return parts;
}

}  // namespace tessaly::ftp
