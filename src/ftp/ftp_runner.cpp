/*
 * Keeps the program's windows alive while the transfer control works through a command on its own
 * worker thread. RunFtpCommand starts the command and WaitForFtpCommand polls until it ends; each
 * turn settles a waiting host-key question, then handles window events, then reports progress.
 * SetUpConnection has to come first, since the command is started with an empty URL and so uses
 * the stored one.
 */
#include "ftp/ftp_runner.h"

#include "util/text_files.h"

namespace tessaly::ftp {

void SetUpConnection(Inet& inet, const std::string& server, const std::string& user,
                     const std::string& password) {
  inet.URL = server;
  inet.UserName = user;
  inet.Password = password;
  inet.Protocol = 2;
}

void RunFtpCommand(Inet& inet, platform::Ui& ui, const std::string& command, const TransferProgress& progress) {
  inet.Execute("", command);
  WaitForFtpCommand(inet, ui, progress);
}

void WaitForFtpCommand(Inet& inet, platform::Ui& ui, const TransferProgress& progress) {
  constexpr int kPollMs = 100;
  while (inet.StillExecuting()) {
    // A question that opens during the wait ends it early, so the user need not sit out the 100
    // ms.
    inet.WaitForEnd(kPollMs);
    AnswerPendingQuestion(inet, ui);
    ui.DoEvents();
    if (progress) progress(inet.TransferredBytes(), inet.TransferSize());
  }
}

void AnswerPendingQuestion(Inet& inet, platform::Ui& ui) {
  // The command's worker waits for the user's word on a host key; they are asked here, on the
  // thread that may show message boxes.
  if (const auto question = inet.PendingHostKeyQuestion()) {
    const platform::MsgAnswer answer =
        ui.Message(HostKeyQuestionText(*question), platform::MsgButtons::YesNo, platform::MsgIcon::Question);
    inet.AnswerHostKeyQuestion(answer == platform::MsgAnswer::Yes);
  }
}

std::string HostKeyQuestionText(const HostKeyQuestion& question) {
  const std::string crlf = util::kCrLf;
  return "サーバー " + question.host + " の鍵はまだ登録されていません。" + crlf +
         question.keyType + " key fingerprint is " + question.fingerprint + crlf +
         "この指紋がサーバーの管理者から知らされたものと同じときだけ「はい」を押してください。" +
         "鍵を登録して接続します。「いいえ」では何も送りません。";
}

}  // namespace tessaly::ftp
