// Work inside an opened folder, as the extraction does it: nothing made through a Folder lands
// outside it, whatever links stand in the folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "fault_env.h"
#include "platform/env.h"
#include "temp_dir.h"

namespace tessaly::platform {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Each test gets a fresh directory holding two neighbours: target, which is opened as root_, and
// outside, which no call may touch. Three links in target lead out of it: to a folder, to a file
// and to a name that does not exist. A call that followed one of them would change something under
// outside, and ExpectOutsideUntouched compares the names, content, mode and time there with the
// values set here.
class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(P("outside/secret.txt"), "secret");
    // Mode and time get exact values so that a chmod or a time change that went through a link
    // shows too, not only a write. The time comes last because writing the file would set it to
    // now.
    ASSERT_EQ(::chmod(P("outside/secret.txt").c_str(), 0600), 0);
    testing::SetModifiedTime(P("outside/secret.txt"), 1234567890);
    WriteFile(P("target/plain.txt"), "plain");
    Link("target/out", P("outside"));
    Link("target/outfile", P("outside/secret.txt"));
    // planted.txt does not exist. A create that followed this link would make it, and the listing
    // of outside would then hold a second name.
    Link("target/dangling", P("outside/planted.txt"));
    // The trailing slash is deliberate: path() is expected to come back without it, so that joined
    // paths hold single slashes.
    ASSERT_TRUE(Env::Default()->OpenFolder(P("target") + "/", &root_).ok());
  }

  std::string P(const std::string& relative) const { return dir_ / relative; }
  // The target is stored as given, while the place of the link is taken relative to the test's
  // directory. A failed ASSERT ends only this helper, and the calling test runs on.
  void Link(const std::string& at, const std::string& target) {
    ASSERT_EQ(::symlink(target.c_str(), P(at).c_str()), 0);
  }
  // The outside folder holds exactly what it held at the start.
  void ExpectOutsideUntouched() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(P("outside"))) names.push_back(e.path().filename());
    // A directory listing comes in no fixed order, which does not matter while exactly one name is
    // expected. With a second file in outside this would need sorting.
    EXPECT_EQ(names, std::vector<std::string>{"secret.txt"});
    EXPECT_EQ(ReadFile(P("outside/secret.txt")), "secret");
    struct stat st;
    ASSERT_EQ(::stat(P("outside/secret.txt").c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and keeps the permission, set-id and sticky
    // bits, so a set-id bit added by mistake would fail the check as well.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
  }

  // Declared before root_ and therefore destroyed after it: the opened folder is closed while its
  // directory still stands.
  TempDir dir_;
  std::unique_ptr<Folder> root_;
};

TEST_F(FolderTest, SubfoldersAreMadeAndOpenedButNeverThroughALink) {
  EXPECT_EQ(root_->path(), P("target"));
  std::unique_ptr<Folder> a, b, again;
  ASSERT_TRUE(root_->MakeSubfolder("a", &a).ok());
  ASSERT_TRUE(a->MakeSubfolder("b", &b).ok());
  EXPECT_EQ(b->path(), P("target/a/b"));
  EXPECT_TRUE(std::filesystem::is_directory(P("target/a/b")));
  EXPECT_TRUE(root_->MakeSubfolder("a", &again).ok()) << "an existing folder is opened";
  EXPECT_TRUE(root_->OpenSubfolder("a", &again).ok());

  // One link leads to an existing folder and the other to nothing, yet both give the same reason.
  // So the refusal rests on the entry being a link, not on what it leads to.
  for (const char* link : {"out", "dangling"}) {
    for (bool make : {true, false}) {
      std::unique_ptr<Folder> through;
      Status s = make ? root_->MakeSubfolder(link, &through) : root_->OpenSubfolder(link, &through);
      EXPECT_FALSE(s.ok()) << link << make;
      EXPECT_NE(s.reason().find("path leads through a symbolic link"), std::string::npos) << s.reason();
      // A failed call must leave the caller's pointer empty, so that nobody goes on working in a
      // folder that was refused.
      EXPECT_EQ(through, nullptr);
    }
  }
  std::unique_ptr<Folder> none;
  EXPECT_FALSE(root_->OpenSubfolder("missing", &none).ok());
  EXPECT_FALSE(std::filesystem::exists(P("target/missing"))) << "opening makes nothing";
  // MakeSubfolder accepts an existing entry only if it is a folder, as with "a" above; a plain
  // file of that name is an error and is not replaced.
  EXPECT_FALSE(root_->MakeSubfolder("plain.txt", &none).ok()) << "a file stands there";
  ExpectOutsideUntouched();
}

TEST_F(FolderTest, EveryCallTakesOneNameWithinTheFolder) {
  // None of these names one entry inside the folder: the empty name, the folder itself, its
  // parent, a path upwards, a path downwards and an absolute path.
  for (const char* name : {"", ".", "..", "../outside", "a/b", "/abs"}) {
    std::unique_ptr<Folder> sub;
    std::unique_ptr<WritableFile> file;
    std::string created;
    FileInfo info;
    // The calls run in the order written, and each has a valid partner argument, so only the bad
    // name can be the cause of a failure. Each must refuse before it acts: had the first Rename
    // moved plain.txt, the later calls would no longer find it.
    std::vector<Status> results = {
        root_->MakeSubfolder(name, &sub),
        root_->OpenSubfolder(name, &sub),
        root_->CreateFile(name, &file),
        root_->CreateTempFile(name, &created, &file),
        root_->Rename("plain.txt", name),
        root_->Rename(name, "x"),
        root_->RenameInto("plain.txt", *root_, name),
        root_->RenameInto(name, *root_, "x"),
        root_->Remove(name),
        root_->MakeLink(name, "plain.txt"),
    };
    // So "." gives ten results to check and each other name thirteen.
    if (std::string(name) != ".") {  // "." is the folder itself for these three
      results.push_back(root_->Examine(name, &info));
      results.push_back(root_->SetMode(name, 0777));
      results.push_back(root_->SetModifiedTime(name, 1));
    }
    for (const Status& s : results) {
      EXPECT_FALSE(s.ok()) << '"' << name << '"';
      // The wording shows that the name check itself refused. A bare failure would not be enough,
      // since "a/b" would also fail in the system because there is no folder a.
      EXPECT_NE(s.reason().find("not a single name"), std::string::npos) << s.reason();
    }
  }
  // plain.txt was the source of two renames for each bad name, so its content at the old place
  // shows that none of them took effect.
  EXPECT_EQ(ReadFile(P("target/plain.txt")), "plain");
  ExpectOutsideUntouched();
}

TEST_F(FolderTest, DotIsTheHeldFolderItselfEvenWhenAnotherTookItsName) {
  std::unique_ptr<Folder> held;
  ASSERT_TRUE(root_->MakeSubfolder("held", &held).ok());
  FileInfo made;
  // The identity is noted before the swap; it is what later tells the two folders called "held"
  // apart.
  ASSERT_TRUE(root_->Examine("held", &made).ok());
  // From here on the path target/held leads to a different folder, while the object in held still
  // refers to the first one. An implementation that went back to the stored path for "." would
  // reach the newcomer.
  std::filesystem::rename(P("target/held"), P("target/moved"));
  std::filesystem::create_directory(P("target/held"));
  // The mode is set explicitly because the one create_directory gives depends on the umask of the
  // process.
  ASSERT_EQ(::chmod(P("target/held").c_str(), 0755), 0);
  testing::SetModifiedTime(P("target/held"), 1000000000);

  FileInfo self;
  ASSERT_TRUE(held->Examine(".", &self).ok());
  EXPECT_EQ(self.kind, EntryKind::kFolder);
  EXPECT_EQ(self.id, made.id);
  // 0710 and 1600000000 differ from the newcomer's 0755 and 1000000000, so the checks below show
  // which of the two folders each call reached.
  ASSERT_TRUE(held->SetMode(".", 0710).ok());
  ASSERT_TRUE(held->SetModifiedTime(".", 1600000000).ok());
  FileInfo moved, newcomer;
  ASSERT_TRUE(root_->Examine("moved", &moved).ok());
  ASSERT_TRUE(root_->Examine("held", &newcomer).ok());
  EXPECT_EQ(moved.mode, 0710u);
  EXPECT_EQ(moved.modifiedTime, 1600000000);
  EXPECT_NE(newcomer.id, made.id);
  EXPECT_EQ(newcomer.mode, 0755u) << "the folder that took the name is untouched";
  EXPECT_EQ(newcomer.modifiedTime, 1000000000);
  ExpectOutsideUntouched();
}

// A temporary name is a dot, the start of the wanted name and a suffix of 20 bytes (".tessaly-" 9,
// six varying characters, ".part" 5). Within 255 bytes that leaves 255 - 1 - 20 = 234 for the
// name; a longer one is cut. The last row grows by three bytes at a time until it reaches 250, so
// it is 252 bytes long and has to be cut too.
TEST_F(FolderTest, TemporaryFilesOfLongNamesFitTheLimitOfOneName) {
  const struct {
    const char* what;
    std::string name;
  } rows[] = {
      {"short", "a.txt"},
      {"234 bytes, just fits", std::string(234, 'n')},
      {"255 bytes", std::string(255, 'n')},
      {"three-byte characters", [] { std::string s; while (s.size() < 250) s += "表"; return s; }()},
  };
  for (const auto& r : rows) {
    std::unique_ptr<WritableFile> file;
    std::string created;
    ASSERT_TRUE(root_->CreateTempFile(r.name, &created, &file).ok()) << r.what;
    EXPECT_LE(created.size(), 255u) << r.what;
    EXPECT_TRUE(created.starts_with("." + r.name.substr(0, 10))) << r.what;
    EXPECT_TRUE(created.ends_with(".part")) << r.what;
    // A leftover is recognised by the full name it was made for. Where the name was cut, the link
    // between the two is lost, and IsLeftoverOf must say no instead of matching on a part of the
    // name.
    EXPECT_EQ(IsLeftoverOf(created, r.name), r.name.size() <= 234) << r.what << ": " << created;
    // The length up to the suffix, including the leading dot, so cut - 1 bytes of the name were
    // kept. For "a.txt" the temporary name has 1 + 5 + 20 = 26 bytes, cut is 6 and all 5 bytes are
    // compared.
    const std::size_t cut = created.size() - std::string(".tessaly-XXXXXX.part").size();
    EXPECT_EQ(r.name.compare(0, cut - 1, created, 1, cut - 1), 0) << r.what << ": the start of the name";
    // This looks at the first byte left out. In UTF-8 a byte of the form 10xxxxxx continues a
    // character, so finding one here would mean the cut split it. When nothing was cut the index
    // equals the size, where std::string gives a zero byte, and the check passes.
    EXPECT_NE(static_cast<unsigned char>(r.name[cut - 1]) & 0xC0, 0x80u) << r.what << ": cut inside a character";
    FileInfo info;
    ASSERT_TRUE(root_->Examine(created, &info).ok()) << r.what;
    EXPECT_EQ(info.kind, EntryKind::kFile) << r.what;
  }
}

TEST_F(FolderTest, FilesAreCreatedNewAndNeverThroughALink) {
  std::unique_ptr<WritableFile> file;
  ASSERT_TRUE(root_->CreateFile("new.txt", &file).ok());
  EXPECT_EQ(file->path(), P("target/new.txt"));
  ASSERT_TRUE(file->Append("made").ok());
  ASSERT_TRUE(file->Close().ok());
  EXPECT_EQ(ReadFile(P("target/new.txt")), "made");
  FileInfo info;
  ASSERT_TRUE(root_->Examine("new.txt", &info).ok());
  EXPECT_EQ(info.kind, EntryKind::kFile);
  // A new file begins readable and writable by its owner alone; wider permissions need a later
  // SetMode.
  EXPECT_EQ(info.mode, 0600u);
  EXPECT_EQ(info.size, 4u);

  // The dangling link is the telling case: a create that merely checked whether the target exists
  // would follow it and make outside/planted.txt.
  for (const char* taken : {"new.txt", "plain.txt", "outfile", "dangling", "out"})
    EXPECT_FALSE(root_->CreateFile(taken, &file).ok()) << taken;

  std::string first, second;
  ASSERT_TRUE(root_->CreateTempFile("plain.txt", &first, &file).ok());
  // Reusing file drops the object of the first temporary file, but the entry on disk stays, as the
  // look at first below shows. Cleaning up a file from CreateTempFile is left to the caller.
  ASSERT_TRUE(root_->CreateTempFile("plain.txt", &second, &file).ok());
  EXPECT_NE(first, second);
  EXPECT_TRUE(IsLeftoverOf(first, "plain.txt")) << first;
  EXPECT_EQ(file->path(), P("target/" + second));
  ASSERT_TRUE(root_->Examine(first, &info).ok());
  // Examine also succeeds for a missing name, so it is the mode that proves the first file is
  // still there.
  EXPECT_EQ(info.mode, 0600u);
  ExpectOutsideUntouched();
}

TEST_F(FolderTest, RenameAndRemoveActOnLinksThemselves) {
  std::unique_ptr<WritableFile> file;
  std::string temp;
  ASSERT_TRUE(root_->CreateTempFile("outfile", &temp, &file).ok());
  ASSERT_TRUE(file->Append("member").ok());
  ASSERT_TRUE(file->Close().ok());
  // This is how a member takes its place: written in full under a temporary name, then renamed
  // over whatever has the final name. A rename replaces the link itself, so secret.txt behind it
  // keeps its content.
  ASSERT_TRUE(root_->Rename(temp, "outfile").ok());
  EXPECT_FALSE(std::filesystem::is_symlink(P("target/outfile"))) << "the link was replaced";
  EXPECT_EQ(ReadFile(P("target/outfile")), "member");

  ASSERT_TRUE(root_->Remove("dangling").ok());
  EXPECT_FALSE(std::filesystem::is_symlink(P("target/dangling")));
  ASSERT_TRUE(root_->Remove("out").ok()) << "a link to a folder is removed as a link";
  EXPECT_TRUE(std::filesystem::is_directory(P("outside")));

  std::unique_ptr<Folder> sub;
  ASSERT_TRUE(root_->MakeSubfolder("sub", &sub).ok());
  EXPECT_FALSE(root_->Remove("sub").ok()) << "not a folder";
  EXPECT_FALSE(root_->Rename("plain.txt", "sub").ok()) << "not onto a folder";
  EXPECT_FALSE(root_->Remove("missing").ok());

  // Only the new link's own name must be a single name. The target may hold slashes and lead
  // outside, because making a link does not follow it.
  ASSERT_TRUE(root_->MakeLink("up", "../outside/secret.txt").ok());
  EXPECT_EQ(std::filesystem::read_symlink(P("target/up")), "../outside/secret.txt") << "stored as given";
  EXPECT_FALSE(root_->MakeLink("up", "x").ok()) << "the name exists";
  FileInfo info;
  ASSERT_TRUE(root_->Examine("up", &info).ok());
  EXPECT_EQ(info.kind, EntryKind::kLink);
  // A missing entry is an answer and not a failure: the status is ok and the kind tells. Callers
  // have to look at both.
  ASSERT_TRUE(root_->Examine("missing", &info).ok());
  EXPECT_EQ(info.kind, EntryKind::kMissing);
  ExpectOutsideUntouched();
}

TEST_F(FolderTest, RenamesIntoAnotherFolderReplaceLinksThereAndStayOnOneFileSystem) {
  std::unique_ptr<Folder> sub, shm;
  ASSERT_TRUE(root_->MakeSubfolder("sub", &sub).ok());
  ::symlink(P("outside/secret.txt").c_str(), P("target/sub/member").c_str());
  std::unique_ptr<WritableFile> file;
  std::string temp;
  ASSERT_TRUE(root_->CreateTempFile("member", &temp, &file).ok());
  ASSERT_TRUE(file->Append("member").ok());
  ASSERT_TRUE(file->Close().ok());
  ASSERT_TRUE(root_->RenameInto(temp, *sub, "member").ok());
  EXPECT_FALSE(std::filesystem::exists(P("target/" + temp)));
  EXPECT_FALSE(std::filesystem::is_symlink(P("target/sub/member"))) << "the link was replaced";
  EXPECT_EQ(ReadFile(P("target/sub/member")), "member");
  // The source and the destination may be the same Folder object.
  ASSERT_TRUE(sub->RenameInto("member", *sub, "again").ok()) << "within one folder too";
  EXPECT_EQ(ReadFile(P("target/sub/again")), "member");

  std::unique_ptr<Folder> inner;
  ASSERT_TRUE(sub->MakeSubfolder("inner", &inner).ok());
  EXPECT_FALSE(sub->RenameInto("again", *sub, "inner").ok()) << "not onto a folder";
  EXPECT_FALSE(sub->RenameInto("missing", *root_, "x").ok());
  // Nothing moves to another file system (/dev/shm, where it is one of its own).
  struct stat here, there;
  // The name of the test's own directory is borrowed, so that tests running at the same time do
  // not meet in the shared /dev/shm.
  const std::string shmFolder = "/dev/shm/" + std::filesystem::path(dir_.path()).filename().string();
  // The device numbers must differ, or the rename would simply work. create_directory returns
  // false if the folder already exists, so the test never takes over, and later deletes, one it
  // did not make.
  if (::stat("/dev/shm", &there) == 0 && ::stat(dir_.path().c_str(), &here) == 0 && here.st_dev != there.st_dev &&
      std::filesystem::create_directory(shmFolder)) {
    ASSERT_TRUE(Env::Default()->OpenFolder(shmFolder, &shm).ok());
    // The system cannot rename across file systems, and RenameInto passes that error on without
    // falling back to copying. The source therefore stays where it was.
    Status across = sub->RenameInto("again", *shm, "moved");
    EXPECT_FALSE(across.ok());
    EXPECT_NE(across.reason().find("Invalid cross-device link"), std::string::npos) << across.reason();
    EXPECT_EQ(ReadFile(P("target/sub/again")), "member");
    // The folder is let go before its directory is deleted.
    shm.reset();
    std::filesystem::remove_all(shmFolder);
  } else {
    // Without a second file system the test fails, so this case cannot drop out unnoticed.
    ADD_FAILURE() << "no second file system at /dev/shm to try the rename across";
  }
  ExpectOutsideUntouched();
}

TEST_F(FolderTest, ModesAndTimesAreSetOnFilesAndFoldersNeverOnALink) {
  std::unique_ptr<Folder> sub;
  ASSERT_TRUE(root_->MakeSubfolder("sub", &sub).ok());
  ASSERT_TRUE(root_->SetMode("plain.txt", 0640).ok());
  ASSERT_TRUE(root_->SetModifiedTime("plain.txt", 1600000000).ok());
  ASSERT_TRUE(root_->SetMode("sub", 0750).ok());
  ASSERT_TRUE(root_->SetModifiedTime("sub", 1500000000).ok());
  FileInfo info;
  ASSERT_TRUE(root_->Examine("plain.txt", &info).ok());
  EXPECT_EQ(info.mode, 0640u);
  EXPECT_EQ(info.modifiedTime, 1600000000);
  ASSERT_TRUE(root_->Examine("sub", &info).ok());
  EXPECT_EQ(info.kind, EntryKind::kFolder);
  EXPECT_EQ(info.mode, 0750u);
  EXPECT_EQ(info.modifiedTime, 1500000000);

  // The links lead to a file, a folder and nothing. Had the calls followed outfile, secret.txt
  // would now have mode 0777 and time 1, which the last check would catch.
  for (const char* link : {"outfile", "out", "dangling"}) {
    Status mode = root_->SetMode(link, 0777);
    Status time = root_->SetModifiedTime(link, 1);
    EXPECT_FALSE(mode.ok()) << link;
    EXPECT_FALSE(time.ok()) << link;
    EXPECT_NE(mode.reason().find("symbolic link"), std::string::npos) << mode.reason();
  }
  ExpectOutsideUntouched();
}

// A pending file takes its name only when finished, with its mode and time, replacing a file or
// a link (never writing through it) and never a folder; a discarded one leaves nothing. Both
// ways: the POSIX folder's file without a name, and the default's part file (through a wrapper's
// folder, which keeps the default).
TEST_F(FolderTest, PendingFilesTakeTheirNameOnlyWhenWholeAndNeverThroughALink) {
  testing::FaultEnv wrapper;
  std::unique_ptr<Folder> wrapped;
  ASSERT_TRUE(wrapper.OpenFolder(P("target") + "/", &wrapped).ok());
  std::unique_ptr<Folder> sub;
  ASSERT_TRUE(root_->MakeSubfolder("sub", &sub).ok());
  // Searches for the infix anywhere in a name, so it finds part files of every member and not just
  // those of one name.
  auto partFiles = [&] {
    std::vector<std::string> parts;
    for (const auto& e : std::filesystem::directory_iterator(P("target")))
      if (e.path().filename().string().find(kLeftoverInfix) != std::string::npos) parts.push_back(e.path());
    return parts;
  };
  // Both ways must behave alike, so the same steps run through each folder object on the same
  // directory; way only labels the failures.
  for (Folder* folder : {root_.get(), wrapped.get()}) {
    const char* way = folder == root_.get() ? "without a name" : "through a part file";
    // A file, a link to a file outside and a dangling link stand at three of the names.
    for (const char* name : {"plain.txt", "outfile", "dangling"}) std::filesystem::remove(P("target/") + name);
    WriteFile(P("target/plain.txt"), "plain");
    Link("target/outfile", P("outside/secret.txt"));
    Link("target/dangling", P("outside/planted.txt"));
    for (const char* name : {"new.txt", "plain.txt", "outfile", "dangling"}) {
      std::unique_ptr<PendingFile> file;
      ASSERT_TRUE(folder->StartFile(name, *folder, &file).ok()) << way << ": " << name;
      ASSERT_TRUE(file->Append(std::string("data of ") + name).ok()) << way << ": " << name;
      // Until Finish the name shows its earlier state: nothing, "plain", the secret behind the
      // link, or a link to nothing.
      EXPECT_NE(ReadFile(P("target/") + name), std::string("data of ") + name) << way << ": there before Finish";
      ASSERT_TRUE(file->Finish(0640, 1600000000).ok()) << way << ": " << name;
      EXPECT_FALSE(file->Append("more").ok()) << way;
      EXPECT_FALSE(std::filesystem::is_symlink(P("target/") + name)) << way << ": " << name;
      EXPECT_EQ(ReadFile(P("target/") + name), std::string("data of ") + name) << way;
      FileInfo info;
      ASSERT_TRUE(folder->Examine(name, &info).ok());
      EXPECT_EQ(info.mode, 0640u) << way << ": " << name;
      EXPECT_EQ(info.modifiedTime, 1600000000) << way << ": " << name;
      // Clears the name through root_ in both rounds, so the second way starts from the same state
      // as the first.
      ASSERT_TRUE(root_->Remove(name).ok());
    }
    std::unique_ptr<PendingFile> file;
    // Starting under the name of a folder is allowed, since the name is not touched yet. The
    // refusal comes from Finish, the moment the name would be taken.
    ASSERT_TRUE(folder->StartFile("sub", *folder, &file).ok()) << way;
    ASSERT_TRUE(file->Append("data").ok());
    EXPECT_FALSE(file->Finish(0640, 1).ok()) << way << ": a folder was replaced";
    EXPECT_TRUE(std::filesystem::is_directory(P("target/sub"))) << way;
    // The data must vanish both after an explicit Discard and when the object is merely destroyed,
    // as happens to a caller that returns early on an error.
    for (bool discard : {true, false}) {
      ASSERT_TRUE(folder->StartFile("never.txt", *folder, &file).ok()) << way;
      ASSERT_TRUE(file->Append("data").ok());
      if (discard) {
        EXPECT_TRUE(file->Discard().ok()) << way;
      }
      file.reset();
      EXPECT_FALSE(std::filesystem::exists(P("target/never.txt"))) << way << (discard ? ", discarded" : ", dropped");
    }
    // Checked after the failed Finish, the discarded file and the dropped one, so it covers the
    // cleaning up of all three.
    EXPECT_EQ(partFiles(), std::vector<std::string>{}) << way;
    // Everything made ended in its own name in this folder, never through the links.
    EXPECT_TRUE(std::filesystem::is_directory(P("target/sub"))) << way;
  }
  EXPECT_FALSE(std::filesystem::exists(P("outside/planted.txt")));
  ExpectOutsideUntouched();
}

}  // namespace
}  // namespace tessaly::platform
