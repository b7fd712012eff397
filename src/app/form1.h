#pragma once
// The main window: the start-up window, its two buttons, the right-click menu that opens the
// settings and target list windows, the activation check, the status caption, and the two runs.
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/module1.h"
#include "app/runs.h"
#include "platform/secret_store.h"
#include "platform/ui.h"

class QFrame;
class QMenu;
class QAction;
class QProgressBar;
class QPushButton;

namespace tessaly::settings { class Form2; }
namespace tessaly::targets { class Form3; }

namespace tessaly::app {

class Form1 : public QWidget, private RunView {
  Q_OBJECT

 public:
  // Loads the window: sets appDir from `programFolder` (the executable's folder by default),
  // the data-file paths and updatedFiles, and reads ftp.txt when it exists; without ftp.txt it
  // stays hidden and opens the settings window.
  Form1(platform::Env& env, platform::Ui& ui, const platform::SecretStore& secrets, Module1& module1,
        const std::string& programFolder = std::string());
  ~Form1() override;

  // Shows the window as the program's start-up window; its activation runs the activation check.
  // When loading decided to stay hidden (no ftp.txt), only the check runs.
  void ShowAsStartupWindow();

  // Sets the caption to `text`, then processes the waiting window events once.
  void ShowStatus(const std::string& text);

  // The menu action: hides the window, then 0 opens the settings window, 1 the target list.
  void mn0_Click(int index);

  // The activation check: opens the settings window while ftp.txt is missing, then the target
  // list window while backuplist.txt is missing.
  void ActivationCheck();

  // The folder walk and the collection, offered by the main window.
  void fldsch(const std::string& path) { runs_.scanner().fldsch(path); }
  void fldSch1() { runs_.scanner().fldSch1(); }
  void CollectUpdatedFiles() { runs_.scanner().CollectUpdatedFiles(); }

  // The two runs, the click handlers of Command4 (upload) and Command3 (download).
  void Command4_Click();
  void Command3_Click();

  bool running() const { return runs_.running(); }
  std::uintptr_t WindowHandle() const override { return reinterpret_cast<std::uintptr_t>(this); }

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildControls();
  // The designed outer size, 1890 x 1650 twips, in pixels.
  QSize OuterSize() const;
  // The frame the window system has drawn around the window now; empty while it has none.
  QMargins FrameMargins() const;
  // Sizes the window to its outer size and centres its frame on the screen, wholly on it.
  void PlaceWindow();
  // Sizes the client area so that client and frame together make the outer size.
  void FitToFrame();
  void ShowContextMenu(const QPoint& globalPos);
  void OtherWindowClosed();
  // RunView
  void SetCaption(const std::string& text) override;
  void SetRunning(bool running) override;
  void Close() override;
  void ShowProgress(const std::string& text, int percent) override;

  platform::Env& env_;
  platform::Ui& ui_;
  const platform::SecretStore& secrets_;
  Module1& module1_;
  std::string checkFilePath_;
  std::string backupListPath_;
  Runs runs_;

  QPushButton* Command5_ = nullptr;
  QPushButton* Command4_ = nullptr;
  QFrame* FldSarch_ = nullptr;
  QPushButton* Command3_ = nullptr;
  QPushButton* Command2_ = nullptr;
  QPushButton* Command1_ = nullptr;
  QProgressBar* ProgressBar1_ = nullptr;  // the running step's share, in the strip below the buttons
  QPushButton* runningButton_ = nullptr;  // the button whose run is in progress
  QMenu* menu_ = nullptr;
  QAction* mn0_[2] = {nullptr, nullptr};

  QPointer<settings::Form2> form2_;
  QPointer<targets::Form3> form3_;
  bool hiddenAtLoad_ = false;
  bool placeWhenExposed_ = false;  // shown, and not yet placed by its frame
  bool firstActivation_ = true;
  bool appWasInactive_ = false;
  bool ownActivationPending_ = false;
};

}  // namespace tessaly::app
