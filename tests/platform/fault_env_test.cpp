// The fault-injecting Env itself: it counts the calls of a scenario, fails exactly the chosen
// one (or every one from it on) with the system's reason, and does nothing in a failed call.
#include "fault_env.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/env.h"
#include "temp_dir.h"

namespace tessaly::testing {
namespace {

using platform::Folder;
using platform::Replacement;
using platform::WritableFile;

// A scenario of eight counted calls, each result kept in order.
std::vector<Status> Scenario(platform::Env& env, const TempDir& dir) {
  std::vector<Status> results;
  std::string bytes;
  results.push_back(env.ReadWholeFile(dir / "in.txt", &bytes));                      // 1
  std::unique_ptr<Replacement> replacement;
  results.push_back(env.NewReplacement(dir / "ftp.txt", &replacement));               // 2
  // A failed open gives no object, so the calls on it are not made and the later ones move up. If
  // call 2 fails once, OpenFolder becomes call 3 and the run has six calls instead of eight. The
  // numbers on the right hold for a clean run.
  if (replacement) {
    results.push_back(replacement->Append("line\r\n"));                               // 3
    // Commit is left out after a failed Append, because it would fail as well without having been
    // chosen, and the results would no longer show exactly the injected failures.
    if (results.back().ok()) results.push_back(replacement->Commit());               // 4
  }
  std::unique_ptr<Folder> folder;
  results.push_back(env.OpenFolder(dir.path(), &folder));                             // 5
  std::unique_ptr<WritableFile> file;
  if (folder) results.push_back(folder->CreateFile("made", &file));                   // 6
  if (file) results.push_back(file->Close());                                         // 7
  results.push_back(env.SetModifiedTime(dir / "in.txt", 1600000000));                 // 8
  return results;
}

class FaultEnvTest : public ::testing::Test {
 protected:
  // Must run before each Scenario: CreateFile refuses a name that exists, so a "made" left from an
  // earlier round would fail without any injected fault. Rewriting in.txt also gives it a current
  // time. Removing a file that is not there is no error.
  void Fresh() {
    std::filesystem::remove(dir_ / "ftp.txt");
    std::filesystem::remove(dir_ / "made");
    WriteFile(dir_ / "in.txt", "in");
  }
  TempDir dir_;
};

TEST_F(FaultEnvTest, RecordsEachCallWithItsPath) {
  Fresh();
  // Nothing is told to fail, so every call goes through to the real system and is only recorded.
  FaultEnv env;
  for (const Status& s : Scenario(env, dir_)) EXPECT_TRUE(s.ok()) << s.reason();
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Env::ReadWholeFile", dir_ / "in.txt"},  {"Env::NewReplacement", dir_ / "ftp.txt"},
      {"Replacement::Append", dir_ / "ftp.txt"}, {"Replacement::Commit", dir_ / "ftp.txt"},
      {"Env::OpenFolder", dir_.path()},          {"Folder::CreateFile", dir_ / "made"},
      {"WritableFile::Close", dir_ / "made"},    {"Env::SetModifiedTime", dir_ / "in.txt"},
  };
  const std::vector<EnvCall> calls = env.calls();
  ASSERT_EQ(calls.size(), expected.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].number, int(i + 1));
    EXPECT_EQ(std::make_pair(calls[i].name, calls[i].path), expected[i]) << i + 1;
  }
  EXPECT_EQ(Describe(calls[3]), "failing call 4: Replacement::Commit " + dir_ / "ftp.txt");
  EXPECT_TRUE(env.failedCalls().empty());
  EXPECT_EQ(ReadFile(dir_ / "ftp.txt"), "line\r\n");
}

// The scenario's calls do not depend on one another's success (apart from the objects a failed
// open does not give), so each run shows exactly which calls failed.
TEST_F(FaultEnvTest, FailsExactlyTheChosenCallOrEveryOneFromItOn) {
  for (FaultMode mode : {FaultMode::kOnce, FaultMode::kSticky}) {
    for (int n = 1; n <= 8; ++n) {
      Fresh();
      // A new object for each round, so the count starts again at 1.
      FaultEnv env;
      env.FailCall(n, ENOSPC, mode);
      const std::vector<Status> results = Scenario(env, dir_);
      const std::vector<EnvCall> calls = env.calls();
      // Scenario keeps one result for each counted call, so the same index means the same call in
      // both lists. Destroying the objects is not counted.
      ASSERT_EQ(results.size(), calls.size());
      for (std::size_t i = 0; i < results.size(); ++i) {
        const int number = calls[i].number;
        // With n = 3 and kOnce only the Append fails; with kSticky the calls after it fail too,
        // under the numbers they have in that shorter run.
        const bool shouldFail = number == n || (mode == FaultMode::kSticky && number > n);
        EXPECT_EQ(!results[i].ok(), shouldFail) << "mode " << int(mode) << ", failing " << n << ", call " << number;
        if (shouldFail) {
          EXPECT_EQ(results[i].reason(), calls[i].path + ": No space left on device");
        }
      }
      // An ASSERT, because front() on an empty list would be undefined.
      ASSERT_FALSE(env.failedCalls().empty());
      EXPECT_EQ(env.failedCalls().front().number, n);
      if (mode == FaultMode::kOnce) {
        EXPECT_EQ(env.failedCalls().size(), 1u);
      }
    }
  }
}

TEST_F(FaultEnvTest, AFailedCallDoesNothing) {
  Fresh();
  FaultEnv env;
  // Given only a number, the fault strikes once: the calls after Commit go through, which is why
  // "made" is expected below.
  env.FailCall(4);  // Replacement::Commit
  Scenario(env, dir_);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "ftp.txt"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 2) << "in.txt and made only";

  // After a failed Append, a Commit must not put half a file in place.
  env.Reset();
  std::unique_ptr<Replacement> replacement;
  ASSERT_TRUE(env.NewReplacement(dir_ / "half.txt", &replacement).ok());
  ASSERT_TRUE(replacement->Append("first half").ok());
  // Picks the very next call, however many have been counted so far.
  env.FailCall(env.callCount() + 1);
  EXPECT_FALSE(replacement->Append("second half").ok());
  // This call was not chosen to fail. It fails because the replacement remembers the Append that
  // did, and so the first half alone never gets the final name.
  EXPECT_FALSE(replacement->Commit().ok());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "half.txt"));
  EXPECT_FALSE(std::filesystem::exists(replacement->temporaryPath())) << "the failed Commit removed it";

  Fresh();
  env.Reset();
  // The reason can be chosen; the message is then the path followed by the system's text for that
  // error.
  env.FailCall(8, EACCES);
  EXPECT_EQ(Scenario(env, dir_).back().reason(), dir_ / "in.txt" + ": Permission denied");
  std::int64_t t = 0;
  ASSERT_TRUE(env.GetModifiedTime(dir_ / "in.txt", &t).ok());
  // Fresh gave in.txt the current time, so finding any other value than the scenario's shows that
  // the failed call did not reach the file.
  EXPECT_NE(t, 1600000000);
}

TEST_F(FaultEnvTest, ReadsCountOnlyWhenAsked) {
  WriteFile(dir_ / "in.txt", "in");
  FaultEnv env;
  std::unique_ptr<platform::ReadableFile> file;
  ASSERT_TRUE(env.NewReadableFile(dir_ / "in.txt", &file).ok());
  char buf[4];
  std::size_t got = 0;
  ASSERT_TRUE(file->Read(buf, sizeof buf, &got).ok());
  EXPECT_EQ(env.callCount(), 1) << "the open only";
  // Counting starts here and does not reach back to the Read above. The open was call 1, so Seek
  // is 2 and the next Read is 3, the one chosen to fail.
  env.CountReads(true);
  env.FailCall(3, EIO);
  EXPECT_TRUE(file->Seek(0).ok());
  const Status failed = file->Read(buf, sizeof buf, &got);
  EXPECT_EQ(failed.reason(), dir_ / "in.txt" + ": Input/output error");
  EXPECT_EQ(env.calls().back().name, "ReadableFile::Read");
  EXPECT_EQ(env.callCount(), 3);
}

TEST_F(FaultEnvTest, ASweepFailsEachCallOfTheCleanRunOnce) {
  std::vector<int> failedNumbers;
  // The sweep first counts the calls of a run without faults, then repeats the scenario with each
  // of them failing in turn, and returns that count.
  const int count = RunFaultSweep({
      .setup = [&] { Fresh(); },
      .run = [&](FaultEnv& env) { Scenario(env, dir_); },
      .check =
          [&](const EnvCall& failed, FaultEnv& env) {
            failedNumbers.push_back(failed.number);
            // Ends only this one check and not the sweep, but keeps the lines below from indexing
            // an empty list.
            ASSERT_EQ(env.failedCalls().size(), 1u) << Describe(failed);
            // Up to the injected fault a run goes exactly like the clean one, so the same number
            // must mean the same call on the same path.
            EXPECT_EQ(env.failedCalls()[0].name, failed.name) << Describe(failed);
            EXPECT_EQ(env.failedCalls()[0].path, failed.path) << Describe(failed);
          },
  });
  EXPECT_EQ(count, 8);
  // The extra parentheses keep the macro from taking the commas in the braces as separate
  // arguments.
  EXPECT_EQ(failedNumbers, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
}

}  // namespace
}  // namespace tessaly::testing
