// Tessaly on Windows: keeps one compressed backup of the target folders on an FTP server.
#include "platform/win32_api.h"

#include <commctrl.h>
#include <ole2.h>

#include "app/form1_win32.h"
#include "app/module1.h"
#include "app/runs.h"
#include "ftp/inet.h"
#include "platform/env.h"
#include "platform/secret_store.h"
#include "platform/ui_win32.h"

namespace {

using namespace tessaly;

// The runs over the main window, as its buttons reach them.
class RunsControl : public app::RunControl {
 public:
  RunsControl(platform::Env& env, platform::Ui& ui, app::Form1Win32& form1, app::Module1& module1)
      : runs_(env, ui, form1, module1, form1.checkFilePath(), form1.backupListPath()) {}
  void Upload() override { runs_.Upload(); }
  void Download() override { runs_.Download(); }
  void RequestCancel() override { runs_.RequestCancel(); }
  bool running() const override { return runs_.running(); }
  scan::ChangeScanner& scanner() override { return runs_.scanner(); }

 private:
  app::Runs runs_;
};

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  ftp::GlobalInit();  // before any thread starts
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  OleInitialize(nullptr);  // for dragging a list entry out
  platform::Win32Ui ui;
  platform::Env& env = *platform::Env::Default();
  const platform::SecretStore secrets = platform::SecretStore::ForCurrentUser(env);
  app::Module1 module1;
  app::Form1Win32 form1(env, ui, secrets, module1);
  if (!form1.hwnd()) return 1;  // no window: nothing would ever end the message loop
  RunsControl runs(env, ui, form1, module1);
  form1.SetRuns(&runs);
  form1.ShowAsStartupWindow();
  const int code = platform::RunMessageLoop();
  // A run's outcome balloon goes with the program's icon: the program, its windows gone, stays
  // until the balloon has been shown, as long as the shell shows one at most.
  constexpr unsigned kBalloonShownMs = 6000;
  ui.FinishNotifications(kBalloonShownMs);
  return code;
}
