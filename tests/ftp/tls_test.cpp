// Explicit TLS against a real proftpd with a self-signed certificate that the test trusts.
#include <gtest/gtest.h>

#include "ftp/ftp_runner.h"
#include "ftp/inet.h"
#include "ftp_server.h"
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

std::unique_ptr<FtpServer> StartTls(const std::string& protocols) {
  FtpServerOptions options;
  options.tlsProtocols = protocols;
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
  for (const char* protocol : {"TLSv1.2", "TLSv1.3"}) {
    SCOPED_TRACE(protocol);
    auto server = StartTls(protocol);
    ASSERT_TRUE(server);
    TempDir local;
    testing::WritePatternFile(local / "a.lzh", 3 * 1024 * 1024 + 17, 11);
    std::filesystem::create_directories(server->root() + "/htdocs");
    ::chown((server->root() + "/htdocs").c_str(), 65534, 65534);

    Inet inet;
    SetUpInet(inet, *server, "ftpes://" + server->hostPort());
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

TEST(FtpTls, NoTlsNoTransfer) {
  auto server = StartTls("TLSv1.2 TLSv1.3");
  ASSERT_TRUE(server);
  std::string error;
  auto plain = FtpServer::StartPlain({}, &error);
  ASSERT_TRUE(plain) << error;
  struct Row {
    const char* name;
    std::string address;
    bool trustCertificate;
    std::string reasonPart;
  } rows[] = {
      {"certificate not trusted", "ftpes://" + server->hostPort(), false, "certificate"},
      {"name not in the certificate", "ftpes://localhost.localdomain:" + std::to_string(server->port()),
       true, ""},
      {"server without TLS", "ftpes://" + plain->hostPort(), true, "SSL"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir local;
    testing::WriteFile(local / "a.lzh", "archive");
    Inet inet;
    SetUpInet(inet, *server, row.address);
    if (row.trustCertificate) inet.CaFile = server->caFile();
    const std::string reason = RunCommand(inet, "PUT " + local / "a.lzh" + " a.lzh");
    EXPECT_NE(reason, "");
    EXPECT_NE(reason.find(row.reasonPart), std::string::npos) << reason;
    EXPECT_FALSE(server->ServerFileExists("a.lzh"));
    EXPECT_FALSE(plain->ServerFileExists("a.lzh"));
    EXPECT_EQ(plain->Log().find("CMD STOR"), std::string::npos);
  }
}

}  // namespace
}  // namespace tessaly::ftp

