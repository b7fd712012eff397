// Explicit TLS against a real proftpd and a real vsftpd, with self-signed certificates that the
// test trusts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/env.h"
#include "ftp/ftp_runner.h"
#include "ftp/inet.h"
#include "ftp_server.h"
#include "growing_writer.h"
#include "scripted_ui.h"
#include "temp_dir.h"

namespace tessaly::ftp {
namespace {

// libcurl is set up before main() and so before any thread, as the program does.
[[maybe_unused]] const bool kCurlReady = (GlobalInit(), true);

using testing::FtpServer;
using testing::FtpServerOptions;
using testing::ReadFile;
using testing::TempDir;

std::string RunCommand(Inet& inet, const std::string& command) {
  testing::ScriptedUi ui;
  RunFtpCommand(inet, ui, command);
  return inet.LastCommandSucceeded() ? "" : inet.LastError();
}

std::unique_ptr<FtpServer> StartTls(FtpServerOptions options) {
  std::string error;
  auto server = FtpServer::StartTls(options, &error);
  EXPECT_TRUE(server) << error;
  return server;
}

void SetUpInet(Inet& inet, const FtpServer& server, const std::string& address) {
  SetUpConnection(inet, address, server.options().user, server.options().password);
  inet.ConnectTimeoutSeconds = 5;
  inet.StallTimeoutSeconds = 5;
  inet.ReplyTimeoutSeconds = 5;
}

TEST(FtpTls, PutAndGetArriveIntactUnderEachProtocol) {
  struct Row {
    std::string protocol;
    bool implicit;
  } rows[] = {{"TLSv1.2", false}, {"TLSv1.3", false}, {"TLSv1.3", true}};
  for (const auto& row : rows) {
    const std::string protocol = row.protocol;
    SCOPED_TRACE(protocol + (row.implicit ? " implicit" : " explicit"));
    FtpServerOptions options;
    options.tlsProtocols = protocol;
    options.implicitTls = row.implicit;
    auto server = StartTls(options);
    ASSERT_TRUE(server);
    TempDir local;
    testing::WritePatternFile(local / "a.lzh", 3 * 1024 * 1024 + 17, 11);
    // The server writes into htdocs as the account that owns its root.
    const std::string htdocs = server->root() + "/htdocs";
    std::filesystem::create_directories(htdocs);
    struct stat root {};
    ASSERT_EQ(::stat(server->root().c_str(), &root), 0);
    ASSERT_EQ(::chown(htdocs.c_str(), root.st_uid, root.st_gid), 0);

    Inet inet{*tessaly::platform::Env::Default()};
    SetUpInet(inet, *server, (row.implicit ? "ftps://" : "ftpes://") + server->hostPort());
    inet.CaFile = server->caFile();
    EXPECT_EQ(RunCommand(inet, "CD htdocs"), "");
    EXPECT_EQ(RunCommand(inet, "PUT " + local / "a.lzh" + " alll.lzh"), "");
    EXPECT_EQ(RunCommand(inet, "GET alll.lzh " + local / "back.lzh"), "");
    EXPECT_EQ(RunCommand(inet, "CLOSE"), "");
    const std::string sent = ReadFile(local / "a.lzh");
    EXPECT_TRUE(server->ReadServerFile("htdocs/alll.lzh") == sent);
    EXPECT_TRUE(ReadFile(local / "back.lzh") == sent);
    EXPECT_NE(server->Log().find(std::string(protocol) + " connection accepted"),
              std::string::npos)
        << server->Log();
  }
}

// vsftpd over TLS 1.3 sends session tickets on an upload's data connection; closed with them
// unread, the connection is reset and vsftpd loses the part of the upload it had not read yet
// (426, a third of these uploads and more). Each upload is the first transfer on its
// connection, as in an upload run; the last comes back whole by a download.
TEST(FtpTls, UploadsToVsftpdArriveWhole) {
  std::string error;
  auto server = FtpServer::StartVsftpd({}, &error);
  ASSERT_TRUE(server) << error;
  TempDir local;
  testing::WritePatternFile(local / "a.lzh", 300 * 1000 + 17, 5);
  const std::string sent = ReadFile(local / "a.lzh");
  int arrived = 0;
  for (int i = 0; i < 20; ++i) {
    Inet inet{*tessaly::platform::Env::Default()};
    SetUpInet(inet, *server, "ftpes://" + server->hostPort());
    inet.CaFile = server->caFile();
    const std::string reason = RunCommand(inet, "PUT " + local / "a.lzh" + " alll.lzh");
    EXPECT_EQ(reason, "") << "upload " << i;
    arrived += reason.empty() && server->ReadServerFile("alll.lzh") == sent;
    RunCommand(inet, "CLOSE");
  }
  EXPECT_EQ(arrived, 20);
  EXPECT_NE(server->Log().find("OK UPLOAD"), std::string::npos) << server->Log();
  {
    Inet inet{*tessaly::platform::Env::Default()};
    SetUpInet(inet, *server, "ftpes://" + server->hostPort());
    inet.CaFile = server->caFile();
    EXPECT_EQ(RunCommand(inet, "GET alll.lzh " + local / "back.lzh"), "");
    EXPECT_TRUE(ReadFile(local / "back.lzh") == sent);
  }

  // The same for an archive sent while it is written, whose size is known only at its end.
  platform::Env& env = *platform::Env::Default();
  auto growing = std::make_shared<platform::GrowingFile>();
  std::unique_ptr<platform::Replacement> writer = testing::PublishingWriter(env, local / "b.lzh", growing);
  ASSERT_TRUE(writer);
  Inet inet{env};
  SetUpInet(inet, *server, "ftpes://" + server->hostPort());
  inet.CaFile = server->caFile();
  inet.PutSource = growing;
  inet.Execute("", "PUT " + local / "b.lzh" + " b.lzh");
  bool appended = false;
  const std::string written = testing::AppendUnevenChunks(*writer, 8, -1, std::chrono::milliseconds(0), &appended);
  ASSERT_TRUE(appended);
  ASSERT_TRUE(testing::EndWriter(testing::WriterEnd::Finish, writer, *growing, ""));
  while (!inet.WaitForEnd(100)) {
  }
  EXPECT_TRUE(inet.LastCommandSucceeded()) << inet.LastError();
  EXPECT_TRUE(server->ReadServerFile("b.lzh") == written) << server->ReadServerFile("b.lzh").size();
}

TEST(FtpTls, NoTlsNoTransfer) {
  auto server = StartTls({});
  ASSERT_TRUE(server);
  FtpServerOptions elsewhere;
  elsewhere.certificateNames = "DNS:elsewhere.invalid";
  auto misnamed = StartTls(elsewhere);
  ASSERT_TRUE(misnamed);
  std::string error;
  auto plain = FtpServer::StartPlain({}, &error);
  ASSERT_TRUE(plain) << error;
  struct Row {
    const char* name;
    const FtpServer* tlsServer;  // whose certificate is trusted
    std::string address;
    bool trustCertificate;
    std::string reasonPart;
  } rows[] = {
      {"certificate not trusted", server.get(), "ftpes://" + server->hostPort(), false,
       "certificate"},
      {"implicit TLS, not trusted", server.get(), "ftps://" + server->hostPort(), false, "SSL"},
      {"certificate for another name", misnamed.get(), "ftpes://" + misnamed->hostPort(), true,
       "host name"},
      {"server without TLS", server.get(), "ftpes://" + plain->hostPort(), true, "SSL"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir local;
    testing::WriteFile(local / "a.lzh", "archive");
    Inet inet{*tessaly::platform::Env::Default()};
    SetUpInet(inet, *row.tlsServer, row.address);
    if (row.trustCertificate) inet.CaFile = row.tlsServer->caFile();
    const std::string reason = RunCommand(inet, "PUT " + local / "a.lzh" + " a.lzh");
    EXPECT_NE(reason, "");
    EXPECT_NE(reason.find(row.reasonPart), std::string::npos) << reason;
    EXPECT_EQ(inet.LastFailureKind(), FailureKind::Connect) << reason;
    EXPECT_FALSE(server->ServerFileExists("a.lzh"));
    EXPECT_FALSE(misnamed->ServerFileExists("a.lzh"));
    EXPECT_FALSE(plain->ServerFileExists("a.lzh"));
    EXPECT_EQ(plain->Log().find("CMD STOR"), std::string::npos);
  }
}

}  // namespace
}  // namespace tessaly::ftp

