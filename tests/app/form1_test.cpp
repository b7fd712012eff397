// The main window's start-up, activation check, layout and context menu, on real widgets.
#include <QApplication>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include "platform/env.h"
#include "app/form1.h"
#include "scripted_ui.h"
#include "settings/form2.h"
#include "targets/form3.h"
#include "temp_dir.h"

using namespace tessaly;

namespace {

// The first visible top-level window of type T, or null. Hidden windows are passed over because a
// closed window can still exist as an object.
template <typename T>
T* OpenWindow() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) return t;
  }
  return nullptr;
}

// Deletes the settings and list windows, hidden ones included. The main window is left alone,
// since the tests own it through a local variable or a unique_ptr. The loop walks a list made
// before the first delete.
void CloseAllWindows() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (qobject_cast<settings::Form2*>(w) || qobject_cast<targets::Form3*>(w)) delete w;
  }
}

const char* kFtpText = "ftp.example\r\nuser\r\nsecret\r\n/htdocs\r\nalll.lzh\r\n/home/u/alll.lzh\r\n";

// A program folder with both data files and the main window started in it.
struct MainWindowShown {
  // Both files must be written before the start: with either one missing, its window opens and the
  // main window stays hidden.
  MainWindowShown(platform::Ui& ui, const platform::SecretStore& secrets) {
    testing::WriteFile(dir / "ftp.txt", kFtpText);
    testing::WriteFile(dir / "backuplist.txt", dir.path() + "/\r\n");
    form1 = std::make_unique<app::Form1>(*tessaly::platform::Env::Default(), ui, secrets, module1, dir.path());
    form1->ShowAsStartupWindow();
  }
  // The order matters: form1 is declared last and so destroyed first, before the module and the
  // folder it was built with.
  testing::TempDir dir;
  app::Module1 module1;
  std::unique_ptr<app::Form1> form1;
};

}  // namespace

class Form1Test : public QObject {
  Q_OBJECT

 private:
  // One object serves the whole test run and is not cleared between tests, so the check for no
  // messages in leftClickAndDropDoNothing covers the tests run before it too.
  testing::ScriptedUi ui_;
  std::unique_ptr<testing::TempDir> keys_;
  std::unique_ptr<platform::SecretStore> secrets_;

 private slots:
  void init() {
    // Qt Test calls init before each test function and each data row, so every one gets an empty
    // key folder. The folder comes first because the store takes its path.
    keys_ = std::make_unique<testing::TempDir>();
    secrets_ = std::make_unique<platform::SecretStore>(keys_->path());
  }
  // Windows left open would be found by OpenWindow in the next test or row.
  void cleanup() { CloseAllWindows(); }

  void startupWindows_data() {
    QTest::addColumn<bool>("haveFtp");
    QTest::addColumn<bool>("haveList");
    QTest::addColumn<bool>("mainShown");
    QTest::addColumn<bool>("settingsOpen");
    QTest::addColumn<bool>("listOpen");
    // A missing file opens its own window, and the main window shows only when neither is missing.
    QTest::newRow("neither file") << false << false << false << true << true;
    QTest::newRow("ftp.txt only") << true << false << false << false << true;
    QTest::newRow("backuplist.txt only") << false << true << false << true << false;
    QTest::newRow("both files") << true << true << true << false << false;
  }
  void startupWindows() {
    QFETCH(bool, haveFtp);
    QFETCH(bool, haveList);
    QFETCH(bool, mainShown);
    QFETCH(bool, settingsOpen);
    QFETCH(bool, listOpen);
    testing::TempDir dir;
    if (haveFtp) testing::WriteFile(dir / "ftp.txt", kFtpText);
    if (haveList) testing::WriteFile(dir / "backuplist.txt", dir.path() + "/\r\n");
    app::Module1 module1;
    app::Form1 form1(*tessaly::platform::Env::Default(), ui_, *secrets_, module1, dir.path());
    form1.ShowAsStartupWindow();
    QApplication::processEvents();
    QCOMPARE(form1.isVisible(), mainShown);
    QCOMPARE(OpenWindow<settings::Form2>() != nullptr, settingsOpen);
    QCOMPARE(OpenWindow<targets::Form3>() != nullptr, listOpen);
    // The folder was passed without a closing separator; the start-up adds it.
    QCOMPARE(QString::fromStdString(module1.appDir), QString::fromStdString(dir.path() + "/"));
    QCOMPARE(QString::fromStdString(module1.FtpSettings.ftpServer), haveFtp ? QString("ftp.example") : QString());
    QCOMPARE(QString::fromStdString(module1.FtpSettings.lzhPath), haveFtp ? QString("/home/u/alll.lzh") : QString());
  }

  // Closing a window without saving brings the main window back, whose activation opens the
  // window again while its file is still missing; once the file exists the main window stays.
  void closingWithoutSavingReopens() {
    testing::TempDir dir;
    testing::WriteFile(dir / "ftp.txt", kFtpText);
    app::Module1 module1;
    app::Form1 form1(*tessaly::platform::Env::Default(), ui_, *secrets_, module1, dir.path());
    form1.ShowAsStartupWindow();
    QApplication::processEvents();
    targets::Form3* list = OpenWindow<targets::Form3>();
    QVERIFY(list);
    list->close();
    QApplication::processEvents();
    // Polls, because the reopening goes through the main window's activation and may take more
    // than one round of events.
    QTRY_VERIFY(OpenWindow<targets::Form3>() != nullptr);
    QVERIFY(!form1.isVisible());

    // Written while the list window is still open, so the check that follows its closing finds the
    // file.
    testing::WriteFile(dir / "backuplist.txt", dir.path() + "/\r\n");
    OpenWindow<targets::Form3>()->close();
    QApplication::processEvents();
    QTRY_VERIFY(form1.isVisible());
    QVERIFY(OpenWindow<targets::Form3>() == nullptr);
  }

  void layoutOfTheMainWindow() {
    MainWindowShown shown(ui_, *secrets_);
    app::Form1& form1 = *shown.form1;
    // The frame's size and the focus are settled only once the window system has shown the window.
    QVERIFY(QTest::qWaitForWindowExposed(&form1));
    QCOMPARE(form1.windowTitle(), QString("Tessaly"));
    // 1890 x 1650 twips outside, frame included, at 96 dpi.
    QCOMPARE(form1.frameGeometry().size(), QSize(126, 110));
    auto* up = form1.findChild<QPushButton*>("Command4");
    auto* down = form1.findChild<QPushButton*>("Command3");
    QVERIFY(up && down);
    QCOMPARE(up->text(), QString::fromUtf8("↑ 圧縮・ＵＬ"));
    QCOMPARE(down->text(), QString::fromUtf8("↓ ＤＬ・解凍"));
    QVERIFY(up->font().bold());
    QCOMPARE(up->font().pointSize(), 9);
    QVERIFY(!down->font().bold());
    QCOMPARE(up->geometry(), QRect(4, 4, 109, 33));
    QCOMPARE(down->geometry(), QRect(4, 44, 109, 33));
    QVERIFY(up->isVisible() && down->isVisible());
    for (const char* hidden : {"Command1", "Command2", "Command5", "FldSarch"})
      QVERIFY2(!form1.findChild<QWidget*>(hidden)->isVisible(), hidden);
    // Focus arrives with the window's activation, hence the polling. The lower button has it
    // first, and Tab leads on to the upper one.
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(down));
    QCOMPARE(down->nextInFocusChain(), static_cast<QWidget*>(up));
  }

  // `where` is an object name and `item` an index into the menu: 0 opens the settings, 1 the list.
  void contextMenu_data() {
    QTest::addColumn<QString>("where");
    QTest::addColumn<int>("item");
    QTest::newRow("window, settings") << "Form1" << 0;
    QTest::newRow("upload button, list") << "Command4" << 1;
    QTest::newRow("download button, settings") << "Command3" << 0;
  }
  void contextMenu() {
    QFETCH(QString, where);
    QFETCH(int, item);
    MainWindowShown shown(ui_, *secrets_);
    app::Form1& form1 = *shown.form1;
    QVERIFY(QTest::qWaitForWindowExposed(&form1));
    // findChild searches only below the window, so the window itself has to be chosen separately.
    QWidget* target = where == "Form1" ? static_cast<QWidget*>(&form1) : form1.findChild<QWidget*>(where);
    // The buttons end at x = 4 + 109 = 113 and y = 44 + 33 = 77, so (120, 100) hits the bare
    // window, while (10, 10) counts from the button's own corner.
    QPoint at = where == "Form1" ? QPoint(120, 100) : QPoint(10, 10);
    // The press alone has to open the menu; no release is sent.
    QTest::mousePress(target, Qt::RightButton, {}, at);
    QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu);
    QCOMPARE(menu->actions().size(), 2);
    QCOMPARE(menu->actions()[0]->text(), QString::fromUtf8("設定"));
    QCOMPARE(menu->actions()[1]->text(), QString::fromUtf8("リスト"));
    // trigger() runs the action without a click and leaves the popup open, so the menu is closed
    // by hand.
    menu->actions()[item]->trigger();
    menu->close();
    QApplication::processEvents();
    // Either item hides the main window and opens its own window only; the comparisons with `item`
    // check that the other stays closed.
    QVERIFY(!form1.isVisible());
    QCOMPARE(OpenWindow<settings::Form2>() != nullptr, item == 0);
    QCOMPARE(OpenWindow<targets::Form3>() != nullptr, item == 1);
  }

  void leftClickAndDropDoNothing() {
    MainWindowShown shown(ui_, *secrets_);
    app::Form1& form1 = *shown.form1;
    QVERIFY(QTest::qWaitForWindowExposed(&form1));
    // The same bare spot that opens the menu on a right press in contextMenu.
    QTest::mouseClick(&form1, Qt::LeftButton, {}, QPoint(120, 100));
    QVERIFY(QApplication::activePopupWidget() == nullptr);
    const testing::TempDir& dir = shown.dir;
    // The events keep only a pointer to this data, so it has to outlive both of them.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir.path()))});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, {});
    // Sent straight to the window, without a real drag. An accepted drop could show as a changed
    // list file, a hidden window or a message, and each is checked below.
    QApplication::sendEvent(&form1, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(&form1, &drop);
    QVERIFY(form1.isVisible());
    QCOMPARE(testing::ReadFile(dir / "backuplist.txt"), dir.path() + "/\r\n");
    QVERIFY(ui_.messages().empty());
  }
};

// Supplies main() with the application object that widgets need. The test class is defined in a
// source file, so its moc output is included after it.
QTEST_MAIN(Form1Test)
#include "form1_test.moc"
