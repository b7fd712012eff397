// The upload and download runs end to end: the real main window on the offscreen platform, a
// real FTP server on 127.0.0.1, our archiver, and lhasa / jlha as independent LHA tools.
#include <QApplication>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>

#include "platform/env.h"
#include "access_override.h"
#include "app/form1.h"
#include "ftp/inet.h"
#include "ftp_server.h"
#include "platform/env.h"
#include "scripted_ui.h"
#include "temp_dir.h"

using namespace tessaly;
namespace fs = std::filesystem;

namespace {

// The last-modified time of `path` in seconds; -1 when it cannot be examined.
using tessaly::testing::ModifiedTime;

struct Member {
  std::string bytes;
  std::int64_t mtime;
  bool operator==(const Member&) const = default;
};
using Tree = std::map<std::string, Member>;  // relative path -> content and time

// Every regular file below `root`, by its path relative to `root`.
Tree ReadTree(const std::string& root) {
  Tree tree;
  std::error_code ec;
  if (!fs::exists(root, ec)) return tree;
  for (auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::string path = entry.path().string();
    tree[fs::relative(entry.path(), root).string()] = {testing::ReadFile(path), ModifiedTime(path)};
  }
  return tree;
}

int Shell(const std::string& command) { return std::system(command.c_str()); }

// Unpacks `archive` with lhasa into a fresh folder and returns what it holds.
Tree ExtractWithLhasa(const std::string& archive, const testing::TempDir& scratch) {
  std::string out = scratch / ("lhasa-" + std::to_string(std::rand()));
  fs::create_directories(out);
  if (Shell("cd '" + out + "' && lhasa xfq '" + archive + "' >/dev/null") != 0)
    qWarning("lhasa could not extract %s", archive.c_str());
  return ReadTree(out);
}

QString Qs(const std::string& s) { return QString::fromStdString(s); }

const std::int64_t kNow = std::int64_t(std::time(nullptr));
const std::int64_t kMarkerTime = kNow - 10000;

// A program folder, two target folders with files older and newer than the marker, and a
// server with the folder /htdocs.
struct World {
  testing::TempDir dir;
  std::string program = dir / "program";
  std::string lzhPath = dir / "program/alll.lzh";
  std::string target1 = dir / "work one";  // a blank in a target's name
  std::string target2 = dir / "work2";
  std::unique_ptr<testing::FtpServer> server;
  testing::ScriptedUi ui;
  testing::TempDir keys;
  platform::SecretStore secrets{keys.path()};

  void Files() {
    testing::WriteFile(target1 + "/old.txt", "old one");
    testing::WriteFile(target1 + "/new.txt", "new one");
    testing::WriteFile(target1 + "/sub/deep new.txt", std::string(100000, 'x'));
    testing::WriteFile(target2 + "/old2.txt", "old two");
    testing::WriteFile(target2 + "/a/new2.txt", "new two");
    for (auto* p : {"/old.txt"}) testing::SetModifiedTime(target1 + p, kMarkerTime - 500);
    testing::SetModifiedTime(target2 + "/old2.txt", kMarkerTime);  // same second: not newer
    testing::SetModifiedTime(target1 + "/new.txt", kMarkerTime + 1);
    testing::SetModifiedTime(target1 + "/sub/deep new.txt", kMarkerTime + 300);
    testing::SetModifiedTime(target2 + "/a/new2.txt", kMarkerTime + 200);
    testing::WriteFile(program + "/checkfile.txt", "\r\n");
    testing::SetModifiedTime(program + "/checkfile.txt", kMarkerTime);
    testing::WriteFile(program + "/backuplist.txt", target1 + "/\r\n" + target2 + "/\r\n");
  }

  void Server(testing::FtpServerOptions options = {}) {
    options.root = dir / "server";
    fs::create_directories(options.root + "/htdocs");
    std::string error;
    server = testing::FtpServer::StartPlain(options, &error);
    QVERIFY2(server, error.c_str());
    Settings(server->hostPort(), options.user, options.password, "/htdocs");
  }

  void Settings(const std::string& host, const std::string& user, const std::string& password,
                const std::string& folder) {
    testing::WriteFile(program + "/ftp.txt", host + "\r\n" + user + "\r\n" + password + "\r\n" + folder +
                                                 "\r\nalll.lzh\r\n" + lzhPath + "\r\n");
  }

  std::string ServerArchive() const { return server->root() + "/htdocs/alll.lzh"; }
};

// A caption with its progress taken off ("now lzh 37%" -> "now lzh"): the step it shows.
QString StepOf(const QString& caption) {
  static const QRegularExpression progress("^(now .+?) (\\d+%|[\\d.]+ [KMG]?B)$");
  const QRegularExpressionMatch match = progress.match(caption);
  return match.hasMatch() ? match.captured(1) : caption;
}

// The program started in `world`, with every step its caption shows recorded once.
struct ShownMainWindow {
  explicit ShownMainWindow(World& world)
      : form1(std::make_unique<app::Form1>(*tessaly::platform::Env::Default(), world.ui, world.secrets, module1, world.program)) {
    QObject::connect(form1.get(), &QWidget::windowTitleChanged, [this](const QString& t) {
      if (captions.isEmpty() || captions.last() != StepOf(t)) captions << StepOf(t);
    });
    form1->ShowAsStartupWindow();
  }
  app::Module1 module1;
  std::unique_ptr<app::Form1> form1;
  QStringList captions;
};

// Starts the program in `world`, clicks `button` as a user would, and returns the captions shown.
QStringList RunButton(World& world, const char* button) {
  ShownMainWindow shown(world);
  if (!QTest::qWaitForWindowExposed(shown.form1.get())) return {"<not shown>"};
  QTest::mouseClick(shown.form1->findChild<QPushButton*>(button), Qt::LeftButton);
  // Every run ends by closing the main window.
  if (shown.form1->isVisible()) shown.captions << "<still open>";
  return shown.captions;
}

std::string Rel(const std::string& absolute) { return absolute.substr(1); }

}  // namespace

class RunsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { ftp::GlobalInit(); }

  // Two targets: the server's archive holds exactly the files newer than the marker, with their
  // paths relative to the root and their times; the marker is not touched.
  void uploadCarriesOnlyNewerFiles() {
    World w;
    w.Files();
    w.Server();
    QStringList captions = RunButton(w, "Command4");
    QCOMPARE(captions, QStringList({Qs(w.target1 + "/"), "フォルダ構造を解析中", Qs(w.target2 + "/"),
                                    "フォルダ構造を解析中", "now lzh", "now FTP Upload", "Comp"}));
    QVERIFY(w.ui.messages().empty());
    Tree got = ExtractWithLhasa(w.ServerArchive(), w.dir);
    Tree want;
    for (auto* p : {"/new.txt", "/sub/deep new.txt"}) {
      std::string full = w.target1 + p;
      want[Rel(full)] = {testing::ReadFile(full), ModifiedTime(full)};
    }
    std::string full = w.target2 + "/a/new2.txt";
    want[Rel(full)] = {testing::ReadFile(full), ModifiedTime(full)};
    QVERIFY(got == want);
    QCOMPARE(testing::ReadFile(w.lzhPath), testing::ReadFile(w.ServerArchive()));
    QCOMPARE(ModifiedTime(w.program + "/checkfile.txt"), kMarkerTime);
    // No half archive under a temporary name is left on the server.
    QCOMPARE(w.server->ListServerFolder("htdocs"), std::vector<std::string>{"alll.lzh"});
  }

  // A download of an archive made by an independent tool: its members land in the folder named
  // after the archive, the marker is exactly CR LF with a time of this run, and the next upload
  // carries only what changed after it.
  void downloadThenUploadOnlyLaterChanges() {
    World w;
    w.Files();
    w.Server();
    std::string made = w.dir / "made";
    testing::WriteFile(made + "/docs/readme.txt", "from elsewhere\n");
    testing::WriteFile(made + "/top.bin", std::string(5000, '\7'));
    QCOMPARE(Shell("cd '" + made + "' && jlha a2o7q '" + w.ServerArchive() + "' docs/readme.txt top.bin >/dev/null"), 0);
    testing::WriteFile(w.lzhPath, "an old archive");
    std::int64_t before = std::int64_t(std::time(nullptr));

    w.ui.AnswerNext(platform::MsgAnswer::Yes);
    QStringList captions = RunButton(w, "Command3");
    QCOMPARE(captions, QStringList({"now FTP Download", "now Save Checkfile", "now lzh", "Comp"}));
    QCOMPARE(w.ui.messages().size(), size_t(1));
    QCOMPARE(Qs(w.ui.messages()[0].text), QString::fromUtf8("ダウンロード同期を取りますか"));
    QVERIFY(w.ui.messages()[0].icon == platform::MsgIcon::Question);
    QCOMPARE(testing::ReadFile(w.program + "/alll/docs/readme.txt"), std::string("from elsewhere\n"));
    QCOMPARE(testing::ReadFile(w.program + "/alll/top.bin"), std::string(5000, '\7'));
    QCOMPARE(testing::ReadFile(w.program + "/checkfile.txt"), std::string("\r\n"));
    std::int64_t marker = ModifiedTime(w.program + "/checkfile.txt");
    QVERIFY(marker >= before && marker <= std::int64_t(std::time(nullptr)));
    QCOMPARE(testing::ReadFile(w.lzhPath), testing::ReadFile(w.ServerArchive()));

    // Next program start: an upload carries only the file changed after the marker.
    testing::WriteFile(w.target2 + "/later.txt", "later");
    testing::SetModifiedTime(w.target2 + "/later.txt", marker + 2);
    w.ui.Clear();
    RunButton(w, "Command4");
    QVERIFY(w.ui.messages().empty());
    Tree got = ExtractWithLhasa(w.ServerArchive(), w.dir);
    QCOMPARE(got.size(), size_t(1));
    QCOMPARE(Qs(got.begin()->first), Qs(Rel(w.target2 + "/later.txt")));
  }

  // No to the question: nothing is touched, no connection is made, the window stays open.
  void downloadAnsweredNo() {
    World w;
    w.Files();
    w.Server();
    testing::WriteFile(w.ServerArchive(), "remote");
    testing::WriteFile(w.lzhPath, "local");
    ShownMainWindow shown(w);
    app::Form1& form1 = *shown.form1;
    QVERIFY(QTest::qWaitForWindowExposed(&form1));
    w.ui.AnswerNext(platform::MsgAnswer::No);
    QTest::mouseClick(form1.findChild<QPushButton*>("Command3"), Qt::LeftButton);
    QVERIFY(form1.isVisible());
    QVERIFY(form1.findChild<QPushButton*>("Command3")->isEnabled());
    QVERIFY(form1.findChild<QPushButton*>("Command4")->isEnabled());
    QCOMPARE(form1.windowTitle(), QString("Tessaly"));
    QCOMPARE(w.server->ConnectionCount(), 0);
    QCOMPARE(testing::ReadFile(w.lzhPath), std::string("local"));
    QCOMPARE(ModifiedTime(w.program + "/checkfile.txt"), kMarkerTime);
    QVERIFY(!fs::exists(w.program + "/alll"));
  }

  // A failed transfer: one message naming the step in the user's words, the server's or the
  // system's reason on its own line; no "Comp"; the marker and both archives as they were.
  void failedTransfers_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("fault");
    for (const char* b : {"Command3", "Command4"}) {
      for (const char* f : {"wrong password", "missing server folder", "server not running"})
        QTest::newRow((std::string(b) + ": " + f).c_str()) << b << f;
    }
    QTest::newRow("Command3: missing remote file") << "Command3" << "missing remote file";
    QTest::newRow("Command3: server killed mid-transfer") << "Command3" << "killed mid-transfer";
    QTest::newRow("Command4: server killed mid-transfer") << "Command4" << "killed mid-transfer";
  }
  void failedTransfers() {
    QFETCH(QString, button);
    QFETCH(QString, fault);
    World w;
    w.Files();
    testing::FtpServerOptions options;
    if (fault == "killed mid-transfer") {
      options.fault = testing::FtpFault::KillAfterBytes;
      options.faultBytes = 300000;
    }
    w.Server(options);
    std::string remote = std::string(2000000, 'r');
    std::string local = std::string(3000, 'l');
    // Big enough for the kill to strike mid-transfer whichever way it goes.
    std::string big = w.target1 + "/big.bin";
    testing::WritePatternFile(big, 2000000, 7);
    testing::SetModifiedTime(big, kMarkerTime + 50);
    if (fault != "missing remote file") testing::WriteFile(w.ServerArchive(), remote);
    testing::WriteFile(w.lzhPath, local);
    if (fault == "wrong password") w.Settings(w.server->hostPort(), "tessaly", "not-the-password", "/htdocs");
    if (fault == "missing server folder") w.Settings(w.server->hostPort(), "tessaly", "s3cret-Pw", "/nowhere");
    if (fault == "server not running") w.server->Stop();

    w.ui.AnswerNext(platform::MsgAnswer::Yes);
    QStringList captions = RunButton(w, button.toUtf8().constData());
    QVERIFY2(!captions.contains("Comp"), qPrintable(captions.join(" | ")));
    size_t boxes = 0;
    for (auto& m : w.ui.messages()) {
      if (m.buttons == platform::MsgButtons::Ok) {
        ++boxes;
        const char* heading = fault == "wrong password"          ? app::kLoginFailed
                              : fault == "missing server folder" ? app::kServerFolderFailed
                              : fault == "server not running"    ? app::kConnectFailed
                              : fault == "missing remote file"   ? app::kServerFileFailed
                                                                 : app::kTransferFailed;
        const QStringList lines = Qs(m.text).split("\r\n");
        QVERIFY2(lines.size() >= 2 && lines[0] == QString::fromUtf8(heading) && !lines[1].isEmpty(), m.text.c_str());
        if (button == "Command3") QCOMPARE(lines.last(), QString::fromUtf8(app::kLocalArchiveKept));
        QVERIFY2(m.text.find(".tessaly-") == std::string::npos, "no temporary name is shown");
        QVERIFY2(m.text.find("s3cret-Pw") == std::string::npos, "the password is never shown");
      }
    }
    QCOMPARE(boxes, size_t(1));
    QCOMPARE(ModifiedTime(w.program + "/checkfile.txt"), kMarkerTime);
    QCOMPARE(testing::ReadFile(w.program + "/checkfile.txt"), std::string("\r\n"));
    QVERIFY(!fs::exists(w.program + "/alll"));
    if (button == "Command3") QCOMPARE(testing::ReadFile(w.lzhPath), local);
    if (fault != "missing remote file") {
      QCOMPARE(testing::ReadFile(w.ServerArchive()), remote);
    }
  }

  // Nothing to upload (an empty list, a target that is not found, nothing newer than the
  // marker): a message says so, nothing is packed or sent.
  void nothingToUpload_data() {
    QTest::addColumn<QString>("list");
    QTest::addColumn<QStringList>("messages");
    const QString nothing = QString::fromUtf8("更新されたファイルがありませんでした");
    QTest::newRow("empty list") << "\r\n" << QStringList{nothing};
    QTest::newRow("target not found") << "MISSING/\r\n"
                                      << QStringList{QString::fromUtf8("バックアップ元のパスが見つかりませんでした"), nothing};
    QTest::newRow("nothing newer") << "OLDONLY/\r\n" << QStringList{nothing};
  }
  void nothingToUpload() {
    QFETCH(QString, list);
    QFETCH(QStringList, messages);
    World w;
    w.Files();
    w.Server();
    testing::WriteFile(w.dir / "oldonly/old.txt", "old");
    testing::SetModifiedTime(w.dir / "oldonly/old.txt", kMarkerTime - 1);
    std::string text = list.toStdString();
    if (auto p = text.find("MISSING"); p != std::string::npos) text.replace(p, 7, w.dir / "missing");
    if (auto p = text.find("OLDONLY"); p != std::string::npos) text.replace(p, 7, w.dir / "oldonly");
    testing::WriteFile(w.program + "/backuplist.txt", text);
    testing::WriteFile(w.lzhPath, "local");
    QStringList captions = RunButton(w, "Command4");
    QStringList shown;
    for (auto& m : w.ui.messages()) shown << Qs(m.text);
    QCOMPARE(shown, messages);
    QVERIFY(!captions.contains("Comp"));
    QCOMPARE(testing::ReadFile(w.lzhPath), std::string("local"));
    QCOMPARE(w.server->ConnectionCount(), 0);
  }

  // Before the first download there is no marker: every file counts as updated, and the upload
  // still leaves the marker alone.
  void uploadWithoutMarkerCarriesEverything() {
    World w;
    w.Files();
    w.Server();
    std::filesystem::remove(w.program + "/checkfile.txt");
    RunButton(w, "Command4");
    QVERIFY(w.ui.messages().empty());
    QCOMPARE(ExtractWithLhasa(w.ServerArchive(), w.dir).size(), size_t(5));
    QVERIFY(!fs::exists(w.program + "/checkfile.txt"));
  }

  // A folder that cannot be listed is skipped and named in one message; the rest goes up.
  void skippedFolderIsNamed() {
    World w;
    w.Files();
    w.Server();
    testing::WithoutAccessOverride guard;
    if (!guard.ok()) QSKIP("cannot make a folder unreadable here");
    std::string locked = w.target2 + "/a";
    fs::permissions(locked, fs::perms::none);
    QStringList captions = RunButton(w, "Command4");
    fs::permissions(locked, fs::perms::owner_all);
    QCOMPARE(w.ui.messages().size(), size_t(1));
    QString text = Qs(w.ui.messages()[0].text);
    QVERIFY2(text.startsWith(QString::fromUtf8("読み込めなかったため次の項目を飛ばしました\r\n")) &&
                 text.contains(Qs(locked)),
             qPrintable(text));
    QCOMPARE(captions.last(), QString("Comp"));
    QCOMPARE(ExtractWithLhasa(w.ServerArchive(), w.dir).size(), size_t(2));
  }

  // The local archive inside a target folder is newer than the marker after the first upload;
  // it is never packed into itself, and the second upload works like the first.
  void archiveInsideATargetIsNotPackedIntoItself() {
    World w;
    w.Files();
    w.Server();
    w.lzhPath = w.target1 + "/alll.lzh";
    w.Settings(w.server->hostPort(), "tessaly", "s3cret-Pw", "/htdocs");
    RunButton(w, "Command4");
    QVERIFY(w.ui.messages().empty());
    QVERIFY(fs::exists(w.lzhPath));
    QStringList captions = RunButton(w, "Command4");
    QCOMPARE(captions.last(), QString("Comp"));
    QVERIFY(w.ui.messages().empty());
    Tree got = ExtractWithLhasa(w.ServerArchive(), w.dir);
    QCOMPARE(got.size(), size_t(3));
    QVERIFY(got.count(Rel(w.lzhPath)) == 0);
  }

  // A packing that fails (the archive's folder cannot be written) shows one "圧縮失敗" with its
  // reason, and nothing is sent.
  void packingFailureStopsBeforeTransfer() {
    World w;
    w.Files();
    w.Server();
    testing::WriteFile(w.ServerArchive(), "remote");
    w.lzhPath = "/proc/no-such-folder/alll.lzh";
    w.Settings(w.server->hostPort(), "tessaly", "s3cret-Pw", "/htdocs");
    QStringList captions = RunButton(w, "Command4");
    QVERIFY(!captions.contains("Comp"));
    QVERIFY(!captions.contains("now FTP Upload"));
    QCOMPARE(w.ui.messages().size(), size_t(1));
    QVERIFY2(Qs(w.ui.messages()[0].text).startsWith(QString::fromUtf8("圧縮失敗\r\n")), w.ui.messages()[0].text.c_str());
    QCOMPARE(w.server->ConnectionCount(), 0);
    QCOMPARE(testing::ReadFile(w.ServerArchive()), std::string("remote"));
  }

  // Closing the window during a download cancels it: the old archive and the marker stay, and
  // nothing is unpacked.
  void closeDuringDownloadCancels() {
    World w;
    w.Files();
    testing::FtpServerOptions options;
    options.rateLimitBytesPerSecond = 200000;
    w.Server(options);
    testing::WritePatternFile(w.ServerArchive(), 3000000, 5);
    testing::WriteFile(w.lzhPath, "the old archive");
    ShownMainWindow shown(w);
    app::Form1& form1 = *shown.form1;
    const QStringList& captions = shown.captions;
    QVERIFY(QTest::qWaitForWindowExposed(&form1));
    int pumps = 0;
    w.ui.onDoEvents = [&] {
      if (++pumps == 8) form1.close();
    };
    w.ui.AnswerNext(platform::MsgAnswer::Yes);
    QTest::mouseClick(form1.findChild<QPushButton*>("Command3"), Qt::LeftButton);
    QVERIFY(!form1.isVisible());
    QCOMPARE(captions, QStringList{"now FTP Download"});
    QCOMPARE(testing::ReadFile(w.lzhPath), std::string("the old archive"));
    QCOMPARE(ModifiedTime(w.program + "/checkfile.txt"), kMarkerTime);
    QVERIFY(!fs::exists(w.program + "/alll"));
    for (auto& entry : fs::directory_iterator(w.program))
      QVERIFY2(entry.path().filename().string().find(".part") == std::string::npos, entry.path().c_str());
  }

  // Closing the window during a transfer cancels it: no "Comp", no archive under the real name
  // on the server, the marker where it was.
  void closeDuringUploadCancels() {
    World w;
    w.Files();
    testing::FtpServerOptions options;
    options.rateLimitBytesPerSecond = 200000;
    w.Server(options);
    std::string big = w.target1 + "/big.bin";
    testing::WritePatternFile(big, 3000000, 3);
    testing::SetModifiedTime(big, kMarkerTime + 50);
    ShownMainWindow shown(w);
    app::Form1& form1 = *shown.form1;
    const QStringList& captions = shown.captions;
    QVERIFY(QTest::qWaitForWindowExposed(&form1));
    int pumps = 0;
    w.ui.onDoEvents = [&] {
      if (captions.contains("now FTP Upload") && ++pumps == 5) {
        QVERIFY(!form1.findChild<QPushButton*>("Command3")->isEnabled());
        form1.close();  // the close box during the transfer
      }
    };
    QTest::mouseClick(form1.findChild<QPushButton*>("Command4"), Qt::LeftButton);
    QVERIFY(!form1.isVisible());
    QVERIFY(!form1.running());
    QVERIFY(!captions.contains("Comp"));
    QVERIFY(!w.server->ServerFileExists("htdocs/alll.lzh"));
    QCOMPARE(ModifiedTime(w.program + "/checkfile.txt"), kMarkerTime);
  }
};

QTEST_MAIN(RunsTest)
#include "runs_test.moc"
