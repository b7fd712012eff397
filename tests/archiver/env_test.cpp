// The archiver reaches files only through the Env it is given: an Unlha call finds its Env in
// its window's context or a ScopedUnlhaEnv, and none at all is a failure that touches nothing.
// Then the disk fails under a build and under an extraction, each call in turn, once and as a
// disk that stays full; after every run the promises hold: the old archive whole or the new one
// complete (lhasa agrees), no temporary or part file left, nothing outside the target touched,
// no member that claims to be whole but is not, and a failure reported. A failing row names the
// call that failed ("failing call 12: Replacement::Append ...").
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <set>

#include "fault_env.h"
#include "archiver/archive.h"
#include "archiver/call_context.h"
#include "archiver/unlha.h"
#include "archiver_test_util.h"
#include "temp_dir.h"

namespace tessaly::archiver {
namespace {

namespace fs = std::filesystem;
using tessaly::testing::Describe;
using tessaly::testing::EnvCall;
using tessaly::testing::FaultEnv;
using tessaly::testing::FaultMode;
using tessaly::testing::FaultSweep;
using tessaly::testing::ReadFile;
using tessaly::testing::RunFaultSweep;
using tessaly::testing::SetModifiedTime;
using tessaly::testing::TempDir;
using tessaly::testing::WriteFile;
using namespace tessaly::archiver::testing;

const char* ModeName(FaultMode mode) { return mode == FaultMode::kOnce ? "once" : "sticky"; }

// Every entry below `folder` (links not followed), relative paths, sorted.
std::set<std::string> Tree(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder)) names.insert(fs::relative(e.path(), folder).string());
  return names;
}

// Our temporary files (".name.tessaly-XXXXXX.part") anywhere below `folder`.
std::vector<std::string> Leftovers(const std::string& folder) {
  std::vector<std::string> found;
  for (const std::string& name : Tree(folder)) {
    if (name.find(platform::kLeftoverInfix) != std::string::npos) found.push_back(name);
  }
  return found;
}

// Runs `line` through Unlha under `window`; the output is appended to the result's text.
int Call(std::uintptr_t window, const std::string& line, std::string* output = nullptr) {
  char buffer[1024] = {};
  const int rc = Unlha(window, line.c_str(), buffer, sizeof buffer);
  if (output != nullptr) *output = buffer;
  return rc;
}

// Runs before any ScopedUnlhaEnv exists in this program: it registers none and calls
// RunUnlha never.
TEST(LhaEnv, ACallWithoutAnEnvFailsAndTouchesNothing) {
  TempDir dir;
  WriteFile(dir / "src/a.txt", "a");
  WriteListFile(dir / "list", {dir / "src/a.txt"});
  std::string output;
  EXPECT_EQ(Call(77, "u " + dir / "a.lzh" + " / @" + dir / "list", &output), 3);
  EXPECT_NE(output.find("no Env"), std::string::npos) << output;
  CallContext withoutEnv;
  const ScopedCallContext registered(77, &withoutEnv);
  EXPECT_EQ(Call(77, "u " + dir / "a.lzh" + " / @" + dir / "list"), 3);
  EXPECT_EQ(Tree(dir.path()), (std::set<std::string>{"list", "src", "src/a.txt"}));
}

TEST(LhaEnv, EachCallWorksThroughTheEnvOfItsContextOrTheNewestRegisteredOne) {
  TempDir dir;
  WriteFile(dir / "src/a.txt", SampleText(5000));
  WriteListFile(dir / "list", {dir / "src/a.txt"});
  const std::string update = "u -a1 -r2 -x -x1 -l1 -jp1 -o2 " + dir / "a.lzh" + " / @" + dir / "list";
  FaultEnv outer, inner, own;
  std::optional<ScopedUnlhaEnv> outerScope(outer);
  {
    const ScopedUnlhaEnv innerScope(inner);
    ASSERT_EQ(Call(5, update), 0);
    EXPECT_GT(inner.callCount(), 0);
    EXPECT_EQ(outer.callCount(), 0) << "the newest registration counts";
  }
  ASSERT_EQ(Call(5, "t " + dir / "a.lzh"), 0);
  EXPECT_GT(outer.callCount(), 0) << "the older one counts again once the newer went";
  CallContext context;
  context.env = &own;
  {
    const ScopedCallContext registered(5, &context);
    fs::create_directory(dir / "out");
    outer.Reset();
    ASSERT_EQ(Call(5, "x -c " + dir / "a.lzh" + " " + dir / "out/"), 0);
    EXPECT_GT(own.callCount(), 0);
    EXPECT_EQ(outer.callCount(), 0) << "the context's own Env wins";
  }
  // Registrations may end in any order: the newest one still alive counts.
  std::optional<ScopedUnlhaEnv> second(inner);
  outerScope.reset();
  EXPECT_EQ(EnvFor(nullptr), &inner);
  second.reset();
  EXPECT_EQ(EnvFor(nullptr), nullptr);
}

TEST(LhaEnv, WithEveryCallOfItsEnvFailingTheArchiverMakesNothing) {
  // No file is reached around the Env: when it refuses everything, nothing changes on the disk.
  TempDir dir;
  WriteFile(dir / "src/a.txt", "a");
  WriteListFile(dir / "list", {dir / "src/a.txt"});
  ASSERT_TRUE(UpdateArchive(RealEnv(), dir / "a.lzh", "/", {dir / "src/a.txt"}, BuildOptions()).ok());
  fs::create_directory(dir / "out");
  const std::set<std::string> before = Tree(dir.path());
  const std::string archive = ReadFile(dir / "a.lzh");
  FaultEnv env;
  env.CountReads(true);
  env.FailCall(1, EIO, FaultMode::kSticky);
  std::string report;
  std::vector<MemberInfo> members;
  CallContext context;
  EXPECT_FALSE(UpdateArchive(env, dir / "a.lzh", "/", {dir / "src/a.txt"}, BuildOptions(), &context).ok() &&
               context.skipped.empty());
  EXPECT_FALSE(ExtractArchive(env, dir / "a.lzh", dir / "out/", ExtractOptions()).ok());
  EXPECT_FALSE(TestArchive(env, dir / "a.lzh", &report).ok());
  EXPECT_FALSE(ListArchive(env, dir / "a.lzh", &members).ok());
  EXPECT_EQ(RemoveExtractionLeftovers(env, dir / "out", 2000000000), 0);
  EXPECT_GT(env.failedCalls().size(), 4u);
  EXPECT_EQ(Tree(dir.path()), before);
  EXPECT_EQ(ReadFile(dir / "a.lzh"), archive);
}

// lhasa's names of the archive's members, or nothing when lhasa finds it damaged.
std::optional<std::set<std::string>> LhasaMembers(const std::string& archive) {
  if (RunTool({"env", "LC_ALL=C.UTF-8", "lhasa", "t", archive}, "/").rc != 0) return std::nullopt;
  std::vector<MemberInfo> members;
  if (!ListArchive(RealEnv(), archive, &members).ok()) return std::nullopt;
  std::set<std::string> names;
  for (const MemberInfo& m : members) names.insert(m.name);
  return names;
}

// True iff `text` names `path`, or an entry left out does.
bool Named(const std::string& path, const std::string& text, const std::vector<SkippedEntry>& skipped) {
  if (text.find(path) != std::string::npos) return true;
  for (const SkippedEntry& e : skipped) {
    if (e.path == path) return true;
  }
  return false;
}

// An update of an old archive: one member replaced by a newer file, one kept as it is, one kept
// that the list does not name, a new file and a folder with a file in it.
TEST(LhaFaultSweep, ABuildKeepsTheOldArchiveOrMakesTheNewOneComplete) {
  for (FaultMode mode : {FaultMode::kOnce, FaultMode::kSticky}) {
    TempDir dir;
    const std::string src = dir / "src", archive = dir / "box/a.lzh";
    WriteFile(src + "/a.txt", "old a");
    WriteFile(src + "/b.txt", SampleText(3000, 2));
    WriteFile(src + "/gone.txt", "gone");
    for (const char* f : {"a.txt", "b.txt", "gone.txt"}) SetModifiedTime(src + "/" + f, 1500000000);
    fs::create_directories(dir / "box");
    ASSERT_TRUE(UpdateArchive(RealEnv(), archive, src, {"a.txt", "b.txt", "gone.txt"}, BuildOptions()).ok());
    const std::string oldArchive = ReadFile(archive);
    fs::remove(src + "/gone.txt");
    WriteFile(src + "/a.txt", SampleText(20000, 1));
    WriteFile(src + "/c.txt", "new c");
    WriteFile(src + "/sub/d.txt", SampleText(7000, 4));
    const std::vector<std::string> list = {"a.txt", "b.txt", "c.txt", "sub"};
    const std::set<std::string> complete = {"a.txt", "b.txt", "gone.txt", "c.txt", "sub", "sub/d.txt"};
    const std::map<std::string, std::string> sources = {
        {"a.txt", src + "/a.txt"}, {"b.txt", src + "/b.txt"}, {"c.txt", src + "/c.txt"},
        {"sub", src + "/sub"},     {"sub/d.txt", src + "/sub/d.txt"}};

    Status status;
    CallContext context;
    FaultSweep sweep;
    sweep.mode = mode;
    sweep.setup = [&] { WriteFile(archive, oldArchive); };
    sweep.run = [&](FaultEnv& env) {
      env.CountReads(true);
      BuildOptions options;
      options.threads = 1;  // one thread: the calls come in the same order every run
      status = UpdateArchive(env, archive, src, list, options, &context);
    };
    sweep.check = [&](const EnvCall& failed, FaultEnv& env) {
      const std::string trace = Describe(failed) + " (" + ModeName(mode) + ")";
      EXPECT_EQ(Leftovers(dir.path()), std::vector<std::string>{}) << trace;
      const std::string now = ReadFile(archive);
      // The old members stay whatever fails; a new entry may be missing only when it is named
      // among the skipped ones (or lies below one).
      std::set<std::string> lower = {"a.txt", "b.txt", "gone.txt"};
      bool aSkipped = false;
      for (const auto& [name, path] : sources) {
        bool named = false;
        for (const SkippedEntry& e : context.skipped) named = named || path == e.path || path.starts_with(e.path + "/");
        if (!named) lower.insert(name);
        if (name == "a.txt") aSkipped = named;
      }
      if (status.ok()) {
        const auto members = LhasaMembers(archive);
        ASSERT_TRUE(members.has_value()) << trace << ": lhasa finds the new archive damaged";
        for (const std::string& name : lower) EXPECT_EQ(members->count(name), 1u) << trace << ": " << name << " missing";
        for (const std::string& name : *members) EXPECT_EQ(complete.count(name), 1u) << trace << ": " << name;
        std::vector<MemberInfo> info;
        ASSERT_TRUE(ListArchive(RealEnv(), archive, &info).ok()) << trace;
        for (const MemberInfo& m : info) {
          if (m.name == "a.txt") {
            EXPECT_EQ(m.originalSize, aSkipped ? 5u : 20000u) << trace << ": the old a.txt or the new";
          }
        }
      } else {
        EXPECT_TRUE(now == oldArchive) << trace << ": " << status.reason();
      }
      // What did not get into the archive is named with the failing path.
      ASSERT_FALSE(env.failedCalls().empty()) << trace;
      const bool whole = status.ok() && context.skipped.empty();
      if (!whole) {
        EXPECT_TRUE(Named(env.failedCalls().front().path, status.reason(), context.skipped))
            << trace << ": " << status.reason();
      }
    };
    const int calls = RunFaultSweep(sweep);
    EXPECT_GT(calls, 20);
    std::cout << "build of " << list.size() << " entries over an archive of 3 members, " << ModeName(mode)
              << ": " << calls << " calls failed in turn\n";
  }
}

// The extraction of an archive with folders into a target that already holds an older file of a
// member's name, a folder of its own and a link that leads outside.
TEST(LhaFaultSweep, AnExtractionWritesOnlyWholeMembersInsideTheTarget) {
  for (FaultMode mode : {FaultMode::kOnce, FaultMode::kSticky}) {
    TempDir dir;
    const std::string src = dir / "src", out = dir / "out", outside = dir / "outside";
    const std::map<std::string, std::string> files = {
        {"top.txt", SampleText(9000, 1)}, {"sub/deep.txt", SampleText(30000, 2)}, {"sub/two.txt", "two"}};
    for (const auto& [name, bytes] : files) {
      WriteFile(src + "/" + name, bytes);
      ::chmod((src + "/" + name).c_str(), 0640);
      SetModifiedTime(src + "/" + name, 1500000000);
    }
    fs::create_directories(src + "/sub/empty");
    ::chmod((src + "/sub").c_str(), 0750);
    SetModifiedTime(src + "/sub", 1400000000);
    ASSERT_TRUE(UpdateArchive(RealEnv(), dir / "a.lzh", src, {"top.txt", "sub"}, BuildOptions()).ok());
    WriteFile(outside + "/secret.txt", "secret");

    Status status;
    FaultSweep sweep;
    sweep.mode = mode;
    sweep.setup = [&] {
      fs::remove_all(out);
      WriteFile(out + "/top.txt", "the older top");
      fs::create_directories(out + "/keep");
      fs::create_directory_symlink(outside, out + "/escape");
    };
    sweep.run = [&](FaultEnv& env) {
      env.CountReads(true);
      ExtractOptions options;
      options.threads = 1;
      status = ExtractArchive(env, dir / "a.lzh", out + "/", options);
    };
    sweep.check = [&](const EnvCall& failed, FaultEnv& env) {
      const std::string trace = Describe(failed) + " (" + ModeName(mode) + ")";
      EXPECT_EQ(Tree(dir.path() + "/outside"), std::set<std::string>{"secret.txt"}) << trace;
      EXPECT_EQ(ReadFile(outside + "/secret.txt"), "secret") << trace;
      std::set<std::string> top;
      for (const auto& e : fs::directory_iterator(dir.path())) top.insert(e.path().filename().string());
      EXPECT_EQ(top, (std::set<std::string>{"a.lzh", "out", "outside", "src"})) << trace;
      EXPECT_TRUE(fs::is_directory(out + "/keep")) << trace;
      EXPECT_TRUE(fs::is_symlink(out + "/escape")) << trace;
      // A part file may stay only when its removal failed too, and the reason says so.
      for (const std::string& part : Leftovers(out)) {
        EXPECT_NE(status.reason().find(part), std::string::npos) << trace << ": " << part;
        bool removalFailed = false;
        for (const EnvCall& call : env.failedCalls())
          removalFailed = removalFailed || (call.name == "Folder::Remove" && call.path == out + "/" + part);
        EXPECT_TRUE(removalFailed) << trace << ": " << part;
      }
      if (!Leftovers(out).empty()) {
        EXPECT_EQ(RemoveExtractionLeftovers(RealEnv(), out, 2000000000), int(Leftovers(out).size())) << trace;
      }
      // Every file at a member's name is that member whole, with its time and mode; or the older file.
      bool complete = true;
      for (const auto& [name, bytes] : files) {
        const std::string now = ReadFile(out + "/" + name);
        if (now == bytes) {
          struct stat st {};
          ::stat((out + "/" + name).c_str(), &st);
          EXPECT_EQ(st.st_mtime, 1500000000) << trace << ": " << name;
          EXPECT_EQ(st.st_mode & 07777, 0640 & ~RealEnv().Umask()) << trace << ": " << name;
        } else {
          complete = false;
          EXPECT_TRUE(now == "<missing>" || (name == "top.txt" && now == "the older top"))
              << trace << ": " << name << " holds " << now.size() << " bytes that are not the member";
        }
      }
      struct stat sub {};
      complete = complete && ::stat((out + "/sub").c_str(), &sub) == 0 && (sub.st_mode & 0777) == (0750 & ~RealEnv().Umask()) &&
                 sub.st_mtime == 1400000000 && fs::is_directory(out + "/sub/empty");
      EXPECT_TRUE(complete || !status.ok()) << trace << ": a failure passed for success";
      if (!status.ok()) {
        EXPECT_FALSE(status.reason().empty()) << trace;
      }
      EXPECT_FALSE(env.failedCalls().empty()) << trace;
    };
    const int calls = RunFaultSweep(sweep);
    EXPECT_GT(calls, 20);
    std::cout << "extraction of " << files.size() << " files and 2 folders, " << ModeName(mode) << ": " << calls
              << " calls failed in turn\n";
  }
}

}  // namespace
}  // namespace tessaly::archiver
