// The target list window on the offscreen platform: load, drops, removal, save, resize.
#include <QListWidget>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "platform/env.h"
#include "scripted_ui.h"
#include "targets/form3.h"
#include "temp_dir.h"

using tessaly::platform::MsgAnswer;
using tessaly::platform::MsgButtons;
using tessaly::platform::MsgIcon;
using tessaly::targets::Form3;
using tessaly::testing::ReadFile;
using tessaly::testing::ScriptedUi;
using tessaly::testing::TempDir;
using tessaly::testing::WriteFile;

namespace {

// The surroundings of one test: its own folder, scripted answers and list file. Tests declare it
// before the form, so the folder and the ui are still there when the form is destroyed.
struct World {
  TempDir dir;
  ScriptedUi ui;
  std::string appDir() const { return dir.path() + "/"; }
  std::string listFile() const { return dir / "backuplist.txt"; }
  // The caller owns the returned form, but the form also deletes itself once closed. Tests that
  // leave it open hold it in a unique_ptr; those that may close it use a QPointer, which turns
  // null on deletion. The list file is read on opening, so it must be written before this call.
  Form3* Open() {
    auto* form = new Form3(*tessaly::platform::Env::Default(), ui, appDir());
    form->show();
    return form;
  }
};

QListWidget* List1(QWidget* form) { return form->findChild<QListWidget*>("List1"); }

// Returns the row texts from top to bottom, so comparisons check the order as well as the content.
QStringList Shown(QWidget* form) {
  QStringList texts;
  QListWidget* list = List1(form);
  for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
  return texts;
}

// Drags `data` over List1 and drops it, as a file manager would.
bool Drop(QWidget* form, const QMimeData& data) {
  // An item view receives its mouse and drag events through its viewport, not through the list
  // widget itself.
  QWidget* target = List1(form)->viewport();
  QPoint pos = target->rect().center();
  QDragEnterEvent enter(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  QDragMoveEvent move(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &move);
  QDropEvent drop(QPointF(pos), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  // Qt creates these events as ignored, so true means that the form's side accepted both the enter
  // and the drop. Whether the move was accepted is not looked at.
  return enter.isAccepted() && drop.isAccepted();
}

// QVERIFY here returns from this helper only: a refused drop marks the test as failed, but the
// calling test runs on.
void DropPaths(QWidget* form, const QStringList& paths) {
  QMimeData data;
  QList<QUrl> urls;
  for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
  data.setUrls(urls);
  QVERIFY(Drop(form, data));
}

// The plain click comes first to select the row, since a double click with nothing selected is
// expected to do nothing.
void DoubleClickRow(QWidget* form, int row) {
  QListWidget* list = List1(form);
  QPoint pos = list->visualItemRect(list->item(row)).center();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, pos);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, pos);
}

// "menu" is the object name of the save action. It sits directly on the menu bar without a
// submenu, so one click at the centre of its area triggers it.
void ClickSave(QMainWindow* form) {
  QMenuBar* bar = form->menuBar();
  QAction* save = form->findChild<QAction*>("menu");
  QVERIFY(save);
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(save).center());
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// Qt Test runs each private slot as a test of its own. Every one builds a new World, so no list
// file, queued answer or recorded message passes from one test to the next.
class Form3Test : public QObject {
  Q_OBJECT
 private slots:
  void layoutAndCaption();
  void loadShowsTheTargetsWithoutTheirSeparator();
  void aDropAddsTheFoldersOnly();
  void aDropOfOtherDataDoesNothing();
  void removalAnsweredYesAndNo();
  void aDoubleClickWithNothingSelectedDoesNothing();
  void saveAnsweredYesWritesAndCloses();
  void saveAnsweredNoLeavesEverything();
  void savingAnEmptyListDeletesTheFile();
  void aSaveThatCannotWriteKeepsTheWindowAndTheList();
  void closeBoxWritesNothing();
  void theListFollowsTheWindowInNormalStateOnly();
  void anEntryDragsOutAsText();
};

void Form3Test::layoutAndCaption() {
  World w;
  std::unique_ptr<Form3> form(w.Open());
  // The pixel sizes below hold at 96 dpi, where one pixel is 15 twips: 4680 / 15 = 312 and 3060 /
  // 15 = 204.
  QCOMPARE(form->logicalDpiX(), 96);
  QCOMPARE(form->windowTitle(), QString("ターゲットリスト"));
  QVERIFY(form->testAttribute(Qt::WA_DeleteOnClose));
  // A window of fixed size would have equal minimum and maximum sizes.
  QVERIFY(form->minimumSize() != form->maximumSize());  // sizable
  QCOMPARE(form->centralWidget()->size(), QSize(312, 204));  // 4680 x 3060 twips under the menu
  QCOMPARE(List1(form.get())->geometry(), QRect(4, 4, 301, 196));  // 60, 60, 4515 x 2940
  QAction* save = form->findChild<QAction*>("menu");
  QVERIFY(save);
  QCOMPARE(save->text(), QString("保存"));
  QVERIFY(form->menuBar()->actions().contains(save));
  QVERIFY(!save->menu());  // an item without sub-items
  QVERIFY(form->menuBar()->isVisible());
  QCOMPARE(List1(form.get())->selectionMode(), QAbstractItemView::SingleSelection);
}

void Form3Test::loadShowsTheTargetsWithoutTheirSeparator() {
  World w;
  // Six lines give four rows: the second /work/ adds none, and neither an empty row nor /x
  // appears. The order ignores case, as /alpha comes before /Data; by byte value the capital D
  // would come first.
  WriteFile(w.listFile(), "/work/\r\n\r\n/Data/\r\n/alpha/\r\n/work/\r\n/x");
  std::unique_ptr<Form3> form(w.Open());
  QCOMPARE(Shown(form.get()), QStringList({"/", "/alpha", "/Data", "/work"}));
}

void Form3Test::aDropAddsTheFoldersOnly() {
  World w;
  // data and Data must be two separate folders, so this test needs a file system that tells case
  // apart.
  std::filesystem::create_directories(w.dir / "m/data");
  std::filesystem::create_directories(w.dir / "m/Data");
  std::filesystem::create_directories(w.dir / "m/b");
  WriteFile(w.dir / "m/file.txt", "not a folder");
  // m/c is never created: an entry from the list file is shown even when its folder does not
  // exist.
  WriteFile(w.listFile(), Q(w.dir / "m/c/").toStdString() + "\r\n");
  std::unique_ptr<Form3> form(w.Open());
  QString m = Q(w.dir / "m");
  DropPaths(form.get(), {m + "/data", m + "/file.txt", m + "/b"});
  QCOMPARE(Shown(form.get()), QStringList({m + "/b", m + "/c", m + "/data"}));
  DropPaths(form.get(), {m + "/data", m + "/Data/"});  // a twin, and a case variant
  // Dropping /data again adds nothing, while /Data/ loses its separator and becomes a row of its
  // own. Case is ignored for the order, which puts c before Data, but not when looking for
  // duplicates.
  QCOMPARE(Shown(form.get()), QStringList({m + "/b", m + "/c", m + "/Data", m + "/data"}));
  QVERIFY(w.ui.messages().empty());
}

void Form3Test::aDropOfOtherDataDoesNothing() {
  World w;
  std::unique_ptr<Form3> form(w.Open());
  QMimeData text;
  // The text is the path of a real folder, so the refusal comes from the kind of data and not from
  // a bad path.
  text.setText(Q(w.dir.path()));
  QVERIFY(!Drop(form.get(), text));
  QMimeData remote;
  remote.setUrls({QUrl("https://example.test/folder")});
  // The result is left unchecked on purpose of the count below: a remote URL may be accepted or
  // not, but must add no row.
  Drop(form.get(), remote);
  QCOMPARE(List1(form.get())->count(), 0);
}

void Form3Test::removalAnsweredYesAndNo() {
  World w;
  WriteFile(w.listFile(), "/a/\r\n/b/\r\n/c/\r\n");
  std::unique_ptr<Form3> form(w.Open());
  // The answer has to be queued before the double click, because the box is answered while that
  // click is still being handled.
  w.ui.AnswerNext(MsgAnswer::No);
  DoubleClickRow(form.get(), 1);
  QCOMPARE(int(w.ui.messages().size()), 1);
  QCOMPARE(w.ui.messages()[0].text, std::string("/b\r\nを消去しますか"));
  QVERIFY(w.ui.messages()[0].buttons == MsgButtons::YesNo);
  QVERIFY(w.ui.messages()[0].icon == MsgIcon::Question);
  QCOMPARE(Shown(form.get()), QStringList({"/a", "/b", "/c"}));

  w.ui.AnswerNext(MsgAnswer::Yes);
  // Row 1 is still /b, as the No above left the list unchanged.
  DoubleClickRow(form.get(), 1);
  QCOMPARE(int(w.ui.messages().size()), 2);
  QCOMPARE(Shown(form.get()), QStringList({"/a", "/c"}));
  QCOMPARE(ReadFile(w.listFile()), std::string("/a/\r\n/b/\r\n/c/\r\n"));  // until saved
}

void Form3Test::aDoubleClickWithNothingSelectedDoesNothing() {
  World w;
  std::unique_ptr<Form3> form(w.Open());
  QWidget* viewport = List1(form.get())->viewport();
  QTest::mouseDClick(viewport, Qt::LeftButton, {}, viewport->rect().center());
  WriteFile(w.listFile(), "/a/\r\n");
  // The new form is built before reset destroys the old one, and it reads the list file just
  // written.
  form.reset(w.Open());
  List1(form.get())->clearSelection();
  // This point lies below the only row but inside the list, so the double click hits no entry.
  QTest::mouseDClick(List1(form.get())->viewport(), Qt::LeftButton, {}, QPoint(150, 150));
  QVERIFY(w.ui.messages().empty());
  QCOMPARE(Shown(form.get()), QStringList({"/a"}));
}

void Form3Test::saveAnsweredYesWritesAndCloses() {
  World w;
  const std::string odd("/\xff\xfe", 3);  // not UTF-8: the list keeps the bytes
  WriteFile(w.listFile(), "/work/\r\n" + odd + "/\r\n");
  std::filesystem::create_directories(w.dir / "data");
  QPointer<Form3> form = w.Open();
  QSignalSpy closed(form.data(), &Form3::closed);
  // No answer is queued in this test, so the save question below gets Yes from the empty queue.
  DropPaths(form, {Q(w.dir / "data")});
  ClickSave(form);
  QCOMPARE(int(w.ui.messages().size()), 1);
  QCOMPARE(w.ui.messages()[0].text, std::string("設定を保存しますか？"));
  QVERIFY(w.ui.messages()[0].icon == MsgIcon::Question);
  QCOMPARE(closed.count(), 1);
  // Deletion on close is deferred to the event loop, so the test has to wait for the pointer to
  // turn null.
  QTRY_VERIFY(form.isNull());
  // Saving puts the separator back on each entry and ends every line with CR LF. The rows are
  // written in list order, with the undecodable name last and its bytes unchanged.
  QCOMPARE(ReadFile(w.listFile()), (w.dir / "data/") + "\r\n/work/\r\n" + odd + "/\r\n");
}

void Form3Test::saveAnsweredNoLeavesEverything() {
  World w;
  WriteFile(w.listFile(), "/a/\r\n");
  std::filesystem::create_directories(w.dir / "b");
  QPointer<Form3> form = w.Open();
  QSignalSpy closed(form.data(), &Form3::closed);
  DropPaths(form, {Q(w.dir / "b")});
  w.ui.AnswerNext(MsgAnswer::No);
  ClickSave(form);
  QCOMPARE(int(w.ui.messages().size()), 1);
  QCOMPARE(ReadFile(w.listFile()), std::string("/a/\r\n"));
  QVERIFY(!form.isNull());
  QCOMPARE(closed.count(), 0);
  // Both /a and the dropped folder remain in the window, although the file still holds only /a/.
  QCOMPARE(List1(form)->count(), 2);
  // The form was not closed, so it has not deleted itself and the test must do it.
  delete form;
}

void Form3Test::savingAnEmptyListDeletesTheFile() {
  World w;
  WriteFile(w.listFile(), "/a/\r\n");
  QPointer<Form3> form = w.Open();
  // This answer is used up by the removal question; the save question that follows finds the queue
  // empty and gets Yes.
  w.ui.AnswerNext(MsgAnswer::Yes);  // remove /a
  DoubleClickRow(form, 0);
  QCOMPARE(List1(form)->count(), 0);
  ClickSave(form);
  QTRY_VERIFY(form.isNull());
  // With no entries left, saving removes the file instead of leaving an empty one.
  QVERIFY(!std::filesystem::exists(w.listFile()));
}

void Form3Test::aSaveThatCannotWriteKeepsTheWindowAndTheList() {
  World w;
  // A folder of that name makes the write fail even for root, whom file permissions would not
  // stop.
  std::filesystem::create_directory(w.listFile());  // a folder where the file should go
  std::filesystem::create_directories(w.dir / "data");
  QPointer<Form3> form = w.Open();
  QSignalSpy closed(form.data(), &Form3::closed);
  DropPaths(form, {Q(w.dir / "data")});
  ClickSave(form);
  // The first message is the save question, answered Yes by default; the second reports the
  // failure with only an Ok button and names the file.
  QCOMPARE(int(w.ui.messages().size()), 2);
  QVERIFY(w.ui.messages()[1].buttons == MsgButtons::Ok);
  QVERIFY(w.ui.messages()[1].text.find("backuplist.txt") != std::string::npos);
  QVERIFY(!form.isNull());
  QCOMPARE(closed.count(), 0);
  QCOMPARE(Shown(form), QStringList({Q(w.dir / "data")}));
  QVERIFY(std::filesystem::is_directory(w.listFile()));
  delete form;
}

void Form3Test::closeBoxWritesNothing() {
  World w;
  WriteFile(w.listFile(), "/a/\r\n");
  std::filesystem::create_directories(w.dir / "b");
  QPointer<Form3> form = w.Open();
  QSignalSpy closed(form.data(), &Form3::closed);
  DropPaths(form, {Q(w.dir / "b")});
  QVERIFY(form->close());
  // closed is emitted here too, so the signal alone does not mean that the list was saved.
  QCOMPARE(closed.count(), 1);
  QTRY_VERIFY(form.isNull());
  QVERIFY(w.ui.messages().empty());
  QCOMPARE(ReadFile(w.listFile()), std::string("/a/\r\n"));
}

void Form3Test::theListFollowsTheWindowInNormalStateOnly() {
  World w;
  std::unique_ptr<Form3> form(w.Open());
  QListWidget* list = List1(form.get());
  // The expected geometry: 4 pixels left, top and bottom and 7 on the right. For the opening size
  // of 312 x 204 this gives 301 x 196. qMax stops a client area narrower than 11 or lower than 8
  // from giving negative sizes.
  auto fitted = [&] {
    QSize client = form->centralWidget()->size();
    return QRect(4, 4, qMax(0, client.width() - 11), qMax(0, client.height() - 8));
  };
  form->resize(400, 300);
  QTRY_COMPARE(list->geometry(), fitted());
  QVERIFY(list->width() > 301);

  form->resize(5, 5);  // smaller than the margins: sizes stay at zero or more
  QTRY_COMPARE(list->geometry().topLeft(), QPoint(4, 4));
  QVERIFY(list->width() >= 0 && list->height() >= 0);
  QCOMPARE(list->geometry(), fitted());

  form->resize(350, 250);
  QTRY_COMPARE(list->geometry(), fitted());
  QRect normal = list->geometry();
  form->showMaximized();
  // Waits until the window has really grown; checked earlier, the unchanged list would prove
  // nothing.
  QTRY_VERIFY(form->centralWidget()->width() > 350);
  QCOMPARE(list->geometry(), normal);  // a maximized window shows the list at its last normal size
  form->showNormal();
  // A size not used before shows that the list follows the window again after the maximized state.
  form->resize(380, 260);
  QTRY_COMPARE(list->geometry(), fitted());
}

void Form3Test::anEntryDragsOutAsText() {
  World w;
  WriteFile(w.listFile(), "/data/\r\n");
  std::unique_ptr<Form3> form(w.Open());
  QListWidget* list = List1(form.get());
  QVERIFY(list->dragEnabled());
  // Asks the model for the drag data directly, so no real drag has to run. The caller owns the
  // returned object, hence the unique_ptr.
  std::unique_ptr<QMimeData> data(list->model()->mimeData({list->model()->index(0, 0)}));
  QVERIFY(data);
  QCOMPARE(data->text(), QString("/data"));
}

// Supplies main with the QApplication that widgets need. The .moc include below is required
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(Form3Test)
#include "form3_test.moc"
