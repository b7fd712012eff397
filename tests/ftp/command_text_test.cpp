// The command texts the runs build, taken apart as the transfer control must.
#include "ftp/command_text.h"

#include <gtest/gtest.h>

#include "ftp/ftp_runner.h"
#include "util/fields.h"

namespace tessaly::ftp {
namespace {

// Each pair is quoted with QuoteField, put into a command and parsed again, so the two sides must
// agree on blanks, commas and non-ASCII names.
TEST(FtpCommandText, QuotedFieldsComeBackWhole) {
  struct Row {
    std::string local, remote;
  } rows[] = {
      {"/home/u/alll.lzh", "alll.lzh"},
      {"/home/u/my backups/alll.lzh", "all of it.lzh"},
      {"/home/u/a,b/x.lzh", "x,y.lzh"},
      {"/home/u/日本語 フォルダ/アーカイブ.lzh", "アーカイブ.lzh"},
  };
  for (const auto& row : rows) {
    Command put;
    ASSERT_TRUE(ParseCommand("PUT " + util::QuoteField(row.local) + " " + util::QuoteField(row.remote), &put).ok())
        << row.local;
    EXPECT_EQ(put.verb, Verb::Put);
    EXPECT_EQ(put.args, (std::vector<std::string>{row.local, row.remote})) << row.local;
    // GET names the server's file first and PUT the local one. The parser keeps the order of the
    // text, so the expected arguments are swapped here.
    Command get;
    ASSERT_TRUE(ParseCommand("GET " + util::QuoteField(row.remote) + " " + util::QuoteField(row.local), &get).ok());
    EXPECT_EQ(get.args, (std::vector<std::string>{row.remote, row.local})) << row.local;
  }
}

TEST(FtpCommandText, FolderOfCdIsTheRestOfTheLine) {
  // Unlike PUT and GET, CD takes unquoted blanks as part of its one name: "CD my folder" gives "my
  // folder". Quotes around the whole name are removed, and the keyword may be in lower case.
  struct Row {
    std::string text, folder;
  } rows[] = {
      {"CD /htdocs", "/htdocs"}, {"CD ", ""},           {"CD", ""},
      {"cd sub/dir", "sub/dir"}, {"CD my folder", "my folder"},
      {"CD " + util::QuoteField("/my folder"), "/my folder"},
  };
  for (const auto& row : rows) {
    Command cd;
    ASSERT_TRUE(ParseCommand(row.text, &cd).ok()) << row.text;
    EXPECT_EQ(cd.verb, Verb::Cd) << row.text;
    // There is exactly one argument in each row, so a bare "CD" gives one empty string and not an
    // empty list.
    EXPECT_EQ(cd.args, std::vector<std::string>{row.folder}) << row.text;
  }
}

TEST(FtpCommandText, BadCommandsFailWithAReason) {
  const char* rows[] = {
      "LS /",                        // unknown keyword
      "PUT /a/b.lzh",                // one name
      "PUT /my dir/b.lzh b.lzh",     // three names: blanks not quoted
      "GET \"b.lzh /tmp/b.lzh",      // unclosed quote
      "GET \"\" /tmp/b.lzh",         // empty name
      "CD x\r\nDELE y",              // a second command smuggled in
      "PUT /a b\nRNFR c",
  };
  for (const char* text : rows) {
    Command command;
    Status status = ParseCommand(text, &command);
    EXPECT_FALSE(status.ok()) << text;
    // The reason matters as much as the failure: RunCommand in the other tests expects a failed
    // command to record a non-empty one.
    EXPECT_FALSE(status.reason().empty()) << text;
  }
}

TEST(FtpCommandText, ServerFields) {
  struct Row {
    std::string field;
    bool ok;
    std::string base;
    bool tls;
  } rows[] = {
      {"ftp.example.net", true, "ftp://ftp.example.net", false},
      {"127.0.0.1:2121", true, "ftp://127.0.0.1:2121", false},
      {"ftp://host:21/", true, "ftp://host:21", false},
      {"FTPS://host", true, "ftps://host", true},
      {"ftpes://host:2121", true, "ftp://host:2121", true},
      {"", false, "", false},
      {"http://host", false, "", false},
      {"user@host", false, "", false},
      {"host name", false, "", false},
  };
  for (const auto& row : rows) {
    Server server;
    Status status = ParseServer(row.field, &server);
    EXPECT_EQ(status.ok(), row.ok) << row.field;
    // Refused rows end here, so their base and tls values are fillers that nothing compares.
    if (!row.ok) continue;
    EXPECT_EQ(server.baseUrl, row.base) << row.field;
    EXPECT_EQ(server.requireTls, row.tls) << row.field;
  }
}

TEST(FtpCommandText, SftpServerFields) {
  struct Row {
    std::string field;
    bool ok;
    std::string base, host;
    int port;
  } rows[] = {
      {"sftp://backup.example.net", true, "sftp://backup.example.net", "backup.example.net", 22},
      {"SFTP://host:2222/htdocs/", true, "sftp://host:2222", "host", 2222},
      {"sftp://[::1]:2200", true, "sftp://[::1]:2200", "::1", 2200},
      {"sftp://[fe80::1]", true, "sftp://[fe80::1]", "fe80::1", 22},
      {"sftp://host:0", false, "", "", 0},
      {"sftp://host:65536", false, "", "", 0},
      {"sftp://host:", false, "", "", 0},
      {"sftp://host:22x", false, "", "", 0},
      {"sftp://::1", false, "", "", 0},  // an IPv6 address goes in brackets
      {"sftp://[::1", false, "", "", 0},
      {"sftp://user:pw@host", false, "", "", 0},
  };
  for (const auto& row : rows) {
    Server server;
    Status status = ParseServer(row.field, &server);
    EXPECT_EQ(status.ok(), row.ok) << row.field << ": " << status.reason();
    if (!row.ok) {
      // The last row carries "pw" as a password, and the reason for refusing it must not repeat
      // it.
      EXPECT_EQ(status.reason().find("pw"), std::string::npos) << row.field;
      continue;
    }
    EXPECT_TRUE(server.sftp) << row.field;
    // SFTP runs over SSH, which encrypts by itself, so the TLS flag stays off.
    EXPECT_FALSE(server.requireTls) << row.field;
    EXPECT_EQ(server.baseUrl, row.base) << row.field;
    EXPECT_EQ(server.host, row.host) << row.field;
    EXPECT_EQ(server.port, row.port) << row.field;
  }
}

}  // namespace
}  // namespace tessaly::ftp
