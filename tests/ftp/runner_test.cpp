// RunFtpCommand's wait: the event loop stays alive during a transfer, and a command that is
// already finished costs no sleep.
#include "platform/env.h"
#include "ftp/ftp_runner.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include "ftp_server.h"
#include "scripted_ui.h"
#include "temp_dir.h"

namespace tessaly::ftp {
namespace {

// libcurl is set up before main() and so before any thread, as the program does.
[[maybe_unused]] const bool kCurlReady = (GlobalInit(), true);

TEST(FtpRunner, ATimerPostedBeforeALongTransferFiresDuringIt) {
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  testing::TempDir local;
  testing::FtpServerOptions options;
  options.rateLimitBytesPerSecond = 256 * 1024;
  std::string error;
  auto server = testing::FtpServer::StartPlain(options, &error);
  ASSERT_TRUE(server) << error;
  testing::WritePatternFile(local / "a.lzh", 1 << 20);

  Inet inet{*tessaly::platform::Env::Default()};
  SetUpConnection(inet, server->hostPort(), options.user, options.password);
  bool fired = false, firedDuringTransfer = false;
  QTimer::singleShot(300, [&] {
    fired = true;
    firedDuringTransfer = inet.StillExecuting();
  });
  testing::ScriptedUi ui;
  RunFtpCommand(inet, ui, "PUT " + local / "a.lzh" + " a.lzh");
  EXPECT_TRUE(inet.LastCommandSucceeded()) << inet.LastError();
  EXPECT_TRUE(fired);
  EXPECT_TRUE(firedDuringTransfer);
  EXPECT_GT(ui.doEventsCalls(), 5);
}

TEST(FtpRunner, ACommandFinishedBeforeTheFirstPollReturnsWithoutSleeping) {
  const char* rows[] = {"LIST /", "PUT only-one-name"};
  for (const char* command : rows) {
    Inet inet{*tessaly::platform::Env::Default()};
    SetUpConnection(inet, "127.0.0.1:1", "tessaly", "pw");
    testing::ScriptedUi ui;
    RunFtpCommand(inet, ui, command);
    EXPECT_EQ(ui.doEventsCalls(), 0) << command;
    EXPECT_FALSE(inet.LastCommandSucceeded()) << command;
  }
}

}  // namespace
}  // namespace tessaly::ftp

