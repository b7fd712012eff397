#include "app/form1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <algorithm>

#include "settings/form2.h"
#include "settings/ftp_settings.h"
#include "targets/form3.h"
#include "util/text_files.h"
#include "util/twips.h"

namespace tessaly::app {
namespace {

int Twips(const QWidget* widget, int twips) { return util::TwipsToPixels(twips, widget->logicalDpiX()); }

QString Qs(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// Sets appDir from `programFolder` (the executable's folder when empty) and returns it.
const std::string& SetAppDir(platform::Env& env, Module1& module1, const std::string& programFolder) {
  std::string folder = programFolder.empty() ? env.ApplicationFolder() : programFolder;
  module1.appDir = util::AddBackslash(folder);
  return module1.appDir;
}

}  // namespace

Form1::Form1(platform::Env& env, platform::Ui& ui, const platform::SecretStore& secrets, Module1& module1,
             const std::string& programFolder)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      env_(env),
      ui_(ui),
      secrets_(secrets),
      module1_(module1),
      checkFilePath_(SetAppDir(env, module1, programFolder) + "checkfile.txt"),
      backupListPath_(module1.appDir + "backuplist.txt"),
      runs_(env, ui, *this, module1, checkFilePath_, backupListPath_) {
  setObjectName("Form1");
  setWindowTitle(QString::fromUtf8(platform::kAppTitle));
  setAcceptDrops(true);
  BuildControls();

  if (!env_.NormalFileExists(module1_.appDir + "ftp.txt")) {
    hiddenAtLoad_ = true;
    mn0_Click(0);
  } else {
    settings::ReadFtpSettings(env_, module1_.appDir, secrets_, module1_.FtpSettings);
  }
  PlaceWindow();
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) appWasInactive_ = true;
  });
}

Form1::~Form1() = default;

void Form1::BuildControls() {
  auto makeButton = [this](const char* name, const char* caption, int left, int top, int width, int height,
                           bool shown) {
    auto* button = new QPushButton(QString::fromUtf8(caption), this);
    button->setObjectName(name);
    button->setGeometry(Twips(this, left), Twips(this, top), Twips(this, width), Twips(this, height));
    button->setVisible(shown);
    button->setAutoDefault(false);
    return button;
  };
  Command5_ = makeButton("Command5", "ばっくっぷ", 3480, 300, 1215, 495, false);
  Command4_ = makeButton("Command4", "↑ 圧縮・ＵＬ", 60, 60, 1635, 495, true);
  QFont bold = Command4_->font();
  bold.setFamilies({QString::fromUtf8("ＭＳ Ｐゴシック"), "VL PGothic", "VL Gothic"});
  bold.setPointSize(9);
  bold.setBold(true);
  Command4_->setFont(bold);
  FldSarch_ = new QFrame(this);
  FldSarch_->setObjectName("FldSarch");
  FldSarch_->setGeometry(Twips(this, 2220), Twips(this, 2100), Twips(this, 5835), Twips(this, 2955));
  FldSarch_->hide();
  Command3_ = makeButton("Command3", "↓ ＤＬ・解凍", 60, 660, 1635, 495, true);
  Command2_ = makeButton("Command2", "絶対パス解凍", 3480, 1500, 1215, 495, false);
  Command1_ = makeButton("Command1", "→ テスト圧縮", 3480, 900, 1215, 495, false);

  // A thin bar in the strip below the buttons shows the running step's share; the running
  // button shows the step in words. Both are there only during a run.
  ProgressBar1_ = new QProgressBar(this);
  ProgressBar1_->setObjectName("ProgressBar1");
  ProgressBar1_->setGeometry(Twips(this, 60), Twips(this, 1185), Twips(this, 1635), Twips(this, 75));
  ProgressBar1_->setTextVisible(false);
  ProgressBar1_->setRange(0, 100);
  ProgressBar1_->hide();

  // The download button comes first in the focus order and holds the focus at start.
  setTabOrder(Command3_, Command4_);
  Command3_->setFocus();

  connect(Command5_, &QPushButton::clicked, this, [this] { CollectUpdatedFiles(); });
  connect(Command4_, &QPushButton::clicked, this, [this] { Command4_Click(); });
  connect(Command3_, &QPushButton::clicked, this, [this] { Command3_Click(); });
  // Command1 and Command2 are never shown and do nothing.

  // The menu bar stays hidden; "menu" serves only as the right-click menu.
  menu_ = new QMenu(QStringLiteral("menu"), this);
  menu_->setObjectName("menu");
  for (int index = 0; index < 2; ++index) {
    mn0_[index] = menu_->addAction(QString::fromUtf8(index == 0 ? "設定" : "リスト"));
    mn0_[index]->setObjectName(QStringLiteral("mn0_%1").arg(index));
    connect(mn0_[index], &QAction::triggered, this, [this, index] { mn0_Click(index); });
  }
  Command3_->installEventFilter(this);
  Command4_->installEventFilter(this);
}

QSize Form1::OuterSize() const { return QSize(Twips(this, 1890), Twips(this, 1650)); }

QMargins Form1::FrameMargins() const {
  // Asked of the window system each time: QWidget's own record of the frame (behind pos() and
  // move()) can still be the empty frame of the hidden window after it is shown again.
  return windowHandle() ? windowHandle()->frameMargins() : QMargins();
}

void Form1::PlaceWindow() {
  // The frame goes to the middle of the screen's free area, wholly on it (its top-left corner
  // on it when the screen is smaller than the window).
  FitToFrame();
  const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!s) return;
  const QRect area = s->availableGeometry();
  const QSize outer = OuterSize();
  const QMargins frame = FrameMargins();
  const QPoint client(
      std::max(area.left(), area.left() + (area.width() - outer.width()) / 2) + frame.left(),
      std::max(area.top(), area.top() + (area.height() - outer.height()) / 2) + frame.top());
  if (geometry().topLeft() != client) setGeometry(QRect(client, size()));
}

void Form1::FitToFrame() {
  // The outer size, title bar and border included, is 1890 x 1650 twips; the client area is
  // what remains inside the frame the window system draws.
  const QSize outer = OuterSize();
  const QMargins frame = FrameMargins();
  QSize client(std::max(0, outer.width() - frame.left() - frame.right()),
               std::max(0, outer.height() - frame.top() - frame.bottom()));
  if (client != size() || minimumSize() != client || maximumSize() != client) setFixedSize(client);
}

void Form1::ShowAsStartupWindow() {
  if (hiddenAtLoad_) {
    ActivationCheck();
    return;
  }
  show();
  raise();
  activateWindow();
}

void Form1::ShowStatus(const std::string& text) {
  SetCaption(text);
  ui_.DoEvents();
}

void Form1::mn0_Click(int index) {
  hide();
  if (index == 0) {
    if (!form2_) {
      form2_ = new settings::Form2(env_, ui_, secrets_, module1_.appDir, module1_.FtpSettings);
      connect(form2_, &settings::Form2::closed, this, &Form1::OtherWindowClosed);
    }
    form2_->show();
    form2_->raise();
    form2_->activateWindow();
  } else if (index == 1) {
    if (!form3_) {
      form3_ = new targets::Form3(env_, ui_, module1_.appDir);
      connect(form3_, &targets::Form3::closed, this, &Form1::OtherWindowClosed);
    }
    form3_->show();
    form3_->raise();
    form3_->activateWindow();
  }
}

void Form1::ActivationCheck() {
  if (!env_.NormalFileExists(module1_.appDir + "ftp.txt")) mn0_Click(0);
  if (!env_.NormalFileExists(module1_.appDir + "backuplist.txt")) mn0_Click(1);
}

void Form1::OtherWindowClosed() {
  // The closing window is unloaded (deleted later); a check that opens it again makes a new one.
  if (sender() == form2_) form2_ = nullptr;
  if (sender() == form3_) form3_ = nullptr;
  // The closing window makes the main window visible again; becoming active runs the check.
  // This activation is the program's own, even if the focus passed through no window between.
  hiddenAtLoad_ = false;
  ownActivationPending_ = true;
  show();
  raise();
  activateWindow();
}

bool Form1::event(QEvent* event) {
  if (event->type() == QEvent::Show) {
    // A window manager frames the window only once it is mapped, and takes the frame away when
    // it is hidden: the window is placed when it is first exposed after each show, by the
    // frame it has then.
    placeWhenExposed_ = true;
    if (windowHandle()) windowHandle()->installEventFilter(this);
  }
  // A frame that comes or changes later; a hidden window has none.
  if (event->type() == QEvent::Move && isVisible() && !placeWhenExposed_) FitToFrame();
  if (event->type() == QEvent::WindowActivate) {
    // Only activation among the program's own windows counts, the first one included; a switch
    // back from another program does not.
    bool counts = firstActivation_ || ownActivationPending_ || !appWasInactive_;
    firstActivation_ = false;
    ownActivationPending_ = false;
    appWasInactive_ = false;
    if (counts && !runs_.running()) {
      QWidget::event(event);
      ActivationCheck();
      return true;
    }
  }
  return QWidget::event(event);
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == windowHandle() && event->type() == QEvent::Expose && placeWhenExposed_ &&
      windowHandle()->isExposed()) {
    placeWhenExposed_ = false;
    PlaceWindow();
  }
  if ((watched == Command3_ || watched == Command4_) && event->type() == QEvent::MouseButtonPress) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::RightButton) {
      ShowContextMenu(mouse->globalPosition().toPoint());
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void Form1::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    ShowContextMenu(event->globalPosition().toPoint());
    return;
  }
  QWidget::mousePressEvent(event);
}

void Form1::ShowContextMenu(const QPoint& globalPos) {
  // During a run the menu is off: opening another window mid-run is not allowed.
  if (runs_.running()) return;
  menu_->popup(globalPos);
}

void Form1::closeEvent(QCloseEvent* event) {
  if (runs_.running()) {
    // Closing during a run cancels the command in progress; the run then stops without moving
    // the marker and closes the window itself.
    runs_.RequestCancel();
    event->ignore();
    return;
  }
  event->accept();
  // Closing the main window ends the program, whatever other window is open.
  if (form2_) form2_->deleteLater();
  if (form3_) form3_->deleteLater();
  QApplication::quit();
}

void Form1::dragEnterEvent(QDragEnterEvent* event) { event->acceptProposedAction(); }

void Form1::dropEvent(QDropEvent* event) {
  // Dropping anything on the main window has no effect.
  event->ignore();
}

void Form1::SetCaption(const std::string& text) { setWindowTitle(Qs(text)); }

void Form1::SetRunning(bool running) {
  Command3_->setEnabled(!running);
  Command4_->setEnabled(!running);
}

void Form1::Close() { close(); }

void Form1::Command4_Click() {
  runningButton_ = Command4_;
  runs_.Upload();
}

void Form1::Command3_Click() {
  runningButton_ = Command3_;
  runs_.Download();
}

void Form1::ShowProgress(const std::string& text, int percent) {
  if (text.empty()) {
    ProgressBar1_->hide();
    Command4_->setText(QString::fromUtf8("↑ 圧縮・ＵＬ"));
    Command3_->setText(QString::fromUtf8("↓ ＤＬ・解凍"));
    return;
  }
  if (percent < 0) {
    ProgressBar1_->setRange(0, 0);  // a moving bar: the share is not known
  } else {
    ProgressBar1_->setRange(0, 100);
    ProgressBar1_->setValue(percent);
  }
  ProgressBar1_->show();
  if (runningButton_) runningButton_->setText(Qs(text));
}

}  // namespace tessaly::app
