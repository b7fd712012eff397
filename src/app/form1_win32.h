#pragma once
// The main window on Win32: the start-up window with its two buttons, the right-click menu that
// opens the settings and target list windows, the activation check, the status caption, and the
// view of the runs (RunView): the running button's text and a progress bar in the strip below
// the buttons, repeated on the window's task bar button. The runs themselves are reached through
// RunControl.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/module1.h"
#include "app/runs.h"
#include "platform/env.h"
#include "platform/secret_store.h"
#include "platform/ui.h"
#include "platform/ui_win32_window.h"
#include "scan/change_scanner.h"
#include "settings/form2_win32.h"
#include "targets/form3_win32.h"

struct ITaskbarList3;

namespace tessaly::app {

// What the main window asks of the runs: in the program, app::Runs made over this window.
class RunControl {
 public:
  virtual ~RunControl() = default;
  // The click handlers of Command4 (upload) and Command3 (download).
  virtual void Upload() = 0;
  virtual void Download() = 0;
  // The close request during a run; returns at once, and the run closes the window itself.
  virtual void RequestCancel() = 0;
  virtual bool running() const = 0;
  // The folder walk and the collection, which the main window offers as its own methods.
  virtual scan::ChangeScanner& scanner() = 0;
};

class Form1Win32 : public platform::Win32Window, public RunView {
 public:
  // Loads the window: sets appDir from `programFolder` (the executable's folder when empty),
  // the data-file paths, and reads ftp.txt into the settings when it exists; without ftp.txt
  // the window stays hidden and the settings window opens. Then places the window in the
  // middle of the screen's work area, 1890 x 1650 twips outside. `ui`, `secrets` and `module1`
  // must outlive the window.
  Form1Win32(platform::Env& env, platform::Ui& ui, const platform::SecretStore& secrets, Module1& module1,
             const std::string& programFolder = std::string());
  ~Form1Win32() override;

  // The marker's and the target list's paths, which the runs take.
  const std::string& checkFilePath() const { return checkFilePath_; }
  const std::string& backupListPath() const { return backupListPath_; }

  // The runs the buttons start (the buttons do nothing before). `runs` must outlive the window.
  void SetRuns(RunControl* runs) { runs_ = runs; }

  // Shows the window as the program's start-up window; its first activation runs the
  // activation check. When loading decided to stay hidden (no ftp.txt), only the check runs.
  void ShowAsStartupWindow();

  // Sets the caption to `text`, then processes the waiting window messages once.
  void ShowStatus(const std::string& text);

  // The menu action: hides the window, then 0 opens the settings window, 1 the target list.
  void mn0_Click(int index);

  // Opens the settings window while ftp.txt is missing, then the target list window while
  // backuplist.txt is missing.
  void ActivationCheck();

  void fldsch(const std::string& path);
  void fldSch1();
  void CollectUpdatedFiles();

  void Command4_Click();
  void Command3_Click();

  // The settings and target list windows while they are open; nullptr otherwise.
  settings::Form2Win32* form2() const { return form2_.get(); }
  targets::Form3Win32* form3() const { return form3_.get(); }

  // RunView
  void SetCaption(const std::string& text) override;
  void SetRunning(bool running) override;
  // Destroys the window, with any other window of the program, and ends the message loop.
  void Close() override;
  std::uintptr_t WindowHandle() const override { return reinterpret_cast<std::uintptr_t>(hwnd()); }
  void ShowProgress(const std::string& text, int percent) override;

 private:
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void DpiChanged(const RECT& suggested) override;
  void BuildControls();
  void BuildMenu();
  void MakeFonts();
  void DeleteFonts();
  // Activation among the program's own windows, the first one included, runs the check.
  void Activated(HWND previous);
  void ShowContextMenu(HWND where, LPARAM position);
  void OtherWindowClosed(std::unique_ptr<platform::Win32Window> closing);
  // The progress on the task bar button: hidden (shown false), moving (percent < 0) or a share.
  // Where the system has no such button (or no COM), nothing is shown.
  void ShowTaskbarProgress(bool shown, int percent);
  void EndProgram();

  platform::Env& env_;
  platform::Ui& ui_;
  const platform::SecretStore& secrets_;
  Module1& module1_;
  std::string checkFilePath_;
  std::string backupListPath_;
  RunControl* runs_ = nullptr;

  HWND Command5_ = nullptr;
  HWND Command4_ = nullptr;
  HWND FldSarch_ = nullptr;
  HWND Command3_ = nullptr;
  HWND Command2_ = nullptr;
  HWND Command1_ = nullptr;
  HWND ProgressBar1_ = nullptr;  // the running step's share, in the strip below the buttons
  HWND runningButton_ = nullptr;  // the button whose run is in progress
  HMENU menu_ = nullptr;          // the hidden menu bar; its "menu" serves as the context menu
  HMENU mn0_ = nullptr;
  HFONT font_ = nullptr;
  HFONT boldFont_ = nullptr;
  ITaskbarList3* taskbar_ = nullptr;
  bool noTaskbar_ = false;  // the system refused the task bar button's interface

  std::unique_ptr<settings::Form2Win32> form2_;
  std::unique_ptr<targets::Form3Win32> form3_;
  std::vector<std::unique_ptr<platform::Win32Window>> closed_;  // deleted once their close is over
  bool hiddenAtLoad_ = false;
  bool firstActivation_ = true;
  bool running_ = false;
};

}  // namespace tessaly::app
