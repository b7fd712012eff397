// CompressFileList while the window stays alive: the real archiver on a worker thread, window
// events processed meanwhile, progress, a cancel from a window event, and the files it had to
// leave out handed back. lhasa reads back what was built.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "access_override.h"
#include "disk_fills.h"
#include "compress_fixture.h"
#include "lzh/lzh_bridge.h"
#include "lzh_test_support.h"
#include "platform/growing_file.h"
#include "temp_dir.h"

namespace tessaly::lzh {
namespace {

namespace fs = std::filesystem;
namespace support = ::tessaly::testing;
using testing::CompressFileListTest;
using testing::EntriesIn;
using testing::RunShell;
using testing::SampleText;
using testing::ShellQuote;

// The member names lhasa lists, each without its folder.
std::vector<std::string> LhasaNames(const std::string& archive) {
  // Looks for a fixed set of names in lhasa's listing, so the result follows the order of that
  // set, not of the archive, and a member with another name goes unnoticed.
  std::string output;
  EXPECT_EQ(RunShell("LC_ALL=C.UTF-8 lhasa t " + ShellQuote(archive), &output), 0) << output;
  RunShell("LC_ALL=C.UTF-8 lhasa lq " + ShellQuote(archive), &output);
  std::vector<std::string> names;
  for (const char* file : {"big.txt", "small.txt", "locked.txt", "line\nbreak.txt"}) {
    if (output.find(fs::path(file).filename().string()) != std::string::npos) names.push_back(file);
  }
  return names;
}

struct Progress {
  std::thread::id thread;
  std::uint64_t done, total;
};

TEST_F(CompressFileListTest, PacksOnAWorkerWhileTheWindowKeepsProcessingEvents) {
  // Mode 0 locks a file only against a process that cannot override permission bits, as root can.
  // Without this guard the locked file could be packed and the test would fail for the wrong
  // reason.
  support::WithoutAccessOverride guard;
  ASSERT_TRUE(guard.ok());
  const std::string src = dir_ / "src";
  support::WriteFile(src + "/big.txt", SampleText(24 << 20, 1));
  support::WriteFile(src + "/small.txt", "small");
  support::WriteFile(src + "/locked.txt", "locked");
  chmod((src + "/locked.txt").c_str(), 0);
  const std::string archive = dir_ / "alll.lzh";
  std::vector<Progress> progress;
  std::vector<SkippedFile> skipped;
  CompressOptions options;
  // The vector needs no lock because the callback is expected on the calling thread, not on the
  // archiver's worker; the thread ids noted here are what proves it below.
  options.progress = [&](std::uint64_t done, std::uint64_t total) {
    progress.push_back({std::this_thread::get_id(), done, total});
  };
  options.skipped = &skipped;
  // The name with a line break is never created on disk. It is expected back as skipped, and it
  // adds nothing to the byte total.
  Status status = CompressFileList(testing::RealEnv(), 
      ui_, 7, {src + "/big.txt", src + "/line\nbreak.txt", src + "/locked.txt", src + "/small.txt"}, archive, options);
  chmod((src + "/locked.txt").c_str(), 0644);
  ASSERT_TRUE(status.ok()) << status.reason();
  EXPECT_GT(ui_.doEventsCalls(), 0);
  EXPECT_TRUE(ui_.messages().empty());
  ASSERT_FALSE(progress.empty());
  // Every file the archiver examined counts, also the one it then could not open.
  const std::uint64_t total = (24 << 20) + 5 + 6;
  for (std::size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i].thread, std::this_thread::get_id()) << "call " << i;
    EXPECT_LE(progress[i].done, progress[i].total) << "call " << i;
    if (i > 0) {
      // The count may stand still between two calls but must not run backwards, or a progress bar
      // would jump.
      EXPECT_GE(progress[i].done, progress[i - 1].done) << "call " << i;
    }
  }
  // 24 MiB is 25165824 bytes; with "small" (5) and "locked" (6) the end is 25165835. The last call
  // has to reach it although the locked file was never read.
  EXPECT_EQ(progress.back().done, total);
  EXPECT_EQ(progress.back().total, total);
  // The skipped files come in the order they were listed. The size is asserted first because the
  // next lines index into the vector.
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[0].path, src + "/line\nbreak.txt");
  EXPECT_EQ(skipped[1].path, src + "/locked.txt");
  EXPECT_EQ(skipped[1].reason, "cannot open: Permission denied");
  EXPECT_EQ(LhasaNames(archive), (std::vector<std::string>{"big.txt", "small.txt"}));
  EXPECT_TRUE(EntriesIn(tempFolder_).empty()) << "list file left behind";
}

// A Ui that notes, when a message is shown, whether the archive being published has ended.
class NotingUi : public support::ScriptedUi {
 public:
  platform::MsgAnswer Message(const std::string& text, platform::MsgButtons buttons, platform::MsgIcon icon) override {
    // Sampled before the message is passed on, since the point is the order: the reader must
    // already be released when the user sees the failure. Each message overwrites the note, so it
    // speaks for the latest one.
    endedAtMessage = growing && growing->ended();
    return ScriptedUi::Message(text, buttons, icon);
  }
  std::shared_ptr<platform::GrowingFile> growing;
  bool endedAtMessage = false;
};

// The archive can be read while it is written: a reader that starts with the build reads
// exactly the archive the build puts in place; a build that fails midway (a full disk) stops
// the reader with its reason before its one message is shown, and leaves no archive.
TEST_F(CompressFileListTest, TheArchiveCanBeReadWhileItIsWritten) {
  const std::string src = dir_ / "src";
  std::vector<std::string> files;
  for (int i = 0; i < 8; ++i) {
    files.push_back(src + "/f" + std::to_string(i) + ".txt");
    support::WriteFile(files.back(), SampleText(3 << 20, i + 1));
  }
  // The first room is the largest 64-bit value, so that disk never fills. The second is 1 MiB,
  // less than the archive of these 24 MiB of text takes, so the build breaks off after writing has
  // begun.
  const struct {
    const char* name;
    std::uint64_t room;  // bytes the archive may take before the disk is full
  } rows[] = {{"the build succeeds", ~std::uint64_t(0)}, {"the disk fills up midway", 1 << 20}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string archive = dir_ / "alll.lzh";
    // The first round leaves a finished archive here. Without the removal, the second round's
    // check that no archive exists would fail.
    fs::remove(archive);
    support::DiskFillsAt env(archive, row.room);
    auto growing = std::make_shared<platform::GrowingFile>();
    NotingUi ui;
    ui.growing = growing;
    CompressOptions options;
    options.publish = growing;
    std::string read;
    Status readStatus;
    // Runs beside the build until a read fails or succeeds with 0 bytes, which means the end.
    // `read` and `readStatus` belong to this thread until join(), so the checks must stay below
    // it.
    std::thread reader([&] {
      std::unique_ptr<platform::ReadableFile> in = growing->NewReader(nullptr);
      std::vector<char> buffer(40000);  // less than a published step
      std::size_t got = 0;
      while ((readStatus = in->Read(buffer.data(), buffer.size(), &got)).ok() && got > 0) read.append(buffer.data(), got);
    });
    Status built = CompressFileList(env, ui, 7, files, archive, options);
    // Joined before the first ASSERT: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the whole process.
    reader.join();
    if (row.room == ~std::uint64_t(0)) {
      ASSERT_TRUE(built.ok()) << built.reason();
      EXPECT_TRUE(readStatus.ok()) << readStatus.reason();
      const std::string whole = support::ReadFile(archive);
      EXPECT_GT(whole.size(), std::size_t(2 << 20));  // a few published steps
      // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes instead of megabytes
      // of archive bytes.
      EXPECT_TRUE(read == whole) << read.size() << " of " << whole.size() << " bytes read";
      EXPECT_TRUE(ui.messages().empty());
      continue;
    }
    EXPECT_FALSE(built.ok());
    EXPECT_FALSE(readStatus.ok());
    // The reader gets the build's own reason, not a general read error, so both sides report the
    // same cause.
    EXPECT_EQ(readStatus.reason(), built.reason());
    EXPECT_NE(built.reason().find(std::strerror(ENOSPC)), std::string::npos) << built.reason();
    ASSERT_EQ(ui.messages().size(), 1u);
    EXPECT_TRUE(ui.endedAtMessage);
    // Part of the archive may have reached the reader before the disk filled, but no more than the
    // disk had room for.
    EXPECT_LE(read.size(), std::size_t(1 << 20));
    EXPECT_FALSE(fs::exists(archive));
    // Listing the folder also catches a partial file under a temporary name, which the check for
    // the archive's own name would miss.
    EXPECT_EQ(EntriesIn(dir_.path()), (std::vector<std::string>{"src", "tmp"})) << "partial archive left";
  }
}

TEST_F(CompressFileListTest, ClosingTheWindowWhilePackingCancelsAndKeepsTheOldArchive) {
  const std::string src = dir_ / "src";
  support::WriteFile(src + "/small.txt", "small");
  const std::string archive = dir_ / "alll.lzh";
  ASSERT_TRUE(CompressFileList(testing::RealEnv(), ui_, 7, {src + "/small.txt"}, archive).ok());
  const std::string old = support::ReadFile(archive);
  // Large enough that packing is meant to be still under way when the cancel arrives; a small file
  // could be finished first.
  support::WriteFile(src + "/big.txt", SampleText(64 << 20, 2));

  // Atomic because the window event sets it on this thread while the archiver works on another.
  std::atomic<bool> cancel{false};
  std::uint64_t lastDone = 0, lastTotal = 0;
  CompressOptions options;
  options.cancel = &cancel;
  options.progress = [&](std::uint64_t done, std::uint64_t total) { lastDone = done, lastTotal = total; };
  ui_.onDoEvents = [&] {
    if (ui_.doEventsCalls() == 3) cancel = true;  // the close box, processed as a window event
  };
  Status status = CompressFileList(testing::RealEnv(), ui_, 7, {src + "/big.txt", src + "/small.txt"}, archive, options);
  EXPECT_FALSE(status.ok());
  EXPECT_NE(status.reason().find("cancelled"), std::string::npos) << status.reason();
  // A cancel is the user's own choice, so no failure message is shown. The streamed text is
  // evaluated only if the check fails, so the index never meets an empty list.
  EXPECT_TRUE(ui_.messages().empty()) << ui_.messages()[0].text;
  // Also fails if progress was never reported, as both values would still be 0.
  EXPECT_LT(lastDone, lastTotal) << "the big file was read to its end";
  EXPECT_EQ(support::ReadFile(archive), old);
  EXPECT_EQ(EntriesIn(dir_.path()), (std::vector<std::string>{"alll.lzh", "src", "tmp"})) << "partial archive left";
  EXPECT_TRUE(EntriesIn(tempFolder_).empty()) << "list file left behind";
}

TEST_F(CompressFileListTest, AFailedBuildLeavesTheOldArchiveAsItWas) {
  support::WithoutAccessOverride guard;
  ASSERT_TRUE(guard.ok());
  const std::string src = dir_ / "src";
  support::WriteFile(src + "/a.txt", "a");
  // The archive gets a folder of its own, so that locking it touches neither the sources nor the
  // temporary folder.
  const std::string archive = dir_ / "box/alll.lzh";
  fs::create_directories(dir_ / "box");
  ASSERT_TRUE(CompressFileList(testing::RealEnv(), ui_, 7, {src + "/a.txt"}, archive).ok());
  const std::string old = support::ReadFile(archive);
  const struct {
    const char* what;
    std::vector<std::string> files;
    bool lockFolder;
    const char* reason;
  } cases[] = {
      {"nothing could be read", {src + "/gone.txt", src + "/also gone.txt"}, false, "nothing could be read"},
      {"folder cannot be written", {src + "/a.txt"}, true, "cannot create a file beside"},
  };
  for (const auto& c : cases) {
    // Drops the previous case's message; otherwise the count of 1 below would not hold in the
    // second round.
    ui_.Clear();
    // 0555 still allows listing and reading, so the old archive stays readable, but no new file
    // can be created beside it.
    if (c.lockFolder) chmod((dir_ / "box").c_str(), 0555);
    Status status = CompressFileList(testing::RealEnv(), ui_, 7, c.files, archive, CompressOptions());
    // Restored before the ASSERT below, which could leave the test with the folder locked and
    // hinder its removal.
    chmod((dir_ / "box").c_str(), 0755);
    EXPECT_FALSE(status.ok()) << c.what;
    EXPECT_NE(status.reason().find(c.reason), std::string::npos) << c.what << ": " << status.reason();
    ASSERT_EQ(ui_.messages().size(), 1u) << c.what;
    // The user sees a fixed first line and then exactly the reason the caller gets, so the two
    // cannot drift apart.
    EXPECT_EQ(ui_.messages()[0].text, "圧縮失敗\r\n" + status.reason()) << c.what;
    EXPECT_EQ(support::ReadFile(archive), old) << c.what;
    EXPECT_EQ(EntriesIn(dir_ / "box"), std::vector<std::string>{"alll.lzh"}) << c.what;
    EXPECT_TRUE(EntriesIn(tempFolder_).empty()) << c.what << ": list file left behind";
  }
}

}  // namespace
}  // namespace tessaly::lzh
