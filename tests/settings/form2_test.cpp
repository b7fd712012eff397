// The settings window on the offscreen platform: layout, focus, masking, load, save and close.
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "platform/env.h"
#include "platform/secret_store.h"
#include "scripted_ui.h"
#include "settings/form2.h"
#include "temp_dir.h"
#include "util/text_files.h"

using tessaly::platform::MsgAnswer;
using tessaly::platform::MsgButtons;
using tessaly::platform::MsgIcon;
using tessaly::platform::SecretStore;
using tessaly::settings::Form2;
using tessaly::settings::FtpSettings;
using tessaly::testing::ReadFile;
using tessaly::testing::ScriptedUi;
using tessaly::testing::TempDir;
using tessaly::testing::WriteFile;

namespace {

// One program folder, key folder, scripted Ui and FtpSettings per test.
struct World {
  // Members are initialised in declaration order, so dir has to stand above secrets, whose key
  // folder path is built from it. The same order makes the folder the last of the two to go.
  TempDir dir;
  SecretStore secrets{dir / "config/tessaly"};
  ScriptedUi ui;
  FtpSettings settings;
  std::string appDir() const { return dir.path() + "/"; }
  std::string ftpTxt() const { return dir / "ftp.txt"; }
  // Hands out a bare pointer on purpose of lifetime: the window deletes itself when it closes. A
  // test that closes it watches it through a QPointer, and a test that leaves it open owns it with
  // unique_ptr or deletes it. The window writes into settings, so it must be gone before this
  // World is.
  Form2* Open() { return new Form2(*tessaly::platform::Env::Default(), ui, secrets, appDir(), settings); }
};

// Looks the box up by object name, so n = 3 finds "Text3". findChild gives null for a name the
// form does not have, which makes these object names part of what the form must keep.
QLineEdit* Box(QWidget* form, int n) { return form->findChild<QLineEdit*>(QString("Text%1").arg(n)); }
QPushButton* Command1(QWidget* form) { return form->findChild<QPushButton*>("Command1"); }
QString Q(const std::string& s) { return QString::fromStdString(s); }
// The piece after the last CR LF counts as a line too, so a file of six ended lines comes back as
// seven entries, the last one empty.
std::vector<std::string> Lines(const std::string& path) {
  std::string text = ReadFile(path);
  return tessaly::util::SplitAtCrLf(text);
}

}  // namespace

// Qt Test runs the private slots one after another. They share no members; every slot builds its
// own World, so none depends on what an earlier one left behind.
class Form2Test : public QObject {
  Q_OBJECT
 private slots:
  void layoutFollowsTheDesignInTwips();
  void focusStartsInText1AndRunsInDesignOrder();
  void withoutFileTheBoxesShowTheirDesignedTexts();
  void loadingSetsTheLinesTheFileHas();
  // Qt Test pairs a slot ending in _data with the slot of the same name and runs that one once per
  // row. Renaming one without the other breaks the pairing.
  void saveAnsweredYesStoresAndCloses_data();
  void saveAnsweredYesStoresAndCloses();
  void saveAnsweredNoChangesNothing();
  void closeBoxStoresNothing();
  void aSaveThatCannotWriteKeepsTheWindowOpen();
  void boxesLeftAloneSaveTheFilesBytes();
  void thePasswordIsShownOnlyMasked();
};

void Form2Test::layoutFollowsTheDesignInTwips() {
  World w;
  std::unique_ptr<Form2> form(w.Open());
  // The pixel figures below hold at 96 dpi. A twip is 1/1440 inch, so 15 twips make one pixel:
  // 4680 / 15 = 312 and 2745 / 15 = 183.
  QCOMPARE(form->logicalDpiX(), 96);
  QCOMPARE(form->windowTitle(), QString("設定"));
  QCOMPARE(form->size(), QSize(312, 183));  // 4680 x 2745 twips
  // Equal minimum and maximum sizes are what keep the user from resizing the window.
  QCOMPARE(form->minimumSize(), form->maximumSize());
  Qt::WindowFlags flags = form->windowFlags();
  QVERIFY(flags & Qt::WindowCloseButtonHint);
  QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
  QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
  // The closing tests depend on this attribute: it turns an accepted close into the deletion they
  // wait for.
  QVERIFY(form->testAttribute(Qt::WA_DeleteOnClose));

  // Rectangles are x, y, width and height in pixels. The text column is compared for labels alone;
  // the boxes carry "" as filler, and the button's caption is checked after the loop because the
  // cast to QLabel gives null for it.
  struct Row { const char* name; QRect rect; const char* text; } rows[] = {
      {"Label1", {8, 12, 69, 12}, "FTPサーバ名"},   {"Text1", {88, 4, 217, 21}, ""},
      {"Label2", {8, 40, 69, 12}, "ログインＩＤ"},  {"Text2", {88, 32, 217, 21}, ""},
      {"Label3", {8, 68, 69, 12}, "パスワード"},    {"Text3", {88, 60, 217, 21}, ""},
      {"Label4", {4, 96, 76, 12}, "FTPフォルダ名"}, {"Text4", {88, 88, 217, 21}, ""},
      {"Label5", {8, 124, 69, 12}, "フルパス"},     {"Text5", {88, 116, 217, 21}, ""},
      {"Command1", {224, 144, 81, 33}, "保　存"},
  };
  for (auto& r : rows) {
    auto* widget = form->findChild<QWidget*>(r.name);
    // QVERIFY2 returns from the test when it fails, so a missing widget is named here and not
    // dereferenced on the next line.
    QVERIFY2(widget, r.name);
    QCOMPARE(widget->geometry(), r.rect);
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      QCOMPARE(label->text(), QString(r.text));
      // The alignment value also carries vertical flags, so the right-hand bit is tested by itself
      // and not by equality.
      QVERIFY2(label->alignment() & Qt::AlignRight, r.name);
    }
  }
  QCOMPARE(Command1(form.get())->text(), QString("保　存"));
}

void Form2Test::focusStartsInText1AndRunsInDesignOrder() {
  World w;
  std::unique_ptr<Form2> form(w.Open());
  form->show();
  form->activateWindow();
  // focusWidget() is null while the application has no active window, so the wait has to come
  // before any focus check or key press.
  QVERIFY(QTest::qWaitForWindowActive(form.get()));
  QCOMPARE(QApplication::focusWidget(), Box(form.get(), 1));
  // Focus already stands in Text1, so the list starts with the box one Tab later. It ends with
  // Text1 again to show that Tab wraps round after the button.
  QWidget* expected[] = {Box(form.get(), 2), Box(form.get(), 3), Box(form.get(), 4),
                         Box(form.get(), 5), Command1(form.get()), Box(form.get(), 1)};
  for (QWidget* next : expected) {
    // The key goes to whatever holds focus now, so each step starts from the widget the previous
    // step reached.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), next);
  }
}

void Form2Test::withoutFileTheBoxesShowTheirDesignedTexts() {
  World w;
  // Values unlike the designed texts make both mistakes visible: a box filled from settings, or
  // settings overwritten by a load that found no file.
  w.settings = {"s", "u", "p", "f", "n", "l"};
  std::unique_ptr<Form2> form(w.Open());
  QStringList shown;
  for (int i = 1; i <= 5; ++i) shown << Box(form.get(), i)->text();
  // The fifth text depends on the environment, so the expectation calls the same function. The
  // check after it pins the fixed part, the file name at the end.
  QCOMPARE(shown, QStringList({"", "", "", "/htdocs", Q(tessaly::settings::DefaultLzhPath(*tessaly::platform::Env::Default()))}));
  QVERIFY(Q(tessaly::settings::DefaultLzhPath(*tessaly::platform::Env::Default())).endsWith("/alll.lzh"));
  QCOMPARE(w.settings, (FtpSettings{"s", "u", "p", "f", "n", "l"}));
}

void Form2Test::loadingSetsTheLinesTheFileHas() {
  World w;
  std::string password;
  QVERIFY(w.secrets.Protect("秘密", &password).ok());
  WriteFile(w.ftpTxt(), "srv\r\nme\r\n" + password + "\r\n/www");  // four lines, the last open
  // "n" and "l" sit in the fields for lines five and six, which the file lacks, so they must still
  // be there after the load. The other four must be replaced.
  w.settings = {"s", "u", "p", "f", "n", "l"};
  std::unique_ptr<Form2> form(w.Open());
  QCOMPARE(Box(form.get(), 1)->text(), QString("srv"));
  QCOMPARE(Box(form.get(), 2)->text(), QString("me"));
  QCOMPARE(Box(form.get(), 3)->text(), QString("秘密"));
  QCOMPARE(Box(form.get(), 4)->text(), QString("/www"));
  QCOMPARE(Box(form.get(), 5)->text(), Q(tessaly::settings::DefaultLzhPath(*tessaly::platform::Env::Default())));
  QCOMPARE(w.settings, (FtpSettings{"srv", "me", "秘密", "/www", "n", "l"}));
}

void Form2Test::saveAnsweredYesStoresAndCloses_data() {
  // folder and path are what gets typed; the stored columns are what must come out. One trailing
  // slash is cut from the folder, so "/htdocs//" becomes "/htdocs/", and the file is the text
  // after the last slash of the path, empty for "/home/u/". Row values must follow this column
  // order.
  QTest::addColumn<QString>("folder");
  QTest::addColumn<QString>("storedFolder");
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("storedFile");
  QTest::newRow("one slash") << "/htdocs/" << "/htdocs" << "/home/u/b.lzh" << "b.lzh";
  QTest::newRow("two slashes") << "/htdocs//" << "/htdocs/" << "/b.lzh" << "b.lzh";
  QTest::newRow("lone slash") << "/" << "" << "b.lzh" << "b.lzh";
  QTest::newRow("no slash") << "/htdocs" << "/htdocs" << "/home/u/" << "";
}

void Form2Test::saveAnsweredYesStoresAndCloses() {
  QFETCH(QString, folder);
  QFETCH(QString, storedFolder);
  QFETCH(QString, path);
  QFETCH(QString, storedFile);
  World w;
  // QPointer turns null when the window is destroyed, which is how the test can see the deletion
  // without touching a dead object.
  QPointer<Form2> form = w.Open();
  // The spy has to be connected before the click, because the signal is emitted while the click is
  // being handled.
  QSignalSpy closed(form.data(), &Form2::closed);
  Box(form, 1)->setText("ftp.test");
  QTest::keyClicks(Box(form, 2), "user");
  QTest::keyClicks(Box(form, 3), "p@ss w0rd");
  Box(form, 4)->setText(folder);
  Box(form, 5)->setText(path);
  // The answer is queued first: the question is asked and answered inside mouseClick, before it
  // returns.
  w.ui.AnswerNext(MsgAnswer::Yes);
  QTest::mouseClick(Command1(form), Qt::LeftButton);

  QCOMPARE(int(w.ui.messages().size()), 1);
  QCOMPARE(w.ui.messages()[0].text, std::string("設定を保存しますか？"));
  QVERIFY(w.ui.messages()[0].buttons == MsgButtons::YesNo);
  QVERIFY(w.ui.messages()[0].icon == MsgIcon::Question);
  QCOMPARE(closed.count(), 1);
  // Deletion on close is deferred to the event loop, so it cannot be checked at once like the
  // signal count. QTRY_VERIFY keeps events running until the pointer is null or time runs out.
  QTRY_VERIFY(form.isNull());  // unloaded
  FtpSettings expected{"ftp.test", "user", "p@ss w0rd", storedFolder.toStdString(),
                       storedFile.toStdString(), path.toStdString()};
  QCOMPARE(w.settings, expected);
  std::vector<std::string> lines = Lines(w.ftpTxt());
  // Six lines each ended by CR LF, plus the empty piece behind the last one.
  QCOMPARE(int(lines.size()), 7);
  QCOMPARE(lines[3], expected.ftpFolder);
  QCOMPARE(lines[4], expected.ftpFile);
  QCOMPARE(lines[5], expected.lzhPath);
  QVERIFY(SecretStore::IsProtected(lines[2]));
  // Sealing the same password twice gives different text, so the line is opened again and not
  // compared with a fixed string.
  QCOMPARE(w.secrets.Unprotect(lines[2]), std::string("p@ss w0rd"));
}

void Form2Test::saveAnsweredNoChangesNothing() {
  World w;
  WriteFile(w.ftpTxt(), "srv\r\n");
  QPointer<Form2> form = w.Open();
  QSignalSpy closed(form.data(), &Form2::closed);
  // Taken after the load, which has already changed settings: the server is "srv", and the CR LF
  // behind it makes a second, empty line for the user.
  FtpSettings loaded = w.settings;
  Box(form, 1)->setText("changed");
  // The trailing slash is bait: it must still be in the box afterwards, since trimming belongs to
  // a save that was answered Yes.
  Box(form, 4)->setText("/htdocs/");
  w.ui.AnswerNext(MsgAnswer::No);
  QTest::mouseClick(Command1(form), Qt::LeftButton);
  QCOMPARE(int(w.ui.messages().size()), 1);
  QCOMPARE(ReadFile(w.ftpTxt()), std::string("srv\r\n"));
  QCOMPARE(w.settings, loaded);
  QCOMPARE(Box(form, 4)->text(), QString("/htdocs/"));
  QCOMPARE(Box(form, 1)->text(), QString("changed"));
  QCOMPARE(closed.count(), 0);
  QVERIFY(!form.isNull());
  // The window was never closed, so it has not deleted itself.
  delete form;
}

void Form2Test::closeBoxStoresNothing() {
  World w;
  WriteFile(w.ftpTxt(), "srv\r\nme\r\n");
  QPointer<Form2> form = w.Open();
  QSignalSpy closed(form.data(), &Form2::closed);
  form->show();
  Box(form, 1)->setText("typed");
  QVERIFY(form->close());
  QCOMPARE(closed.count(), 1);
  QTRY_VERIFY(form.isNull());
  QVERIFY(w.ui.messages().empty());
  QCOMPARE(ReadFile(w.ftpTxt()), std::string("srv\r\nme\r\n"));
  // The value from the load stays in force, not "typed".
  QCOMPARE(w.settings.ftpServer, std::string("srv"));

  // A second window reads ftp.txt afresh, so text abandoned in the first one must not reappear.
  std::unique_ptr<Form2> again(w.Open());
  QCOMPARE(Box(again.get(), 1)->text(), QString("srv"));
}

void Form2Test::aSaveThatCannotWriteKeepsTheWindowOpen() {
  World w;
  std::filesystem::create_directory(w.ftpTxt());  // a folder where ftp.txt should go
  QPointer<Form2> form = w.Open();
  QSignalSpy closed(form.data(), &Form2::closed);
  Box(form, 1)->setText("srv");
  Box(form, 3)->setText("hunter2");
  // Copied after the typing and before the click, as the values a failed save must leave alone.
  FtpSettings before = w.settings;
  QTest::mouseClick(Command1(form), Qt::LeftButton);  // the script answers Yes
  // The first message is the question, the second the report of the failure.
  QCOMPARE(int(w.ui.messages().size()), 2);
  const auto& failure = w.ui.messages()[1];
  QVERIFY(failure.buttons == MsgButtons::Ok);
  QVERIFY(failure.text.find("ftp.txt") != std::string::npos);
  QVERIFY(failure.text.find("hunter2") == std::string::npos);
  QVERIFY(!form.isNull());
  QCOMPARE(closed.count(), 0);
  QCOMPARE(Box(form, 1)->text(), QString("srv"));
  QCOMPARE(Box(form, 3)->text(), QString("hunter2"));
  QCOMPARE(w.settings, before);
  QVERIFY(std::filesystem::is_directory(w.ftpTxt()));

  // Once the path is free the same window saves what was typed.
  std::filesystem::remove(w.ftpTxt());
  // Nothing is typed again, so success here shows that the failed attempt left the boxes in a
  // state that can be saved.
  QTest::mouseClick(Command1(form), Qt::LeftButton);
  QTRY_VERIFY(form.isNull());
  QCOMPARE(w.settings.ftpServer, std::string("srv"));
}

void Form2Test::boxesLeftAloneSaveTheFilesBytes() {
  World w;
  // Three values a line edit cannot hold faithfully: bytes that are never valid UTF-8, a lone CR
  // and a lone LF, which do not end a line in ftp.txt, and a text longer than QLineEdit's default
  // limit of 32767 characters.
  const std::string bad("srv\xff\xfe", 5), lone = "a\rb\nc", huge(100000, 'h');
  WriteFile(w.ftpTxt(), bad + "\r\n" + huge + "\r\nplain\r\n" + lone + "\r\nn\r\n/x/y.lzh\r\n");
  QPointer<Form2> form = w.Open();
  QCOMPARE(w.settings.ftpServer, bad);
  QTest::mouseClick(Command1(form), Qt::LeftButton);
  QTRY_VERIFY(form.isNull());
  std::vector<std::string> lines = Lines(w.ftpTxt());
  QCOMPARE(int(lines.size()), 7);
  QCOMPARE(lines[0], bad);   // not the replacement characters the box shows
  QCOMPARE(lines[1], huge);  // not the box's first 32767 characters
  // The file held the password as a plain line; saving seals it even though its box was not
  // touched.
  QCOMPARE(w.secrets.Unprotect(lines[2]), std::string("plain"));
  QCOMPARE(lines[3], lone);
  // Line five has no box. It is worked out anew from the path at each save, so "n" gives way to
  // the name in /x/y.lzh.
  QCOMPARE(lines[4], std::string("y.lzh"));

  // A box the user changed saves what it now holds.
  form = w.Open();
  // Appending one character is enough to make the box differ from what the load put in it, so the
  // shown text wins over the file's bytes.
  Box(form, 1)->setText(Box(form, 1)->text() + "!");
  QTest::mouseClick(Command1(form), Qt::LeftButton);
  QTRY_VERIFY(form.isNull());
  // EF BF BD is U+FFFD in UTF-8. The box shows one for each of the two bad bytes, and those are
  // now saved for good.
  QCOMPARE(Lines(w.ftpTxt())[0], std::string("srv\xEF\xBF\xBD\xEF\xBF\xBD!"));
}

void Form2Test::thePasswordIsShownOnlyMasked() {
  World w;
  std::unique_ptr<Form2> form(w.Open());
  QLineEdit* text3 = Box(form.get(), 3);
  QTest::keyClicks(text3, "hunter2");
  QCOMPARE(text3->echoMode(), QLineEdit::Password);
  QCOMPARE(text3->text(), QString("hunter2"));
  // text() still returns the password, since the form needs it for saving; displayText() is what
  // gets painted.
  QVERIFY(!text3->displayText().contains("hunter2"));
  QCOMPARE(text3->displayText().size(), 7);
  QVERIFY(text3->displayText().count(text3->displayText().at(0)) == 7);  // one mask character
  for (int n : {1, 2, 4, 5}) QCOMPARE(Box(form.get(), n)->echoMode(), QLineEdit::Normal);
}

// The macro supplies main() with an application object. The .moc include after it is needed
// because Form2Test declares Q_OBJECT inside a .cpp file.
QTEST_MAIN(Form2Test)
#include "form2_test.moc"
