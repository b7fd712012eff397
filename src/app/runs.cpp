// The upload and download runs.
#include "app/runs.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <utility>

#include "ftp/ftp_runner.h"
#include "lzh/lzh_bridge.h"
#include "platform/path.h"
#include "util/fields.h"
#include "util/text_files.h"

namespace tessaly::app {
namespace {

using platform::MsgAnswer;
using platform::MsgButtons;
using platform::MsgIcon;

constexpr size_t kSkippedShownAtMost = 20;
// An archive that grows past this while it is packed is sent while the rest is packed; a smaller
// one is sent once complete, as the connection's set-up would cost more than it saves.
constexpr std::uint64_t kSendWhilePackingFrom = 4 << 20;
constexpr const char* kLockName = ".tessaly.lock";

// The runs' folder change and the upload, their fields quoted.
std::string CdCommand(const settings::FtpSettings& ftp) { return "CD " + util::QuoteField(ftp.ftpFolder); }
std::string PutCommand(const settings::FtpSettings& ftp, const std::string& archive) {
  return "PUT " + util::QuoteField(archive) + " " + util::QuoteField(ftp.ftpFile);
}

std::string LocalTimeText(std::int64_t seconds) {
  std::time_t t = std::time_t(seconds);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &t);  // the C runtime's thread-safe form, its arguments the other way round
#else
  localtime_r(&t, &local);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// The archive itself may lie inside a target folder, where it is newer than the marker after
// every upload; it cannot be packed into itself (its old copy is deleted before packing).
void LeaveOutArchive(platform::Env& env, std::vector<std::string>& files, const std::string& archivePath) {
  const std::string name = util::SplitAtLast(archivePath, platform::kSep, false);
  std::erase_if(files, [&](const std::string& file) {
    if (util::SplitAtLast(file, platform::kSep, false) != name) return false;
    return file == archivePath || env.SameFile(file, archivePath);
  });
}

std::uint64_t SizeOf(platform::Env& env, const std::string& path) {
  std::uint64_t size = 0;
  return env.GetFileSize(path, &size).ok() ? size : 0;
}

// 1204 as "1,204".
std::string GroupedDigits(std::uint64_t n) {
  std::string digits = std::to_string(n);
  for (int at = int(digits.size()) - 3; at > 0; at -= 3) digits.insert(size_t(at), ",");
  return digits;
}

// A size as a user reads it: "512 B", "12 KB", "38.2 MB", "1.4 GB" (powers of 1000).
std::string SizeText(std::uint64_t bytes) {
  char text[32];
  if (bytes < 1000) {
    std::snprintf(text, sizeof text, "%llu B", (unsigned long long)bytes);
  } else if (bytes < 1000 * 1000) {
    std::snprintf(text, sizeof text, "%.0f KB", double(bytes) / 1e3);
  } else if (bytes < 1000ull * 1000 * 1000) {
    std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.1f GB", double(bytes) / 1e9);
  }
  return text;
}

bool HoldsControlCharacters(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return (unsigned char)c < 0x20 || c == 0x7f; });
}

}  // namespace

Runs::Runs(platform::Env& env, platform::Ui& ui, RunView& view, Module1& module1,
           std::string checkFilePath, std::string backupListPath)
    : env_(env),
      ui_(ui),
      view_(view),
      module1_(module1),
      checkFilePath_(std::move(checkFilePath)),
      backupListPath_(std::move(backupListPath)),
      scanner_(env, ui, [this](const std::string& text) { view_.SetCaption(text); }) {
  scanner_.checkFilePath = checkFilePath_;
  scanner_.updatedFiles.assign(1, std::string());
}

std::string Runs::ArchivePath() const {
  const std::string& path = module1_.FtpSettings.lzhPath;
  if (path.empty() || platform::IsAbsolutePath(path)) return path;
  return module1_.appDir + path;
}

void Runs::ShowStatus(const std::string& text) {
  view_.SetCaption(text);
  ui_.DoEvents();
}

void Runs::ReportProgress(RunStep step, std::uint64_t done, std::uint64_t total) {
  struct StepTexts {
    const char* caption;  // the status text of the step
    const char* button;   // what the running button shows
  };
  static constexpr StepTexts kTexts[] = {
      {"now lzh", "圧縮中"}, {"now FTP Upload", "送信中"}, {"now FTP Download", "受信中"}, {"now lzh", "解凍中"}};
  const auto now = std::chrono::steady_clock::now();
  const bool sameStep = progress_.step == step && progress_.percent != -2;
  int percent = -1;
  if (total > 0) percent = int(std::min<std::uint64_t>(done, total) * 100 / total);
  if (sameStep) {
    if (percent >= 0 && percent < progress_.percent) percent = progress_.percent;  // never backwards
    if (done < progress_.bytes) done = progress_.bytes;
    const bool due = now - progress_.at >= std::chrono::milliseconds(250);
    if (!due && !(percent == 100 && progress_.percent != 100)) return;
    if (percent == progress_.percent && done == progress_.bytes) return;
  }
  progress_ = {step, percent, done, now};
  const StepTexts& texts = kTexts[int(step)];
  const std::string share = percent >= 0 ? std::to_string(percent) + "%" : SizeText(done);
  view_.SetCaption(std::string(texts.caption) + " " + share);
  view_.ShowProgress(std::string(texts.button) + " " + share, percent);
}

bool Runs::SettingsComplete() {
  // A run needs a server, a server folder and an archive path with a file name; a field with
  // control characters comes from a damaged file, not from the settings window.
  const settings::FtpSettings& ftp = module1_.FtpSettings;
  for (const std::string* field : {&ftp.ftpServer, &ftp.ftpUser, &ftp.ftpFolder, &ftp.ftpFile, &ftp.lzhPath}) {
    if (HoldsControlCharacters(*field)) {
      ui_.Message(kSettingsDamaged, MsgButtons::Ok, MsgIcon::None);
      return false;
    }
  }
  const std::string archiveName = util::SplitAtLast(ftp.lzhPath, platform::kSep, false);
  if (!ftp.ftpServer.empty() && !ftp.ftpFolder.empty() && !archiveName.empty()) return true;
  ui_.Message(kSettingsIncomplete, MsgButtons::Ok, MsgIcon::None);
  return false;
}

bool Runs::Begin(bool upload) {
  // One run at a time per program folder: a second instance, or a second machine sharing the
  // folder, would otherwise write the same files. The system drops the lock of a killed run.
  // Only a lock that another run holds stops this one: a folder where no lock file can be made
  // (read-only, a failing disk) cannot be written by two runs either.
  const std::string lockPath = module1_.appDir + kLockName;
  Status locked = env_.LockFile(lockPath, &lock_);
  if (!locked.ok() && locked.reason().find(platform::kLockHeldReason) != std::string::npos) {
    ui_.Message(kAlreadyRunning, MsgButtons::Ok, MsgIcon::None);
    return false;
  }
  running_ = true;
  upload_ = upload;
  localArchiveReplaced_ = false;
  started_ = std::chrono::steady_clock::now();
  cancelRequested_ = false;
  packSkipped_.clear();
  view_.SetRunning(true);
  RemoveLeftovers();
  return true;
}

void Runs::RemoveLeftovers() {
  // What a killed run left: our temporary files beside the archive and the data files, and the
  // archiver's own. Only files older than this run are ours to remove; the lock keeps any other
  // run of this folder out.
  const std::int64_t start = env_.NowSeconds();
  const std::string archive = ArchivePath();
  if (!archive.empty()) lzh::RemoveLeftovers(env_, archive, start);
  for (const char* name : {"ftp.txt", "backuplist.txt", "checkfile.txt"})
    env_.RemoveLeftoversBeside(module1_.appDir + name, start);
}

void Runs::End() {
  view_.ShowProgress("", -1);
  progress_ = {};
  if (cancelRequested_) {
    // The user closed the window; the notification says what the run left as it was.
    if (upload_) {
      ui_.Notify(kUploadCancelled, kServerArchiveKept);
    } else {
      ui_.Notify(kDownloadCancelled, localArchiveReplaced_ ? kMarkerKept : kLocalArchiveKept);
    }
  }
  // Every run ends by unloading the main window, which ends the program.
  running_ = false;
  view_.SetRunning(false);
  lock_.reset();
  view_.Close();
}

void Runs::RequestCancel() {
  cancelRequested_ = true;
  inet_.Cancel();
}

void Runs::Upload() {
  if (running_ || !SettingsComplete() || !Begin(true)) return;
  std::string listPath = backupListPath_;
  std::string listText;
  util::ReadTextFile(env_, listPath, listText);
  for (const std::string& target : util::SplitAtCrLf(listText)) {
    if (target.empty()) continue;
    scanner_.currentTarget = target;
    scanner_.CollectUpdatedFiles();
    if (cancelRequested_) return End();
  }

  ShowStatus("now lzh");
  std::vector<std::string>& files = scanner_.updatedFiles;
  if (!files.empty()) files.pop_back();  // the spare element
  LeaveOutArchive(env_, files, ArchivePath());
  if (!cancelRequested_ && UploadCollected(files)) ShowStatus("Comp");
  ReportSkipped();
  End();
}

bool Runs::UploadCollected(std::vector<std::string>& files) {
  if (files.empty()) {
    // Nothing changed since the last download: the archive and the server stay as they are.
    ui_.Message(NothingToUploadText(), MsgButtons::Ok, MsgIcon::None);
    return false;
  }
  const std::string archive = ArchivePath();
  // The packing runs while the window stays alive: a close cancels it between members or
  // inside one, and the old archive stays.
  std::vector<lzh::SkippedFile> skipped;
  lzh::CompressOptions options;
  options.cancel = &cancelRequested_;
  options.progress = [this](std::uint64_t done, std::uint64_t total) { ReportProgress(RunStep::Pack, done, total); };
  options.skipped = &skipped;
  // The archive is published as it is written, so that a big one can be sent meanwhile.
  auto packing = std::make_shared<platform::GrowingFile>();
  options.publish = packing;
  earlySend_ = EarlySend::None;
  options.whileRunning = [this, packing] { AdvanceEarlySend(packing); };
  Status packed = lzh::CompressFileList(env_, ui_, view_.WindowHandle(), files, archive, options);
  for (const lzh::SkippedFile& file : skipped) packSkipped_.push_back({file.path, file.reason});
  if (!packed.ok()) {
    // The bridge has shown "圧縮失敗" with its reason (not on cancel) and failed the archive
    // being sent: a transfer begun early ends, removes its file on the server and renames
    // nothing; its own failure is not shown.
    ftp::WaitForFtpCommand(inet_, ui_);
    return false;
  }

  ShowStatus("now FTP Upload");
  if (!SendArchive(archive)) return false;
  NotifyDone(kUploadDone, files.size() - packSkipped_.size(), SizeOf(env_, archive));
  return true;
}

void Runs::AdvanceEarlySend(const std::shared_ptr<platform::GrowingFile>& archive) {
  ftp::AnswerPendingQuestion(inet_, ui_);
  if (cancelRequested_ || inet_.StillExecuting()) return;
  const settings::FtpSettings& ftp = module1_.FtpSettings;
  if (earlySend_ == EarlySend::None && archive->published() >= kSendWhilePackingFrom && !archive->ended()) {
    ftp::SetUpConnection(inet_, ftp.ftpServer, ftp.ftpUser, ftp.ftpPassword);
    inet_.Execute("", CdCommand(ftp));
    earlySend_ = EarlySend::Cd;
  } else if (earlySend_ == EarlySend::Cd && inet_.LastCommandSucceeded() && !archive->ended()) {
    // A failed CD waits for the end of the packing to be shown.
    inet_.PutSource = archive;  // read when the command starts
    inet_.Execute("", PutCommand(ftp, ArchivePath()));
    inet_.PutSource = nullptr;
    earlySend_ = EarlySend::Put;
  }
}

bool Runs::SendArchive(const std::string& archive) {
  const settings::FtpSettings& ftp = module1_.FtpSettings;
  const std::string put = PutCommand(ftp, archive);
  switch (earlySend_) {
    case EarlySend::None:
      ftp::SetUpConnection(inet_, ftp.ftpServer, ftp.ftpUser, ftp.ftpPassword);
      return SendFtpCommand(CdCommand(ftp)) && SendFtpCommand(put, RunStep::Upload);
    case EarlySend::Cd:
      ftp::WaitForFtpCommand(inet_, ui_);
      return FtpCommandSucceeded() && SendFtpCommand(put, RunStep::Upload);
    case EarlySend::Put: {
      // The transfer knew no size while the archive grew; now it is known.
      const std::uint64_t size = SizeOf(env_, archive);
      ftp::WaitForFtpCommand(inet_, ui_, [this, size](std::uint64_t moved, std::uint64_t) {
        ReportProgress(RunStep::Upload, moved, size);
      });
      return FtpCommandSucceeded();
    }
  }
  return false;
}

void Runs::NotifyDone(const char* summary, std::size_t files, std::uint64_t bytes) {
  const auto elapsed = std::chrono::steady_clock::now() - started_;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  std::string body;
  if (files > 0) body = GroupedDigits(files) + " ファイル, ";
  body += SizeText(bytes) + ", " + std::to_string(seconds) + " 秒";
  ui_.Notify(summary, body);
}

std::string Runs::NothingToUploadText() const {
  std::string text = kNothingToUpload;
  // A marker dated after now hides every change until that moment passes.
  std::int64_t marker = 0;
  if (env_.GetModifiedTime(checkFilePath_, &marker).ok() && marker > env_.NowSeconds())
    text += std::string(util::kCrLf) + kMarkerInFuture + ": " + checkFilePath_ + " (" + LocalTimeText(marker) + ")";
  return text;
}

void Runs::Download() {
  if (running_ || !SettingsComplete()) return;
  if (ui_.Message("ダウンロード同期を取りますか", MsgButtons::YesNo, MsgIcon::Question) != MsgAnswer::Yes) return;
  if (!Begin(false)) return;
  if (DownloadAndUnpack()) {
    ShowStatus("Comp");
    NotifyDone(kDownloadDone, 0, SizeOf(env_, ArchivePath()));
  }
  End();
}

bool Runs::DownloadAndUnpack() {
  const settings::FtpSettings& ftp = module1_.FtpSettings;
  const std::string archive = ArchivePath();
  // The old archive is not deleted first: the transfer writes a temporary file beside it and
  // replaces it only when the whole archive has arrived and tested whole.
  ShowStatus("now FTP Download");
  ftp::SetUpConnection(inet_, ftp.ftpServer, ftp.ftpUser, ftp.ftpPassword);
  // Every member's CRC is tested before the download replaces the old archive (on the
  // transfer's worker thread, which touches no window).
  downloadDamaged_ = false;
  const std::uintptr_t window = view_.WindowHandle();
  inet_.VerifyDownload = [this, window](const std::string& downloaded) {
    Status whole = lzh::TestArchive(env_, window, downloaded);
    if (!whole.ok()) downloadDamaged_ = true;
    return whole;
  };
  if (!SendFtpCommand(CdCommand(ftp))) return false;
  if (!SendFtpCommand("GET " + util::QuoteField(ftp.ftpFile) + " " + util::QuoteField(archive), RunStep::Download))
    return false;
  localArchiveReplaced_ = true;
  // The archive is here; a failed QUIT changes nothing of that.
  ftp::RunFtpCommand(inet_, ui_, "CLOSE");
  if (cancelRequested_) return false;

  // The new marker is written now, so its time is this moment, but it takes the marker's name
  // only once the unpacking has succeeded: a failed or killed unpacking leaves the old marker,
  // and the local changes made before it still reach the next upload.
  ShowStatus("now Save Checkfile");
  std::unique_ptr<platform::Replacement> marker;
  Status written = env_.NewReplacement(checkFilePath_, &marker);
  if (written.ok()) written = marker->Append(util::kCrLf);
  if (written.ok()) written = marker->Flush();
  if (!written.ok()) {
    ReportFailure(kMarkerFailed, written.reason());
    return false;
  }

  ShowStatus("now lzh");
  // The unpacking runs while the window stays alive: a close cancels it between members or
  // inside one, and the old marker stays.
  lzh::ExtractOptions options;
  options.cancel = &cancelRequested_;
  options.progress = [this](std::uint64_t done, std::uint64_t total) {
    // The total is the known sum here: an archive with no data to write is whole at once.
    if (total == 0) done = total = 1;
    ReportProgress(RunStep::Unpack, done, total);
  };
  Status extracted = lzh::ExtractDownloadedArchive(env_, ui_, view_.WindowHandle(), archive, options);
  if (cancelRequested_) return false;  // the user's own wish: no message, the marker stays
  if (!extracted.ok()) {
    ReportFailure(kExtractFailed, extracted.reason() + util::kCrLf + kMarkerKept);
    return false;  // the new marker goes with its replacement, uncommitted
  }
  Status committed = marker->Commit();
  if (!committed.ok()) {
    ReportFailure(kMarkerFailed, committed.reason());
    return false;
  }
  return true;
}

bool Runs::SendFtpCommand(const std::string& command, std::optional<RunStep> step) {
  ftp::TransferProgress progress;
  if (step) progress = [this, step](std::uint64_t moved, std::uint64_t size) { ReportProgress(*step, moved, size); };
  ftp::RunFtpCommand(inet_, ui_, command, progress);
  return FtpCommandSucceeded();
}

bool Runs::FtpCommandSucceeded() {
  if (cancelRequested_) return false;
  if (inet_.LastCommandSucceeded()) return true;
  ReportFtpFailure();
  return false;
}

void Runs::ReportFtpFailure() {
  // What failed in the user's words, then the server's or the system's own reason.
  std::string what = kTransferFailed;
  switch (inet_.LastFailureKind()) {
    case ftp::FailureKind::Connect: what = kConnectFailed; break;
    case ftp::FailureKind::Login: what = kLoginFailed; break;
    case ftp::FailureKind::ServerFolder: what = kServerFolderFailed; break;
    case ftp::FailureKind::ServerFile: what = kServerFileFailed; break;
    case ftp::FailureKind::LocalFile: what = kLocalFileFailed; break;
    case ftp::FailureKind::HostKey: what = kHostKeyFailed; break;
    case ftp::FailureKind::Settings: what = kSettingsIncomplete; break;
    case ftp::FailureKind::None:
    case ftp::FailureKind::Transfer:
    case ftp::FailureKind::Cancelled: break;
  }
  std::string reason = inet_.LastError();
  if (!upload_) {
    if (downloadDamaged_) what = kDamagedDownload;
    reason += std::string(util::kCrLf) + kLocalArchiveKept;
  }
  ReportFailure(what, reason);
}

void Runs::ReportFailure(const std::string& what, const std::string& reason) {
  ui_.Message(what + std::string(util::kCrLf) + reason, MsgButtons::Ok, MsgIcon::None);
}

void Runs::ReportSkipped() {
  std::vector<Skipped> skipped;
  for (const auto& item : scanner_.skipped()) skipped.push_back({item.path, item.reason});
  skipped.insert(skipped.end(), packSkipped_.begin(), packSkipped_.end());
  if (skipped.empty()) return;
  std::string text = kSkippedHeader;
  for (size_t i = 0; i < skipped.size() && i < kSkippedShownAtMost; ++i)
    text += util::kCrLf + skipped[i].path + " (" + skipped[i].reason + ")";
  if (skipped.size() > kSkippedShownAtMost)
    text += util::kCrLf + std::string("ほか ") + std::to_string(skipped.size() - kSkippedShownAtMost) + " 件";
  ui_.Message(text, MsgButtons::Ok, MsgIcon::None);
}

}  // namespace tessaly::app
