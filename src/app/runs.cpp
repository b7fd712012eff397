// The upload and download runs of the main window.
#include <QApplication>
#include <filesystem>

#include "app/form1.h"
#include "ftp/ftp_runner.h"
#include "lzh/lzh_bridge.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "util/text_files.h"

namespace tessaly::app {
namespace {

using platform::MsgAnswer;
using platform::MsgButtons;
using platform::MsgIcon;

// The failure messages of the runs: what failed on the first line, the reason on the second.
constexpr const char* kTransferFailed = "転送失敗";
constexpr const char* kExtractFailed = "解凍失敗";
constexpr const char* kMarkerFailed = "チェックファイル保存失敗";
constexpr const char* kNothingToUpload = "更新されたファイルがありませんでした";
constexpr const char* kSkippedHeader = "読み込めなかったため次の項目を飛ばしました";
constexpr size_t kSkippedShownAtMost = 20;

// The archive itself may lie inside a target folder, where it is newer than the marker after
// every upload; it cannot be packed into itself (its old copy is deleted before packing).
void LeaveOutArchive(std::vector<std::string>& files, const std::string& archivePath) {
  const std::string name = util::SplitAtLast(archivePath, platform::kSep, false);
  std::erase_if(files, [&](const std::string& file) {
    if (util::SplitAtLast(file, platform::kSep, false) != name) return false;
    std::error_code ec;
    return file == archivePath || std::filesystem::equivalent(file, archivePath, ec);
  });
}

}  // namespace

void Form1::Command4_Click() {
  if (running_) return;
  SetRunning(true);
  const settings::FtpSettings& ftp = module1_.FtpSettings;

  std::string listPath = backupListPath_;
  std::string listText;
  util::ReadTextFile(listPath, listText);
  for (const std::string& target : util::SplitAtCrLf(listText)) {
    if (target.empty()) continue;
    scanner_.currentTarget = target;
    CollectUpdatedFiles();
    if (cancelRequested_) return EndRun();
  }

  ShowStatus("now lzh");
  if (cancelRequested_) return EndRun();
  std::vector<std::string>& files = scanner_.updatedFiles;
  if (!files.empty()) files.pop_back();  // the spare element
  LeaveOutArchive(files, ftp.lzhPath);
  if (files.empty()) {
    // Nothing changed since the last download: the archive and the server stay as they are.
    ReportSkipped();
    ui_.Message(kNothingToUpload, MsgButtons::Ok, MsgIcon::None);
    return EndRun();
  }
  Status packed = lzh::CompressFileList(ui_, WindowHandle(), files, ftp.lzhPath);
  if (!packed.ok()) return EndRun();  // the bridge has shown "圧縮失敗" with its reason

  ShowStatus("now FTP Upload");
  ftp::SetUpConnection(inet_, ftp.ftpServer, ftp.ftpUser, ftp.ftpPassword);
  if (!SendFtpCommand("CD " + ftp::QuoteField(ftp.ftpFolder))) return EndRun();
  if (!SendFtpCommand("PUT " + ftp::QuoteField(ftp.lzhPath) + " " + ftp::QuoteField(ftp.ftpFile))) return EndRun();
  ReportSkipped();
  ShowStatus("Comp");
  EndRun();
}

void Form1::Command3_Click() {
  if (running_) return;
  if (ui_.Message("ダウンロード同期を取りますか", MsgButtons::YesNo, MsgIcon::Question) != MsgAnswer::Yes) return;
  SetRunning(true);
  const settings::FtpSettings& ftp = module1_.FtpSettings;

  // The old archive is not deleted first: the transfer writes a temporary file beside it and
  // replaces it only when the whole archive has arrived.
  ShowStatus("now FTP Download");
  ftp::SetUpConnection(inet_, ftp.ftpServer, ftp.ftpUser, ftp.ftpPassword);
  if (!SendFtpCommand("CD " + ftp::QuoteField(ftp.ftpFolder))) return EndRun();
  if (!SendFtpCommand("GET " + ftp::QuoteField(ftp.ftpFile) + " " + ftp::QuoteField(ftp.lzhPath))) return EndRun();
  // The archive is here; a failed QUIT changes nothing of that.
  ftp::RunFtpCommand(inet_, ui_, "CLOSE");
  if (cancelRequested_) return EndRun();

  ShowStatus("now Save Checkfile");
  std::string marker = checkFilePath_;
  Status written = util::WriteTextFile(marker, "");
  if (!written.ok()) {
    ReportFailure(kMarkerFailed, written.reason());
    return EndRun();
  }

  ShowStatus("now lzh");
  Status extracted = lzh::ExtractArchive(WindowHandle(), ftp.lzhPath);
  if (!extracted.ok()) {
    ReportFailure(kExtractFailed, extracted.reason());
    return EndRun();
  }
  ShowStatus("Comp");
  EndRun();
}

bool Form1::SendFtpCommand(const std::string& command) {
  ftp::RunFtpCommand(inet_, ui_, command);
  if (cancelRequested_) return false;
  if (inet_.LastCommandSucceeded()) return true;
  // The control's reason names the command and its arguments, then the server's reply.
  ReportFailure(kTransferFailed, inet_.LastError());
  return false;
}

void Form1::ReportFailure(const std::string& what, const std::string& reason) {
  ui_.Message(what + std::string(util::kCrLf) + reason, MsgButtons::Ok, MsgIcon::None);
}

void Form1::ReportSkipped() {
  const auto& skipped = scanner_.skipped();
  if (skipped.empty()) return;
  std::string text = kSkippedHeader;
  for (size_t i = 0; i < skipped.size() && i < kSkippedShownAtMost; ++i)
    text += util::kCrLf + skipped[i].path + " (" + skipped[i].reason + ")";
  if (skipped.size() > kSkippedShownAtMost)
    text += util::kCrLf + std::string("ほか ") + std::to_string(skipped.size() - kSkippedShownAtMost) + " 件";
  ui_.Message(text, MsgButtons::Ok, MsgIcon::None);
}

void Form1::EndRun() {
  // Every run ends by unloading the main window, which ends the program.
  SetRunning(false);
  close();
}

}  // namespace tessaly::app
