// The desktop notification of a run's outcome, on a private session bus of the test's own, read
// back by dbus-monitor; and its absence, which must cost nothing and report nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/qt_ui.h"
#include "temp_dir.h"

namespace tt = tessaly::testing;
using Clock = std::chrono::steady_clock;

namespace {

// A session bus of our own: dbus-daemon with a private socket and an allow-all policy.
struct PrivateBus {
  tt::TempDir dir;
  std::string address;
  pid_t daemon = -1;
  pid_t monitor = -1;
  std::string monitorLog = dir / "monitor.log";

  bool Start() {
    tt::WriteFile(dir / "bus.conf",
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                  "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig><type>session</type><listen>unix:path=" + dir.path() + "/bus</listen>"
                  "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    std::string command = "dbus-daemon --config-file='" + dir.path() + "/bus.conf' --fork --print-address=1 --print-pid=1";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return false;
    char line[512];
    if (std::fgets(line, sizeof line, out)) address = line;
    if (std::fgets(line, sizeof line, out)) daemon = pid_t(std::atoi(line));
    ::pclose(out);
    while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) address.pop_back();
    if (address.empty() || daemon <= 0) return false;

    monitor = ::fork();
    if (monitor == 0) {
      std::freopen(monitorLog.c_str(), "w", stdout);
      ::execlp("dbus-monitor", "dbus-monitor", "--address", address.c_str(),
               "interface='org.freedesktop.Notifications'", (char*)nullptr);
      ::_exit(127);
    }
    // The monitor is ready once it has printed its own greeting from the bus.
    return WaitFor("NameAcquired") || WaitFor("member=");
  }

  bool WaitFor(const std::string& text) const {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      if (tt::ReadFile(monitorLog).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  ~PrivateBus() {
    if (monitor > 0) {
      ::kill(monitor, SIGTERM);
      ::waitpid(monitor, nullptr, 0);
    }
    if (daemon > 0) ::kill(daemon, SIGTERM);
  }
};

TEST(NotifyTest, OutcomeReachesTheNotificationServiceOnTheSessionBus) {
  PrivateBus bus;
  ASSERT_TRUE(bus.Start()) << "no private bus: " << tt::ReadFile(bus.monitorLog);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
  int argc = 1;
  char name[] = "notify_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  tessaly::platform::QtUi ui;
  ui.Notify("アップロード完了", "1,204 ファイル, 38.2 MB, 41 秒");
  ASSERT_TRUE(bus.WaitFor("1,204 ファイル, 38.2 MB, 41 秒")) << tt::ReadFile(bus.monitorLog);
  const std::string log = tt::ReadFile(bus.monitorLog);
  EXPECT_NE(log.find("member=Notify"), std::string::npos) << log;
  EXPECT_NE(log.find("アップロード完了"), std::string::npos) << log;
}

// Without a bus (no address, no display) and with a bus that has no notification service, the
// call returns and the program goes on.
TEST(NotifyTest, NoServiceAndNoBusAreSilent) {
  PrivateBus bus;
  ASSERT_TRUE(bus.Start());
  for (bool withBus : {false, true}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::unsetenv("DISPLAY");
      ::unsetenv("WAYLAND_DISPLAY");
      if (withBus) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
      } else {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
      }
      int argc = 1;
      char name[] = "notify_test";
      char* argv[] = {name, nullptr};
      QCoreApplication app(argc, argv);
      tessaly::platform::QtUi ui;
      ui.Notify("ダウンロード完了", "12 KB, 1 秒");
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << withBus;
  }
}

}  // namespace
