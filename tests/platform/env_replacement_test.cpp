// Replacing a file as a whole: the old file stays whole until Commit, whatever fails; modes are
// kept; a link at the path is replaced, never written through; leftovers are recognisable.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "fault_env.h"
#include "platform/env.h"
#include "temp_dir.h"

namespace tessaly::platform {
namespace {

using testing::FaultEnv;
using testing::FaultMode;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The names in `folder`, sorted.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  // A directory listing comes in no fixed order; sorting lets callers compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

// Uses lstat, so a link reports its own mode and not its target's. 0xFFFF lies outside the 07777
// mask, so a missing file can match no expected mode.
std::uint32_t ModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
}

// The whole life of a replacement: open, append, commit. The first failure stops the steps and
// becomes the result; the unfinished object is then destroyed on return, which removes its
// temporary file. With 120000 bytes the Appends carry 50000, 50000 and 20000, as substr shortens
// the last piece; with no bytes at all it goes straight to Commit.
Status Replace(Env& env, const std::string& path, const std::string& bytes) {
  std::unique_ptr<Replacement> replacement;
  Status s = env.NewReplacement(path, &replacement);
  // In pieces, so that the file's own writes happen on the way and not only in Commit.
  for (std::size_t at = 0; s.ok() && at < bytes.size(); at += 50000)
    s = replacement->Append(std::string_view(bytes).substr(at, 50000));
  if (s.ok()) s = replacement->Commit();
  return s;
}

// The tests work through the real default Env on a fresh directory, so modes, links and limits are
// those of the system itself. Most end by listing the directory, because a temporary file left
// behind is as much a failure as a damaged old file.
class ReplacementTest : public ::testing::Test {
 protected:
  std::string P(const std::string& relative) const { return dir_ / relative; }
  Env& env_ = *Env::Default();
  TempDir dir_;
};

TEST_F(ReplacementTest, CommitPutsTheNewFileInPlaceWithTheOldPermissionBits) {
  // Of an existing file's mode only the 0777 part carries over, so 04755 becomes 0755: new content
  // must not inherit the right to run as the owner. A name with no file before gets the default
  // mode.
  struct Row {
    const char* name;
    std::uint32_t oldMode;  // 0: no file there before
    std::uint32_t newMode;
  } rows[] = {
      {"private.txt", 0600, 0600},
      {"shared.txt", 0640, 0640},
      {"script.sh", 0755, 0755},
      {"setuid", 04755, 0755},  // never set-id bits
      {"readonly.txt", 0444, 0444},
      {"new.txt", 0, Env::Default()->DefaultFileMode()},
  };
  for (const Row& r : rows) {
    if (r.oldMode != 0) {
      WriteFile(P(r.name), "old");
      // The mode is set after writing, since 0444 would refuse the write. Replacing the read-only
      // file still works, because a rename needs write permission on the folder and not on the
      // file.
      ASSERT_EQ(::chmod(P(r.name).c_str(), r.oldMode), 0);
    }
    ASSERT_TRUE(Replace(env_, P(r.name), "new content").ok()) << r.name;
    EXPECT_EQ(ReadFile(P(r.name)), "new content") << r.name;
    EXPECT_EQ(ModeOf(P(r.name)), r.newMode) << r.name;
  }
  std::vector<std::string> expected;
  for (const Row& r : rows) expected.push_back(r.name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(dir_.path()), expected) << "no temporary file is left";
}

TEST_F(ReplacementTest, WithoutCommitTheOldFileStaysAndTheTemporaryFileGoes) {
  WriteFile(P("ftp.txt"), "old");
  // Declared outside the block so that the path is still known once the replacement has been
  // destroyed.
  std::string temp;
  {
    std::unique_ptr<Replacement> replacement;
    ASSERT_TRUE(env_.NewReplacement(P("ftp.txt"), &replacement).ok());
    temp = replacement->temporaryPath();
    EXPECT_EQ(replacement->path(), P("ftp.txt"));
    // The temporary file stands in the same folder as the final one. That keeps both on one file
    // system, without which the closing rename could not work.
    EXPECT_EQ(std::filesystem::path(temp).parent_path(), dir_.path());
    EXPECT_TRUE(IsLeftoverOf(std::filesystem::path(temp).filename(), "ftp.txt")) << temp;
    ASSERT_TRUE(replacement->Append("new").ok());
    // Appended bytes may still wait in a buffer; Flush is what lets another reader see them at
    // temporaryPath() before Commit.
    ASSERT_TRUE(replacement->Flush().ok());
    EXPECT_EQ(ReadFile(temp), "new") << "readable before Commit";
    EXPECT_EQ(ReadFile(P("ftp.txt")), "old");
  }
  EXPECT_FALSE(std::filesystem::exists(temp));
  EXPECT_EQ(ReadFile(P("ftp.txt")), "old");
  EXPECT_EQ(Names(dir_.path()), std::vector<std::string>{"ftp.txt"});
}

TEST_F(ReplacementTest, AfterCommitNothingMoreIsTaken) {
  std::unique_ptr<Replacement> replacement;
  ASSERT_TRUE(env_.NewReplacement(P("f"), &replacement).ok());
  ASSERT_TRUE(replacement->Append("one").ok());
  ASSERT_TRUE(replacement->Commit().ok());
  // Commit ends the object's work: further data could only reach a file already in place, so both
  // Append and a second Commit are refused.
  EXPECT_FALSE(replacement->Append("two").ok());
  EXPECT_FALSE(replacement->Commit().ok());
  replacement.reset();
  EXPECT_EQ(ReadFile(P("f")), "one") << "the committed file stays when the object goes";
}

TEST_F(ReplacementTest, ALinkAtThePathIsReplacedAndWhatItLedToIsUntouched) {
  WriteFile(P("elsewhere/real.txt"), "outside");
  // 0604 is an unusual mode, so it would stand out if the new file took it over from the link's
  // target.
  ASSERT_EQ(::chmod(P("elsewhere/real.txt").c_str(), 0604), 0);
  ASSERT_EQ(::symlink(P("elsewhere/real.txt").c_str(), P("checkfile.txt").c_str()), 0);
  ASSERT_EQ(::symlink(P("elsewhere/absent.txt").c_str(), P("broken.txt").c_str()), 0);
  ASSERT_TRUE(Replace(env_, P("checkfile.txt"), "marker").ok());
  // Here the link leads to nothing. Writing through it would create elsewhere/absent.txt, which is
  // checked at the end.
  ASSERT_TRUE(Replace(env_, P("broken.txt"), "b").ok());
  EXPECT_FALSE(std::filesystem::is_symlink(P("checkfile.txt")));
  EXPECT_EQ(ReadFile(P("checkfile.txt")), "marker");
  EXPECT_EQ(ModeOf(P("checkfile.txt")), env_.DefaultFileMode()) << "a link's target lends no mode";
  EXPECT_EQ(ReadFile(P("elsewhere/real.txt")), "outside");
  EXPECT_EQ(ModeOf(P("elsewhere/real.txt")), 0604u);
  EXPECT_FALSE(std::filesystem::exists(P("elsewhere/absent.txt")));
}

TEST_F(ReplacementTest, AFolderAtThePathFailsTheCommitAndLeavesNothing) {
  WriteFile(P("ftp.txt/inside"), "i");
  // Opening and appending work, as the second half of the test shows; only Commit fails, because a
  // file cannot be renamed over a folder. The reason has to name the path the caller asked for.
  Status s = Replace(env_, P("ftp.txt"), "new");
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.reason().find(P("ftp.txt")), std::string::npos) << s.reason();
  EXPECT_EQ(Names(dir_.path()), std::vector<std::string>{"ftp.txt"});
  EXPECT_EQ(ReadFile(P("ftp.txt/inside")), "i");

  std::unique_ptr<Replacement> kept;
  ASSERT_TRUE(env_.NewReplacement(P("ftp.txt"), &kept).ok());
  // kept is still alive when the directory is listed, so the destructor cannot be what removed the
  // temporary file.
  EXPECT_FALSE(kept->Commit().ok());
  EXPECT_EQ(Names(dir_.path()), std::vector<std::string>{"ftp.txt"}) << "a failed Commit removes its file at once";
  EXPECT_FALSE(Replace(env_, P("missing/f"), "x").ok()) << "the folder must exist";
}

// Every call of a replacement failing in turn, once and from then on: the old file is whole
// after each, and no temporary file stays.
TEST_F(ReplacementTest, AnyFailingCallLeavesTheOldFileWhole) {
  const std::string old = "host\r\nuser\r\n";
  // Replace sends this as four Appends (three of 50000 bytes and one of 30000), so a clean run
  // makes six counted calls with the opening and Commit.
  const std::string fresh(180000, 'n');  // more than one buffer, so the file's writes happen
  for (FaultMode mode : {FaultMode::kOnce, FaultMode::kSticky}) {
    // Stands outside the lambdas because run sets it and check reads it after each round.
    Status result;
    const int calls = testing::RunFaultSweep({
        .setup = [&] { WriteFile(P("ftp.txt"), old); },
        .run = [&](FaultEnv& env) { result = Replace(env, P("ftp.txt"), fresh); },
        .check =
            [&](const testing::EnvCall& failed, FaultEnv&) {
              SCOPED_TRACE(Describe(failed));
              EXPECT_FALSE(result.ok());
              EXPECT_NE(result.reason().find("No space left on device"), std::string::npos) << result.reason();
              EXPECT_EQ(ReadFile(P("ftp.txt")), old);
              EXPECT_EQ(Names(dir_.path()), std::vector<std::string>{"ftp.txt"});
            },
        .mode = mode,
    });
    // A lower bound on the calls of the clean run. Without it a sweep that counted nothing would
    // fail nothing and still pass.
    EXPECT_GE(calls, 5) << "NewReplacement, the Appends, Commit";
  }
  ASSERT_TRUE(Replace(env_, P("ftp.txt"), fresh).ok());
  EXPECT_EQ(ReadFile(P("ftp.txt")), fresh);
}

// A real write failure: the process may write no file larger than the old one.
TEST_F(ReplacementTest, AWriteTheSystemRefusesLeavesTheOldFileWhole) {
  WriteFile(P("backuplist.txt"), std::string(1000, 'o'));
  rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going over the file size limit raises SIGXFSZ, which by default ends the process. Ignored, it
  // lets the write return the error "File too large" instead.
  auto* oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit goes down. The hard limit stays, so the old value can be put back without
  // special rights.
  small.rlim_cur = 100000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // 300000 bytes cross the limit of 100000 on the way. No ASSERT may stand between the lowered
  // limit and its restoring: an early return would leave it in force for the tests that follow.
  const Status s = Replace(env_, P("backuplist.txt"), std::string(300000, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.reason().find("File too large"), std::string::npos) << s.reason();
  EXPECT_EQ(ReadFile(P("backuplist.txt")), std::string(1000, 'o'));
  EXPECT_EQ(Names(dir_.path()), std::vector<std::string>{"backuplist.txt"});
}

// A file of many megabytes goes to the disk while it is written, in steps; the steps change
// nothing of what arrives, of a failure, or of the old file before Commit.
TEST_F(ReplacementTest, ALargeFileWrittenInStepsArrivesWholeOrLeavesTheOldOne) {
  // Three times 8 MiB and 12345 bytes more, 25178169 in all, so the end does not fall on a round
  // boundary.
  std::string big(3 * (8 << 20) + 12345, '\0');
  // The bytes vary along the file, so a stretch left as zeros by a skipped write would show in the
  // comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = char((i * 2654435761u) >> 13);
  struct Row {
    const char* what;
    // 17 MiB and 100 bytes is past two steps of 8 MiB but well short of the whole file, so the
    // refusal comes when much has already reached the disk.
    rlim_t sizeLimit;  // 0: none
  } rows[] = {{"complete", 0}, {"refused after two steps", (17u << 20) + 100}};
  for (const Row& row : rows) {
    WriteFile(P("alll.lzh"), "old archive");
    rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto* oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    if (row.sizeLimit) {
      rlimit small = saved;
      small.rlim_cur = row.sizeLimit;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    std::unique_ptr<Replacement> replacement;
    Status s = env_.NewReplacement(P("alll.lzh"), &replacement);
    // Pieces of 512 KiB make 49 Appends, the last one with the 12345 bytes left over.
    for (std::size_t at = 0; s.ok() && at < big.size(); at += 512 * 1024)
      s = replacement->Append(std::string_view(big).substr(at, 512 * 1024));
    // Kept apart because s is about to be reused for Commit.
    const bool appended = s.ok();
    if (s.ok()) s = replacement->Commit();
    // Destroyed before the directory is listed, so that a failed run has removed its temporary
    // file by then.
    replacement.reset();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, oldHandler);
    if (row.sizeLimit) {
      // The refusal may show in an Append or only in Commit, depending on when the bytes are
      // written out; either counts.
      EXPECT_FALSE(appended && s.ok()) << row.what;
      EXPECT_EQ(ReadFile(P("alll.lzh")), "old archive") << row.what;
    } else {
      EXPECT_TRUE(s.ok()) << row.what << ": " << s.reason();
      // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 25 million
      // bytes.
      EXPECT_TRUE(ReadFile(P("alll.lzh")) == big) << row.what;
    }
    EXPECT_EQ(Names(dir_.path()), std::vector<std::string>{"alll.lzh"}) << row.what;
  }
}

TEST_F(ReplacementTest, OnlyOurOldLeftoversBesideTheFileAreRemoved) {
  WriteFile(P("alll.lzh"), "archive");
  // A file goes only if it passes every test: the leading dot, this very file's name, six
  // characters after the infix, and an age beyond the limit. Each row that stays breaks one of
  // these rules or more.
  struct Row {
    const char* name;
    bool old;
    bool removed;
  } rows[] = {
      {".alll.lzh.tessaly-Ab12Cd.part", true, true},
      {".alll.lzh.tessaly-Zz99zz.part", false, false},  // a run that may still be writing it
      {".other.lzh.tessaly-Ab12Cd.part", true, false},  // beside another file
      {".alll.lzh.tessaly-Ab12C.part", true, false},    // not our pattern
      {"alll.lzh.tessaly-Ab12Cd.part", true, false},
      {"alll.lzh.part", true, false},
  };
  for (const Row& r : rows) {
    WriteFile(P(r.name), "x");
    if (r.old) testing::SetModifiedTime(P(r.name), 1000);
  }
  // The folder and the link below have matching names, with six letters each in the varying part,
  // and are given an old time. Only their kind keeps them from being removed.
  std::filesystem::create_directory(P(".alll.lzh.tessaly-Folder.part"));
  testing::SetModifiedTime(P(".alll.lzh.tessaly-Folder.part"), 1000);
  ASSERT_EQ(::symlink("alll.lzh", P(".alll.lzh.tessaly-Linked.part").c_str()), 0);
  testing::SetModifiedTime(P(".alll.lzh.tessaly-Linked.part"), 1000);

  // The limit is a minute ago: files dated 1000 seconds after the epoch are older, while the one
  // just written is not. The result is the number of files removed.
  EXPECT_EQ(env_.RemoveLeftoversBeside(P("alll.lzh"), env_.NowSeconds() - 60), 1);
  for (const Row& r : rows) EXPECT_EQ(std::filesystem::exists(P(r.name)), !r.removed) << r.name;
  EXPECT_TRUE(std::filesystem::is_directory(P(".alll.lzh.tessaly-Folder.part")));
  EXPECT_TRUE(std::filesystem::is_symlink(P(".alll.lzh.tessaly-Linked.part")));
  EXPECT_EQ(ReadFile(P("alll.lzh")), "archive");
  // A folder that does not exist counts as nothing to remove and is not reported as an error.
  EXPECT_EQ(env_.RemoveLeftoversBeside(P("missing/alll.lzh"), env_.NowSeconds()), 0);
}

}  // namespace
}  // namespace tessaly::platform
