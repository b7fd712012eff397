// What a kill -9 leaves, and RemoveLeftovers clearing it at the next run: tessaly-lha killed
// while building and while extracting (also an extraction through an Env wrapper), and a
// process killed inside CompressFileList.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "archiver/archive.h"
#include "fault_env.h"
#include "lzh/lzh_bridge.h"
#include "lzh_test_support.h"
#include "platform/env.h"
#include "scripted_ui.h"
#include "temp_dir.h"

namespace tessaly::lzh {
namespace {

namespace fs = std::filesystem;
namespace support = ::tessaly::testing;
using testing::EntriesIn;
using testing::SampleText;

const std::string kTool = TESSALY_LHA_TOOL;

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

pid_t Spawn(const std::vector<std::string>& argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    freopen("/dev/null", "w", stdout);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// Waits (10 s at most) until `found` holds, then kills `pid` with SIGKILL; true iff it was
// still running when killed.
bool KillWhen(pid_t pid, const std::function<bool()>& found) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!found() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool running = waitpid(pid, nullptr, WNOHANG) == 0;
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  return running && WIFSIGNALED(status);
}

// The names in `folder` for which `match` holds.
std::vector<std::string> Matching(const std::string& folder, const std::function<bool(const std::string&)>& match) {
  std::vector<std::string> names;
  for (const std::string& name : EntriesIn(folder)) {
    if (match(name)) names.push_back(name);
  }
  return names;
}

bool IsPartFile(const std::string& name) {
  return name.starts_with(".") && name.ends_with(".part") && name.find(".tessaly-") != std::string::npos;
}

class LeftoversTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "box");
    fs::create_directories(dir_ / "tmp");
    scoped_.emplace(dir_ / "tmp/");
    // What is not ours stays, whatever its age.
    for (const std::string& p : {dir_ / "box/notes.txt", dir_ / "box/.alll.lzh.mine.part", dir_ / "tmp/0other",
                                 dir_ / "tmp/0tessaly-12345"}) {
      support::WriteFile(p, "not ours");
      support::SetModifiedTime(p, 1000000000);
    }
  }
  void ExpectOnlyOthersLeft(const std::vector<std::string>& box) {
    EXPECT_EQ(EntriesIn(dir_ / "box"), box);
    EXPECT_EQ(EntriesIn(dir_ / "tmp"), (std::vector<std::string>{"0other", "0tessaly-12345"}));
  }

  support::TempDir dir_;
  std::optional<testing::ScopedTempFolder> scoped_;
  const std::string archive_ = dir_ / "box/alll.lzh";
};

TEST_F(LeftoversTest, AKilledBuildLeavesTheOldArchiveAndItsPartIsRemovedLater) {
  support::WriteFile(dir_ / "src/small.txt", "small");
  support::WriteFile(dir_ / "list", (dir_ / "src/small.txt") + "\r\n\r\n");
  std::string output;
  ASSERT_EQ(testing::RunShell(kTool + " u -o2 " + archive_ + " / @" + dir_ / "list", &output), 0) << output;
  const std::string old = support::ReadFile(archive_);
  support::WriteFile(dir_ / "src/big.txt", SampleText(96 << 20, 1));
  support::WriteFile(dir_ / "list", (dir_ / "src/big.txt") + "\r\n\r\n");
  const pid_t pid = Spawn({kTool, "u", "-a1", "-r2", "-x", "-x1", "-l1", "-jp1", "-o2", archive_, "/", "@" + dir_ / "list"});
  auto part = [&] { return Matching(dir_ / "box", [](const std::string& n) { return platform::IsLeftoverOf(n, "alll.lzh"); }); };
  ASSERT_TRUE(KillWhen(pid, [&] { return !part().empty(); })) << "the build ended before the kill";
  EXPECT_EQ(support::ReadFile(archive_), old);
  ASSERT_EQ(part().size(), 1u);

  EXPECT_EQ(RemoveLeftovers(testing::RealEnv(), archive_, Now() - 3600), 0) << "a part file younger than the run was removed";
  EXPECT_EQ(RemoveLeftovers(testing::RealEnv(), archive_, Now() + 2), 1);
  ExpectOnlyOthersLeft({".alll.lzh.mine.part", "alll.lzh", "notes.txt"});
}

// The part files anywhere below `folder`, paths relative to it; links are not followed.
std::vector<std::string> PartFilesBelow(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (IsPartFile(e.path().filename().string())) found.push_back(fs::relative(e.path(), folder).string());
  }
  return found;
}

// True iff process `pid` holds open a file without a name in `folder` (an unpacked member on
// its way: Linux shows it as "<folder>/#<inode> (deleted)").
bool WritesUnnamedFileIn(pid_t pid, const std::string& folder) {
  std::error_code error;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = fs::read_symlink(e.path(), error).string();
    if (target.starts_with(folder + "/#") && target.ends_with(" (deleted)")) return true;
  }
  return false;
}

// A killed extraction leaves no half member. Where the system makes files without a name it
// leaves nothing else either; where it must name them (a folder of an Env wrapper, which keeps
// the Folder's own way), the part files wait in the target folder itself and a later run
// removes them.
TEST_F(LeftoversTest, AKilledExtractionLeavesNoHalfFileAndItsPartFilesAreRemovedLater) {
  std::string list;
  std::vector<std::string> sources;
  for (int i = 0; i < 4; ++i) {
    sources.push_back(dir_ / ("src/big" + std::to_string(i) + ".txt"));
    support::WriteFile(sources.back(), SampleText(48 << 20, i));
    list += sources.back() + "\r\n";
  }
  support::WriteFile(dir_ / "list", list + "\r\n");
  std::string output;
  ASSERT_EQ(testing::RunShell(kTool + " u -o2 " + archive_ + " / @" + dir_ / "list", &output), 0) << output;
  for (const bool unnamed : {true, false}) {
    const std::string target = dir_ / "box/alll";
    fs::remove_all(target);
    fs::create_directories(target);
    // Not ours, or not in the target: a name of another shape, and one of our shape that a link
    // in the target leads to.
    for (const std::string& p : {target + "/.mine.part", dir_ / "outside/.f.txt.tessaly-Ab12Cd.part"}) {
      support::WriteFile(p, "not ours");
      support::SetModifiedTime(p, 1000000000);
    }
    fs::create_directory_symlink(dir_ / "outside", target + "/escape");
    pid_t pid;
    if (unnamed) {
      pid = Spawn({kTool, "x", "-c", archive_, target + "/"});
      const std::string folder = target + fs::path(sources[0]).parent_path().string();
      bool writing = false;
      ASSERT_TRUE(KillWhen(pid, [&] { return writing = WritesUnnamedFileIn(pid, folder); })) << "the extraction ended first";
      ASSERT_TRUE(writing) << "no member was seen on its way";
      EXPECT_EQ(PartFilesBelow(target), std::vector<std::string>{}) << "a part file was left";
    } else {
      pid = fork();
      if (pid == 0) {
        support::FaultEnv wrapped;
        archiver::ExtractArchive(wrapped, archive_, target + "/", archiver::ExtractOptions());
        _exit(0);
      }
      ASSERT_TRUE(KillWhen(pid, [&] { return !PartFilesBelow(target).empty(); })) << "the extraction ended first";
      const std::vector<std::string> parts = PartFilesBelow(target);
      ASSERT_GE(parts.size(), 1u);
      for (const std::string& part : parts) {
        EXPECT_EQ(fs::path(part).parent_path().string(), "") << part << ": not in the target folder itself";
      }
      EXPECT_EQ(RemoveLeftovers(testing::RealEnv(), archive_, Now() + 2), static_cast<int>(parts.size()));
    }
    for (const std::string& source : sources) {
      const std::string extracted = target + source;
      if (fs::exists(extracted)) {
        EXPECT_TRUE(support::ReadFile(extracted) == support::ReadFile(source)) << "half a file: " << extracted;
      }
    }
    EXPECT_EQ(PartFilesBelow(target), std::vector<std::string>{}) << unnamed;
    EXPECT_EQ(support::ReadFile(target + "/.mine.part"), "not ours");
    EXPECT_EQ(support::ReadFile(dir_ / "outside/.f.txt.tessaly-Ab12Cd.part"), "not ours");
    ExpectOnlyOthersLeft({".alll.lzh.mine.part", "alll", "alll.lzh", "notes.txt"});
  }
}

TEST_F(LeftoversTest, AProcessKilledInsideCompressFileListLeavesAPrivateListFileThatIsRemovedLater) {
  support::WriteFile(dir_ / "src/big.txt", SampleText(96 << 20, 2));
  support::WriteFile(archive_, "the old archive");
  const pid_t pid = fork();
  if (pid == 0) {
    support::ScriptedUi ui;
    CompressFileList(testing::RealEnv(), ui, 1, {dir_ / "src/big.txt"}, archive_);
    _exit(0);
  }
  auto listFiles = [&] {
    return Matching(dir_ / "tmp", [](const std::string& n) { return n.starts_with(kListFilePrefix) && n.size() == 15; });
  };
  auto part = [&] { return Matching(dir_ / "box", [](const std::string& n) { return platform::IsLeftoverOf(n, "alll.lzh"); }); };
  ASSERT_TRUE(KillWhen(pid, [&] { return !listFiles().empty() && !part().empty(); })) << "the build ended first";
  ASSERT_EQ(listFiles().size(), 1u);
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "tmp/" + listFiles()[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "others could read the list of the user's files";
  EXPECT_EQ(support::ReadFile(archive_), "the old archive");

  // The list file waits a day: the temporary folder is shared with other runs' live lists.
  EXPECT_EQ(RemoveLeftovers(testing::RealEnv(), archive_, Now() + 2), 1);
  EXPECT_EQ(listFiles().size(), 1u);
  EXPECT_EQ(RemoveLeftovers(testing::RealEnv(), archive_, Now() + 2 + kListFileGraceSeconds), 1);
  ExpectOnlyOthersLeft({".alll.lzh.mine.part", "alll.lzh", "notes.txt"});
}

}  // namespace
}  // namespace tessaly::lzh
