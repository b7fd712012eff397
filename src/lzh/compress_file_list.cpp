// Building the backup archive: the list file, the update command line and the archiver call.
#include <string>
#include <vector>

#include "lha/unlha.h"
#include "lzh/lzh_bridge.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "util/text_files.h"

namespace tessaly::lzh {
namespace {

constexpr unsigned long kUpdateOutputSize = 1024;

// The list file's text: one quoted path and CR LF per file, then one more CR LF.
std::string ListText(const std::vector<std::string>& files) {
  std::string text;
  for (const auto& file : files) text += QuoteIfNeeded(file) + util::kCrLf;
  return text + util::kCrLf;
}

// A name that holds a line break would read back as two lines, naming files nobody listed;
// such a name cannot be written into the list file at all.
Status CheckListable(const std::vector<std::string>& files) {
  for (const auto& file : files) {
    if (file.find_first_of("\r\n") != std::string::npos) {
      return Status::Error("cannot pack a file whose name holds a line break: " + file);
    }
  }
  return Status::Ok();
}

// Makes the list file in the temporary folder and writes `text` into it whole. On failure no
// list file is left behind.
Status WriteListFile(const std::string& text, std::string* listPath) {
  std::string folder = WithTrailingBackslash(platform::TempFolder());
  Status made = platform::MakeTempFile(folder, "0", listPath);
  if (!made.ok()) return Status::Error("cannot make the list file: " + made.reason());
  Status written = platform::WriteWholeFile(*listPath, text, false);
  if (written.ok()) return written;
  platform::DeleteFile(*listPath);
  return Status::Error("cannot write the list file: " + written.reason());
}

// The text the archiver wrote into its output buffer, kept for the caller's reason.
std::string OutputText(const char* output, unsigned long size) {
  std::string text(output, size);
  return text.substr(0, text.find('\0'));
}

Status ArchiverRefused(const std::string& archivePath, const std::string& output) {
  std::string reason = "the archiver could not build " + archivePath;
  if (!output.empty()) reason += ": " + output;
  return Status::Error(reason);
}

// Removes the list file; a failure here is added to whatever `outcome` already says.
Status RemoveListFile(const std::string& listPath, Status outcome) {
  Status removed = platform::DeleteFile(listPath);
  if (removed.ok()) return outcome;
  std::string reason = "cannot remove the list file: " + removed.reason();
  if (!outcome.ok()) reason = outcome.reason() + "; " + reason;
  return Status::Error(reason);
}

}  // namespace

bool RunLhaUpdate(std::uintptr_t windowHandle, const std::string& archivePath,
                  const std::string& baseFolder, const std::string& listArgument,
                  const ArchiverFn& archiver) {
  std::string commandLine =
      std::string("u") + " " + kUpdateSwitches + " " + QuoteIfNeeded(archivePath) + " " +
      QuoteIfNeeded(WithTrailingBackslash(baseFolder)) + " " + QuoteIfNeeded(listArgument) + " ";
  std::vector<char> output(kUpdateOutputSize, '\0');
  return archiver(windowHandle, commandLine.c_str(), output.data(), kUpdateOutputSize) == 0;
}

bool RunLhaUpdate(std::uintptr_t windowHandle, const std::string& archivePath,
                  const std::string& baseFolder, const std::string& listArgument) {
  return RunLhaUpdate(windowHandle, archivePath, baseFolder, listArgument, lha::Unlha);
}

namespace {

Status BuildArchive(std::uintptr_t windowHandle, const std::vector<std::string>& files,
                    const std::string& archivePath, const ArchiverFn& archiver) {
  Status listable = CheckListable(files);
  if (!listable.ok()) return listable;
  std::string listPath;
  Status listed = WriteListFile(ListText(files), &listPath);
  if (!listed.ok()) return listed;

  // Every build starts from an empty place: the archiver only adds to what stands there.
  if (platform::NormalFileExists(archivePath)) {
    Status deleted = platform::DeleteFile(archivePath);
    if (!deleted.ok()) {
      return RemoveListFile(listPath,
                            Status::Error("cannot delete the old archive: " + deleted.reason()));
    }
  }

  // RunLhaUpdate does not read the output; keep it here for the reason of a failure.
  std::string output;
  auto keepingOutput = [&](std::uintptr_t window, const char* commandLine, char* buffer,
                           unsigned long size) {
    int answer = archiver(window, commandLine, buffer, size);
    output = OutputText(buffer, size);
    return answer;
  };
  Status built = Status::Ok();
  if (!RunLhaUpdate(windowHandle, archivePath, std::string(platform::kRootFolder), "@" + listPath,
                    keepingOutput)) {
    built = ArchiverRefused(archivePath, output);
  }
  return RemoveListFile(listPath, built);
}

}  // namespace

Status CompressFileList(platform::Ui& ui, std::uintptr_t windowHandle,
                        const std::vector<std::string>& files, const std::string& archivePath,
                        const ArchiverFn& archiver) {
  Status built = BuildArchive(windowHandle, files, archivePath, archiver);
  // One message for every failure, the archiver's or one around it, with its reason below.
  if (!built.ok()) {
    ui.Message(std::string(kCompressFailedMessage) + util::kCrLf + built.reason(), platform::MsgButtons::Ok,
               platform::MsgIcon::None);
  }
  return built;
}

Status CompressFileList(platform::Ui& ui, std::uintptr_t windowHandle,
                        const std::vector<std::string>& files, const std::string& archivePath) {
  return CompressFileList(ui, windowHandle, files, archivePath, lha::Unlha);
}

}  // namespace tessaly::lzh
