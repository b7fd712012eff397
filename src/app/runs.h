#pragma once
// The upload and download runs, free of any window toolkit. The main window forwards its two
// button clicks and its close request here and shows what the runs ask for through RunView;
// tests drive a Runs with a scripted view and a real FTP server, without a display.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <cstdint>
#include <string>
#include <vector>

#include "app/module1.h"
#include "ftp/inet.h"
#include "platform/env.h"
#include "platform/growing_file.h"
#include "platform/ui.h"
#include "scan/change_scanner.h"

namespace tessaly::app {

// What a run needs of the main window.
class RunView {
 public:
  virtual ~RunView() = default;
  // Sets the window's caption (the status display); processes no events.
  virtual void SetCaption(const std::string& text) = 0;
  // During a run both buttons and the context menu are off.
  virtual void SetRunning(bool running) = 0;
  // Unloads the main window, which ends the program.
  virtual void Close() = 0;
  // A handle the archiver receives as its owner window.
  virtual std::uintptr_t WindowHandle() const = 0;
  // Shows the running step inside the window, where it can be read whatever the caption:
  // `text` (short, e.g. "圧縮中 37%") and `percent` 0..100, or -1 while the share is unknown.
  // An empty text with percent -1 clears it.
  virtual void ShowProgress(const std::string& text, int percent) = 0;
};

// The steps of a run that report progress.
enum class RunStep { Pack, Upload, Download, Unpack };

// The messages of the runs. A failure shows what failed on its first line and the server's or
// the system's own reason on the next.
inline constexpr const char* kConnectFailed = "サーバーに接続できませんでした";
inline constexpr const char* kLoginFailed = "ログインできませんでした";
inline constexpr const char* kServerFolderFailed = "サーバーのフォルダに移動できませんでした";
inline constexpr const char* kServerFileFailed = "サーバーにアーカイブがありません";
inline constexpr const char* kLocalFileFailed = "ローカルのファイルを読み書きできませんでした";
inline constexpr const char* kHostKeyFailed = "サーバーの鍵を確認できませんでした";
inline constexpr const char* kTransferFailed = "転送失敗";
inline constexpr const char* kDamagedDownload = "ダウンロードしたアーカイブが壊れています";
inline constexpr const char* kExtractFailed = "解凍失敗";
inline constexpr const char* kMarkerFailed = "チェックファイル保存失敗";
inline constexpr const char* kNothingToUpload = "更新されたファイルがありませんでした";
inline constexpr const char* kMarkerInFuture = "チェックファイルの日時が現在より後になっています";
inline constexpr const char* kSkippedHeader = "読み込めなかったため次の項目を飛ばしました";
inline constexpr const char* kSettingsIncomplete =
    "設定が不完全です（FTPサーバ名・FTPフォルダ名・フルパス）。右クリックの「設定」で入力してください";
inline constexpr const char* kSettingsDamaged =
    "設定ファイル ftp.txt が壊れています。右クリックの「設定」で入力し直してください";
inline constexpr const char* kAlreadyRunning = "Tessaly の別の実行がこのフォルダで進行中です";
inline constexpr const char* kDownloadKeptOld = "ローカルのアーカイブとチェックファイルは元のままです";
inline constexpr const char* kMarkerKept = "チェックファイルは元のままです";
// The desktop notifications of a run's outcome.
inline constexpr const char* kUploadDone = "アップロード完了";
inline constexpr const char* kDownloadDone = "ダウンロード完了";
inline constexpr const char* kUploadCancelled = "アップロードを中止しました";
inline constexpr const char* kDownloadCancelled = "ダウンロードを中止しました";
inline constexpr const char* kServerArchiveKept = "サーバーのアーカイブは元のままです";
inline constexpr const char* kLocalArchiveKept = "ローカルのアーカイブとチェックファイルは元のままです";

class Runs {
 public:
  // `checkFilePath` and `backupListPath` are the main window's; `module1` holds appDir and the
  // settings, read when a run starts.
  Runs(platform::Env& env, platform::Ui& ui, RunView& view, Module1& module1,
       std::string checkFilePath, std::string backupListPath);

  // The click handlers of Command4 and Command3. Each ends by closing the view, unless the
  // settings are incomplete, another run holds the program folder, or the download question
  // is answered No: then nothing is touched and the window stays.
  void Upload();
  void Download();

  bool running() const { return running_; }

  // The close request during a run: cancels the command in progress; the run then stops
  // without moving the marker and closes the view itself. Returns at once.
  void RequestCancel();

  // The main window offers the folder walk and the collection as its own methods.
  scan::ChangeScanner& scanner() { return scanner_; }

  // The local archive's path: lzhPath, completed to the program folder when relative.
  std::string ArchivePath() const;

 private:
  struct Skipped {
    std::string path;
    std::string reason;
  };

  void ShowStatus(const std::string& text);
  // Progress of `step`: `done` of `total` bytes (total 0: unknown, then the bytes are shown).
  // Updates the caption ("now lzh 37%") and the view a few times a second at most; never
  // backwards within a step, never past 100%.
  void ReportProgress(RunStep step, std::uint64_t done, std::uint64_t total);
  bool SettingsComplete();
  bool Begin(bool upload);
  void End();
  // The notification of a run that succeeded: what it moved, how much, in how long.
  void NotifyDone(const char* summary, std::size_t files, std::uint64_t bytes);
  void RemoveLeftovers();
  // Runs one FTP command; false (after the failure message) when it failed or was cancelled.
  // `step` reports the transfer's progress.
  bool SendFtpCommand(const std::string& command, std::optional<RunStep> step = std::nullopt);
  // The outcome of the FTP command that has just ended, as SendFtpCommand gives it.
  bool FtpCommandSucceeded();
  // While a big archive is packed: once enough of it is written, "CD" and then its "PUT" start
  // and send it as it grows (called between the packing's event pumps).
  void AdvanceEarlySend(const std::shared_ptr<platform::GrowingFile>& archive);
  // After a successful packing: the archive's "CD" and "PUT", or the rest of those begun early.
  bool SendArchive(const std::string& archive);
  void ReportFtpFailure();
  void ReportFailure(const std::string& what, const std::string& reason);
  void ReportSkipped();
  std::string NothingToUploadText() const;
  bool UploadCollected(std::vector<std::string>& files);
  bool DownloadAndUnpack();

  platform::Env& env_;
  platform::Ui& ui_;
  RunView& view_;
  Module1& module1_;
  std::string checkFilePath_;
  std::string backupListPath_;
  scan::ChangeScanner scanner_;
  ftp::Inet inet_{env_};
  std::unique_ptr<platform::FileLock> lock_;
  std::vector<Skipped> packSkipped_;
  std::atomic<bool> downloadDamaged_{false};  // the archive test refused the download
  bool running_ = false;
  bool upload_ = false;
  bool localArchiveReplaced_ = false;
  std::chrono::steady_clock::time_point started_;
  struct Shown {
    RunStep step = RunStep::Pack;
    int percent = -2;  // nothing shown yet
    std::uint64_t bytes = 0;
    std::chrono::steady_clock::time_point at;
  } progress_;
  std::atomic<bool> cancelRequested_{false};
  // How far the upload's commands got while the archive was still being packed.
  enum class EarlySend { None, Cd, Put } earlySend_ = EarlySend::None;
};

}  // namespace tessaly::app
