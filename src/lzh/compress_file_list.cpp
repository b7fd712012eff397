// Building the backup archive: the list file, the update command line and the archiver call.
#include <optional>
#include <string>
#include <vector>

#include "archiver/call_context.h"
#include "archiver/unlha.h"
#include "lzh/background_call.h"
#include "lzh/lzh_bridge.h"
#include "platform/env_wrapper.h"
#include "platform/path.h"
#include "util/text_files.h"

namespace tessaly::lzh {
namespace {

constexpr unsigned long kUpdateOutputSize = 1024;
constexpr const char* kLineBreakReason = "the name holds a line break, which the list file cannot hold";

// The list file's text: one quoted path and CR LF per file, then one more CR LF.
std::string ListText(const std::vector<std::string>& files) {
  std::string text;
  for (const auto& file : files) text += QuoteIfNeeded(file) + util::kCrLf;
  return text + util::kCrLf;
}

// A name that holds a line break would read back as two lines, naming files nobody listed;
// such a name cannot be written into the list file at all.
std::vector<std::string> ListableFiles(const std::vector<std::string>& files, std::vector<SkippedFile>* skipped) {
  std::vector<std::string> listable;
  for (const auto& file : files) {
    if (file.find_first_of("\r\n") != std::string::npos) skipped->push_back({file, kLineBreakReason});
    else listable.push_back(file);
  }
  return listable;
}

// Makes the list file in the temporary folder (a new file of its own, mode 0600: it names the
// user's files) and writes `text` into it whole. On failure no list file is left behind, unless
// even its removal failed, which the reason then says too.
Status WriteListFile(platform::Env& env, const std::string& text, std::string* listPath) {
  std::string folder = WithTrailingBackslash(env.TempFolder());
  std::unique_ptr<platform::WritableFile> file;
  Status made = env.NewTempFile(folder, kListFilePrefix, listPath, &file);
  if (!made.ok()) return Status::Error("cannot make the list file: " + made.reason());
  Status written = file->Append(text);
  if (Status closed = file->Close(); written.ok()) written = closed;
  if (written.ok()) return written;
  std::string reason = "cannot write the list file: " + written.reason();
  if (Status removed = env.DeleteFile(*listPath); !removed.ok()) reason += "; cannot remove it: " + removed.reason();
  return Status::Error(reason);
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
Status RemoveListFile(platform::Env& env, const std::string& listPath, Status outcome) {
  Status removed = env.DeleteFile(listPath);
  if (removed.ok()) return outcome;
  std::string reason = "cannot remove the list file: " + removed.reason();
  if (!outcome.ok()) reason = outcome.reason() + "; " + reason;
  return Status::Error(reason);
}

// The Env the archiver works through while its new archive is published: the replacement of the
// archive (the one file a build replaces) publishes what is written.
class PublishingEnv final : public platform::EnvWrapper {
 public:
  PublishingEnv(platform::Env& env, std::string archivePath, std::shared_ptr<platform::GrowingFile> growing)
      : EnvWrapper(&env), archivePath_(std::move(archivePath)), growing_(std::move(growing)) {}

  Status NewReplacement(const std::string& path, std::unique_ptr<platform::Replacement>* out) override {
    Status s = target()->NewReplacement(path, out);
    if (s.ok() && path == archivePath_ && !used_) {
      used_ = true;
      *out = platform::PublishedReplacement(*target(), std::move(*out), growing_);
    }
    return s;
  }

 private:
  std::string archivePath_;
  std::shared_ptr<platform::GrowingFile> growing_;
  bool used_ = false;
};

bool Cancelled(const CompressOptions& options) { return options.cancel != nullptr && options.cancel->load(); }

// Everything but the message box. `inBackground`: the archiver runs on a worker thread while
// the caller's thread processes events.
Status BuildArchive(platform::Env& env, platform::Ui& ui, std::uintptr_t windowHandle,
                    const std::vector<std::string>& files, const std::string& archivePath,
                    const CompressOptions& options, bool inBackground, const ArchiverFn& archiver) {
  std::vector<SkippedFile> skipped;
  auto handBack = [&](Status outcome) {
    if (options.skipped != nullptr) *options.skipped = skipped;
    return outcome;
  };
  const std::vector<std::string> listable = ListableFiles(files, &skipped);
  if (!files.empty() && listable.empty())
    return handBack(Status::Error("nothing could be read: " + skipped.front().path + ": " + skipped.front().reason));
  if (Cancelled(options)) return handBack(Status::Error("packing cancelled"));
  std::string listPath;
  Status listed = WriteListFile(env, ListText(listable), &listPath);
  if (!listed.ok()) return handBack(listed);

  // The archiver builds a new archive beside the old one and replaces it only when complete,
  // so the old archive is not deleted first: a failed or cancelled build leaves it as it was.
  std::optional<PublishingEnv> publishing;
  if (options.publish) publishing.emplace(env, archivePath, options.publish);
  archiver::CallContext context;
  context.env = publishing ? static_cast<platform::Env*>(&*publishing) : &env;
  context.cancel = options.cancel;
  context.replaceArchive = true;
  archiver::ScopedCallContext registered(windowHandle, &context);
  // RunLhaUpdate does not read the output; keep it here for the reason of a failure.
  std::string output;
  auto keepingOutput = [&](std::uintptr_t window, const char* commandLine, char* buffer, unsigned long size) {
    int answer = archiver(window, commandLine, buffer, size);
    output = OutputText(buffer, size);
    return answer;
  };
  auto update = [&] {
    return RunLhaUpdate(windowHandle, archivePath, std::string(platform::kRootFolder), "@" + listPath, keepingOutput);
  };
  internal::ProgressReporter progress(context, options.progress, false);
  const bool built =
      inBackground ? internal::RunWhileProcessingEvents(ui, update, progress, options.whileRunning) : update();
  for (const archiver::SkippedEntry& entry : context.skipped) skipped.push_back({entry.path, entry.reason});
  Status outcome = Status::Ok();
  if (!built) outcome = Cancelled(options) ? Status::Error("packing cancelled") : ArchiverRefused(archivePath, output);
  return handBack(RemoveListFile(env, listPath, outcome));
}

Status BuildAndReport(platform::Env& env, platform::Ui& ui, std::uintptr_t windowHandle,
                      const std::vector<std::string>& files, const std::string& archivePath,
                      const CompressOptions& options, bool inBackground, const ArchiverFn& archiver) {
  Status built = BuildArchive(env, ui, windowHandle, files, archivePath, options, inBackground, archiver);
  // A reader of the archive stops before the user reads why.
  if (options.publish) {
    if (built.ok()) options.publish->Finish();
    else options.publish->Fail(built.reason());
  }
  // One message for every failure, the archiver's or one around it, with its reason below; a
  // cancel was the user's own wish.
  if (!built.ok() && !Cancelled(options)) {
    ui.Message(std::string(kCompressFailedMessage) + util::kCrLf + built.reason(), platform::MsgButtons::Ok,
               platform::MsgIcon::None);
  }
  return built;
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
  return RunLhaUpdate(windowHandle, archivePath, baseFolder, listArgument, archiver::Unlha);
}

Status CompressFileList(platform::Env& env, platform::Ui& ui, std::uintptr_t windowHandle,
                        const std::vector<std::string>& files, const std::string& archivePath,
                        const ArchiverFn& archiver) {
  return BuildAndReport(env, ui, windowHandle, files, archivePath, CompressOptions(), false, archiver);
}

Status CompressFileList(platform::Env& env, platform::Ui& ui, std::uintptr_t windowHandle,
                        const std::vector<std::string>& files, const std::string& archivePath) {
  return CompressFileList(env, ui, windowHandle, files, archivePath, archiver::Unlha);
}

Status CompressFileList(platform::Env& env, platform::Ui& ui, std::uintptr_t windowHandle,
                        const std::vector<std::string>& files, const std::string& archivePath,
                        const CompressOptions& options, const ArchiverFn& archiver) {
  return BuildAndReport(env, ui, windowHandle, files, archivePath, options, true, archiver);
}

Status CompressFileList(platform::Env& env, platform::Ui& ui, std::uintptr_t windowHandle,
                        const std::vector<std::string>& files, const std::string& archivePath,
                        const CompressOptions& options) {
  return CompressFileList(env, ui, windowHandle, files, archivePath, options, archiver::Unlha);
}

}  // namespace tessaly::lzh
