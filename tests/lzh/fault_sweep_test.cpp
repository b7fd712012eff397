// CompressFileList over an old archive while the disk fails, each platform call in turn, once
// and as a disk that stays full; the Env reaches the real archiver through the call context.
// After every run: the old archive whole or the new one complete (lhasa agrees), no temporary
// file beside it, no list file left unless its own removal failed and was reported, one
// message naming what failed, and the failing path named. A failing row names the call.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "fault_env.h"
#include "archiver/archive.h"
#include "lzh/lzh_bridge.h"
#include "lzh_test_support.h"
#include "scripted_ui.h"
#include "temp_dir.h"

namespace tessaly::lzh {
namespace {

namespace fs = std::filesystem;
namespace support = ::tessaly::testing;
using support::FaultEnv;
using support::FaultMode;
using testing::EntriesIn;
using testing::RealEnv;
using testing::RunShell;
using testing::ShellQuote;

// The names of the archive's members when lhasa finds every one whole; nothing otherwise.
std::optional<std::vector<std::string>> WholeMembers(const std::string& archive) {
  std::string output;
  if (RunShell("LC_ALL=C.UTF-8 lhasa t " + ShellQuote(archive), &output) != 0) return std::nullopt;
  std::vector<archiver::MemberInfo> members;
  if (!archiver::ListArchive(RealEnv(), archive, &members).ok()) return std::nullopt;
  std::vector<std::string> names;
  for (const archiver::MemberInfo& m : members) names.push_back(m.name);
  return names;
}

TEST(CompressFaultSweep, TheOldArchiveStaysWholeOrTheNewOneIsCompleteAndEveryFailureIsNamed) {
  for (FaultMode mode : {FaultMode::kOnce, FaultMode::kSticky}) {
    const std::string modeName = mode == FaultMode::kOnce ? "once" : "sticky";
    support::TempDir dir;
    const std::string src = dir / "src", archive = dir / "box/alll.lzh", tmp = dir / "tmp/";
    fs::create_directories(tmp);
    fs::create_directories(dir / "box");
    testing::ScopedTempFolder scopedTemp(tmp);
    support::WriteFile(src + "/old.txt", "old");
    support::ScriptedUi ui;
    ASSERT_TRUE(CompressFileList(RealEnv(), ui, 1, {src + "/old.txt"}, archive).ok());
    const std::string oldArchive = support::ReadFile(archive);
    support::WriteFile(src + "/a.txt", testing::SampleText(40000, 3));
    const std::vector<std::string> files = {src + "/a.txt", src + "/missing.txt"};

    Status status;
    std::vector<SkippedFile> skipped;
    support::FaultSweep sweep;
    sweep.mode = mode;
    sweep.setup = [&] {
      support::WriteFile(archive, oldArchive);
      ui.Clear();
    };
    sweep.run = [&](FaultEnv& env) {
      env.CountReads(true);
      CompressOptions options;
      options.skipped = &skipped;
      // With one file to pack, the archiver's calls come in the same order every run.
      status = CompressFileList(env, ui, 1, files, archive, options);
    };
    sweep.check = [&](const support::EnvCall& failed, FaultEnv& env) {
      const std::string trace = support::Describe(failed) + " (" + modeName + ")";
      EXPECT_EQ(EntriesIn(dir / "box"), std::vector<std::string>{"alll.lzh"}) << trace << ": a temporary file stayed";
      const std::string now = support::ReadFile(archive);
      if (now != oldArchive) {
        EXPECT_EQ(WholeMembers(archive), std::vector<std::string>{(src + "/a.txt").substr(1)})
            << trace << ": the new archive is not complete";
      }
      if (status.ok()) {
        EXPECT_NE(now, oldArchive) << trace << ": success, and the old archive stayed";
        EXPECT_TRUE(ui.messages().empty()) << trace;
      } else {
        ASSERT_EQ(ui.messages().size(), 1u) << trace;
        EXPECT_EQ(ui.messages()[0].text, "圧縮失敗\r\n" + status.reason()) << trace;
      }
      ASSERT_FALSE(env.failedCalls().empty()) << trace;
      const std::string path = env.failedCalls().front().path;
      bool named = status.reason().find(path) != std::string::npos;
      for (const SkippedFile& f : skipped) named = named || f.path == path;
      const bool whole = status.ok() && skipped.size() == 1;  // missing.txt is always left out
      EXPECT_TRUE(whole || named) << trace << ": " << status.reason();
      // A list file stays only when its removal failed too, which the reason says; the next
      // run's leftover removal takes it.
      const std::vector<std::string> lists = EntriesIn(tmp);
      for (const std::string& list : lists) {
        EXPECT_NE(status.reason().find("list file"), std::string::npos) << trace << ": " << list;
        bool removalFailed = false;
        for (const support::EnvCall& call : env.failedCalls())
          removalFailed = removalFailed || (call.name == "Env::DeleteFile" && call.path == tmp + list);
        EXPECT_TRUE(removalFailed) << trace << ": " << list;
      }
      if (!lists.empty()) {
        EXPECT_EQ(RemoveLeftovers(RealEnv(), archive, RealEnv().NowSeconds() + 2 + kListFileGraceSeconds), int(lists.size())) << trace;
      }
    };
    const int calls = support::RunFaultSweep(sweep);
    EXPECT_GT(calls, 10);
    std::cout << "CompressFileList of 2 files over an old archive, " << modeName << ": " << calls
              << " calls failed in turn\n";
  }
}

}  // namespace
}  // namespace tessaly::lzh
