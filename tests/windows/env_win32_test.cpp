// The Windows Env: what differs from the POSIX one. Hidden and system files by their attributes,
// reparse points neither followed nor collected, short names, temporary files, replacements that
// keep the old file whole, Folders that refuse a reparse point, and names outside ASCII.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/env.h"
#include "platform/path.h"
#include "win_fixture.h"

namespace tessaly::platform {
namespace {

using wintest::Attributes;
using wintest::MakeFolder;
using wintest::ReadFile;
using wintest::SetAttributes;
using wintest::TempFolder;
using wintest::W;
using wintest::WriteFile;

Env& env() { return *Env::Default(); }

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Writes `bytes` to `path` through the Env's replacement.
bool Replace(const std::string& path, const std::string& bytes) {
  // The chain stops at the first step that fails. Without a Commit, `r` is dropped at the return
  // and the path is left as it was.
  std::unique_ptr<Replacement> r;
  return env().NewReplacement(path, &r).ok() && r->Append(bytes).ok() && r->Commit().ok();
}

// Keeps the order of the files, so two listings can be compared by name in their order.
std::vector<std::string> NamesOf(const std::vector<FileEntry>& files) {
  std::vector<std::string> names;
  for (const FileEntry& f : files) names.push_back(f.name);
  return names;
}

TEST(Win32Env, PathConventions) {
  EXPECT_EQ(kSep, '\\');
  EXPECT_EQ(kRootFolder, "C:\\");
  const std::string app = env().ApplicationFolder();
  // The application folder comes without a separator at its end and the temporary folder with one,
  // so code that joins a name has to add "\\" to the first and must not to the second.
  EXPECT_NE(app.back(), '\\') << app;
  // The separator at the end asks for a folder: a file of that name would not count.
  EXPECT_TRUE(env().AnythingExists(app + "\\")) << app;
  const std::string temp = env().TempFolder();
  EXPECT_EQ(temp.back(), '\\') << temp;
  EXPECT_TRUE(env().AnythingExists(temp)) << temp;
  const std::string home = env().HomeFolder();
  EXPECT_FALSE(home.empty());
  EXPECT_NE(home.back(), '\\') << home;
}

// What the one-pass lister handed over: subfolders, and files with their times.
struct OnePass : FolderVisitor {
  // The names arrive as views, so they are copied here to outlive the call that brought them.
  void Subfolder(std::string_view name) override { folders.emplace_back(name); }
  void File(std::string_view name, std::int64_t time) override { files.push_back({std::string(name), time}); }
  // Keeps the name only; the reason in the second argument is dropped, since the tests just check
  // that no entry ended up here.
  void Unexamined(std::string_view name, std::string_view) override { unexamined.emplace_back(name); }
  void FilesFailed(std::string_view reason) override { filesFailed = reason; }
  std::vector<std::string> folders;
  std::vector<FileEntry> files;
  std::vector<std::string> unexamined;
  std::string filesFailed;
};

// Which entries the lookups and the listers see, by the entry's attributes alone.
TEST(Win32Env, HiddenAndSystemByAttributesNotByName) {
  TempFolder dir;
  struct Row {
    const char* name;
    bool folder;
    DWORD attributes;  // 0: as made
    bool normalFile;   // FindNormalFile finds it; ListFiles lists it
    bool subfolder;    // ListSubfolders lists it
  };
  const Row rows[] = {
      {"plain.txt", false, 0, true, false},
      {"hidden.txt", false, FILE_ATTRIBUTE_HIDDEN, false, false},
      {"system.txt", false, FILE_ATTRIBUTE_SYSTEM, false, false},
      {"readonly.txt", false, FILE_ATTRIBUTE_READONLY, true, false},
      {"archive.txt", false, FILE_ATTRIBUTE_ARCHIVE, true, false},
      {".dotname.txt", false, 0, true, false},  // a leading dot hides nothing on Windows
      {"Folder", true, 0, false, true},
      {".dotfolder", true, 0, false, true},
      {"HiddenFolder", true, FILE_ATTRIBUTE_HIDDEN, false, false},
      {"SystemFolder", true, FILE_ATTRIBUTE_SYSTEM, false, false},
  };
  for (const Row& row : rows) {
    const std::string path = dir / row.name;
    // Attributes are set only after the entry is written, because a read-only file could not be
    // opened for writing any more.
    row.folder ? MakeFolder(path) : WriteFile(path, "x");
    if (row.attributes) SetAttributes(path, row.attributes | (row.folder ? FILE_ATTRIBUTE_DIRECTORY : 0));
  }
  // Checked first, so a wine prefix that marks dot-files as hidden is reported as such and does
  // not show up as wrong listings below.
  ASSERT_FALSE(Attributes(dir / ".dotname.txt") & FILE_ATTRIBUTE_HIDDEN)
      << "the wine prefix hides dot-files: set HKCU\\Software\\Wine ShowDotFiles=Y (scripts/test-windows does)";

  std::vector<std::string> subfolders;
  std::vector<FileEntry> files;
  std::vector<UnexaminedEntry> unexamined;
  ASSERT_TRUE(env().ListSubfolders(dir.path(), &subfolders).ok());
  // One lister gets the folder with a separator at its end and the other without, since both forms
  // must be accepted.
  ASSERT_TRUE(env().ListFiles(dir.path() + "\\", &files, &unexamined).ok());
  EXPECT_TRUE(unexamined.empty());
  for (const Row& row : rows) {
    const std::string path = dir / row.name;
    EXPECT_EQ(env().FindNormalFile(path).has_value(), row.normalFile) << row.name;
    // Hidden and system entries are passed over by the lookups and listers of normal files, yet
    // they still exist for this question.
    EXPECT_TRUE(env().AnythingExists(path)) << row.name;
    // With a separator at the end only a folder answers yes, so a file's row expects false here.
    EXPECT_EQ(env().AnythingExists(path + "\\"), row.folder) << row.name;
    EXPECT_EQ(Contains(NamesOf(files), row.name), row.normalFile) << row.name;
    EXPECT_EQ(Contains(subfolders, row.name), row.subfolder) << row.name;
  }
  // The one pass gives what the two listers give, in their order.
  OnePass pass;
  ASSERT_TRUE(env().ListFolder(dir.path(), &pass).ok());
  EXPECT_EQ(pass.folders, subfolders);
  EXPECT_EQ(NamesOf(pass.files), NamesOf(files));
  // Bounded by both sizes, because the comparison above does not end the test when the lists
  // differ in length.
  for (std::size_t i = 0; i < files.size() && i < pass.files.size(); ++i)
    EXPECT_EQ(pass.files[i].modifiedTime, files[i].modifiedTime) << files[i].name;
  EXPECT_TRUE(pass.unexamined.empty());
  EXPECT_EQ(pass.filesFailed, "");
  // The archiver's lister sees everything, hidden or not.
  std::vector<FolderEntry> entries;
  ASSERT_TRUE(env().ListEntries(dir.path(), &entries).ok());
  // One entry per row: the hidden and system ones are included, and "." and ".." are not.
  EXPECT_EQ(entries.size(), std::size(rows));
}

TEST(Win32Env, NormalFileLookupGivesTheNameAsTheFolderHoldsIt) {
  TempFolder dir;
  WriteFile(dir / "Backup List.TXT", "x");
  // The lookup ignores case, but the answer carries the spelling on the disk and not the one asked
  // for.
  EXPECT_EQ(env().FindNormalFile(dir / "backup list.txt"), "Backup List.TXT");
  // A wildcard is not a lookup of one name.
  EXPECT_FALSE(env().FindNormalFile(dir / "*.txt").has_value());
  // As a pattern, "TX?" would match "TXT". It must be refused, or a lookup could answer with some
  // other file.
  EXPECT_FALSE(env().FindNormalFile(dir / "Backup List.TX?").has_value());
  // A path that ends in a separator names a folder, never a normal file.
  EXPECT_FALSE(env().FindNormalFile(dir.path() + "\\").has_value());
  EXPECT_FALSE(env().FindNormalFile(dir / "missing.txt").has_value());
}

TEST(Win32Env, ListersOfAMissingFolderFail) {
  TempFolder dir;
  // Old contents, to show that a lister empties its output even when it fails, so a caller cannot
  // mistake them for results.
  std::vector<std::string> names{"stale"};
  std::vector<FileEntry> files{{"stale", 1}};
  std::vector<UnexaminedEntry> unexamined;
  EXPECT_FALSE(env().ListSubfolders(dir / "missing", &names).ok());
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(env().ListFiles(dir / "missing", &files, &unexamined).ok());
  EXPECT_TRUE(files.empty());
  OnePass pass;
  EXPECT_FALSE(env().ListFolder(dir / "missing", &pass).ok());
  // An empty folder lists nothing and is no failure.
  MakeFolder(dir / "empty");
  EXPECT_TRUE(env().ListFiles(dir / "empty", &files, &unexamined).ok());
  EXPECT_TRUE(files.empty());
}

// A junction inside a target: seen as a link by every call that asks without following, never
// listed, never walked into, refused by a Folder; the Env's own path calls follow it.
class Junction : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeFolder(dir_ / "target");
    WriteFile(dir_ / "target\\inside.txt", "inside");
    std::string why;
    // A skip in SetUp also keeps the test's body from running, so the tests below can rely on the
    // link being there.
    if (!wintest::MakeJunction(dir_ / "link", dir_ / "target", &why)) GTEST_SKIP() << "no junction: " << why;
  }
  TempFolder dir_;
};

TEST_F(Junction, IsALinkThatNoListerCollects) {
  std::vector<std::string> subfolders;
  std::vector<FileEntry> files;
  std::vector<UnexaminedEntry> unexamined;
  ASSERT_TRUE(env().ListSubfolders(dir_.path(), &subfolders).ok());
  // The junction carries the folder attribute like "target" does, yet only "target" is listed.
  EXPECT_EQ(subfolders, std::vector<std::string>{"target"});
  ASSERT_TRUE(env().ListFiles(dir_.path(), &files, &unexamined).ok());
  // "inside.txt" lies one level down, and the link itself is not passed off as a file.
  EXPECT_TRUE(files.empty());
  std::vector<FolderEntry> entries;
  ASSERT_TRUE(env().ListEntries(dir_.path(), &entries).ok());
  for (const FolderEntry& e : entries)
    EXPECT_EQ(e.kind, e.name == "link" ? EntryKind::kLink : EntryKind::kFolder) << e.name;

  FileInfo info;
  // The flag says whether to follow: false describes the link itself, true what it leads to.
  ASSERT_TRUE(env().Examine(dir_ / "link", false, &info).ok());
  EXPECT_EQ(info.kind, EntryKind::kLink);
  ASSERT_TRUE(env().Examine(dir_ / "link", true, &info).ok());
  EXPECT_EQ(info.kind, EntryKind::kFolder);
  EXPECT_TRUE(env().AnythingExists(dir_ / "link"));
  EXPECT_TRUE(env().AnythingExists(dir_ / "link\\"));
  EXPECT_FALSE(env().FindNormalFile(dir_ / "link").has_value());
  // Refused rather than applied to the target's time through the link.
  EXPECT_FALSE(env().SetModifiedTime(dir_ / "link", 1000000000).ok());
}

TEST_F(Junction, FolderRefusesToGoThroughIt) {
  std::unique_ptr<Folder> root, sub;
  ASSERT_TRUE(env().OpenFolder(dir_.path(), &root).ok());
  Status s = root->OpenSubfolder("link", &sub);
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.reason().find("path leads through a symbolic link"), std::string::npos) << s.reason();
  // A link at the name does not count as a folder that is already there, so making it fails with
  // the same reason as opening it.
  s = root->MakeSubfolder("link", &sub);
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.reason().find("path leads through a symbolic link"), std::string::npos) << s.reason();
  std::unique_ptr<WritableFile> file;
  EXPECT_FALSE(root->CreateFile("link", &file).ok());
  EXPECT_FALSE(root->SetModifiedTime("link", 1000000000).ok());
  EXPECT_FALSE(root->SetMode("link", 0444).ok());
  FileInfo info;
  // Looking at the link is allowed, and there is no flag here: a Folder describes the link itself
  // and does not follow it.
  ASSERT_TRUE(root->Examine("link", &info).ok());
  EXPECT_EQ(info.kind, EntryKind::kLink);
  // None of the refused calls above may have reached the file behind the link.
  EXPECT_EQ(ReadFile(dir_ / "target\\inside.txt"), "inside");
  // The caller's own path may lead through it.
  EXPECT_TRUE(env().OpenFolder(dir_ / "link", &sub).ok());
}

TEST_F(Junction, DeletingItLeavesWhatItLeadsTo) {
  // The status is kept and judged later, so that the check of the target's contents runs even
  // where the link cannot be removed.
  const Status s = env().DeleteFile(dir_ / "link");
  EXPECT_EQ(ReadFile(dir_ / "target\\inside.txt"), "inside");
  if (wintest::UnderWine()) GTEST_SKIP() << "wine removes no link to a folder: " << s.reason();
  ASSERT_TRUE(s.ok()) << s.reason();
  // The link itself must be gone, not just emptied.
  EXPECT_FALSE(env().AnythingExists(dir_ / "link"));
  EXPECT_EQ(ReadFile(dir_ / "target\\inside.txt"), "inside");
}

TEST(Win32Env, ShortPathNames) {
  TempFolder dir;
  MakeFolder(dir / "Program Files Folder");
  // Blanks in both the folder and the file name, so each of the two parts has to be shortened for
  // the result to be free of them.
  const std::string longPath = dir / "Program Files Folder\\A Long File Name.lzh";
  WriteFile(longPath, "archive");
  const std::string shortPath = env().ShortPathName(longPath);
  EXPECT_EQ(shortPath.find(' '), std::string::npos) << shortPath;
  // A short name needs no quotes; a leading one would mean that the call had fallen back to
  // quoting the long path.
  EXPECT_NE(shortPath.front(), '"') << shortPath;
  EXPECT_NE(shortPath, longPath);
  // The two spellings differ, so identity is asked of the file system instead of comparing texts.
  EXPECT_TRUE(env().SameFile(shortPath, longPath)) << shortPath;
  EXPECT_EQ(ReadFile(shortPath), "archive") << shortPath;
  // Nothing there: the path itself, quoted when it holds a blank, one field for the archiver.
  EXPECT_EQ(env().ShortPathName(dir / "no such.lzh"), "\"" + (dir / "no such.lzh") + "\"");
  // Stays unquoted as long as the temporary folder's own path holds no blank either.
  EXPECT_EQ(env().ShortPathName(dir / "missing.lzh"), dir / "missing.lzh");
}

TEST(Win32Env, TemporaryFilesStartWithTheirPrefix) {
  const std::string folder = env().TempFolder();
  std::string first, second;
  // Without a file to hand back, the call still creates an empty one, which reserves the name: the
  // second call cannot be given the same.
  ASSERT_TRUE(env().NewTempFile(folder, "0", &first, nullptr).ok());
  std::unique_ptr<WritableFile> file;
  ASSERT_TRUE(env().NewTempFile(folder, "0", &second, &file).ok());
  ASSERT_TRUE(file->Append("list\r\n").ok());
  ASSERT_TRUE(file->Close().ok());
  for (const std::string& path : {first, second}) {
    ASSERT_EQ(path.rfind(folder, 0), 0u) << path;
    // `folder` ends in a separator, so what follows it is the bare name.
    const std::string name = path.substr(folder.size());
    EXPECT_EQ(name.front(), '0') << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp") << name;
    EXPECT_EQ(name.find('\\'), std::string::npos) << name;
  }
  EXPECT_NE(first, second);
  EXPECT_EQ(ReadFile(first), "");
  EXPECT_EQ(ReadFile(second), "list\r\n");
  EXPECT_TRUE(env().DeleteFile(first).ok());
  EXPECT_TRUE(env().DeleteFile(second).ok());
}

// Sorted, so that the tests do not depend on the listing's order. ListEntries also shows hidden
// entries, so a temporary file left behind cannot go unnoticed. The check is an EXPECT because an
// ASSERT cannot be used in a function that returns a value.
std::vector<std::string> EntryNames(const std::string& folder) {
  std::vector<FolderEntry> entries;
  EXPECT_TRUE(env().ListEntries(folder, &entries).ok());
  std::vector<std::string> names;
  for (const FolderEntry& e : entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Win32Env, RemoveTempFilesTakesOnlyOldFilesOfGetTempFileNamesPattern) {
  TempFolder dir;
  std::string old, young, longPrefix;
  ASSERT_TRUE(env().NewTempFile(dir.path(), "0", &old, nullptr).ok());
  ASSERT_TRUE(env().NewTempFile(dir.path(), "0", &young, nullptr).ok());
  // Only the first three characters of the prefix go into the name.
  ASSERT_TRUE(env().NewTempFile(dir.path(), "tessaly", &longPrefix, nullptr).ok());
  // A time long gone, in seconds. The files given it count as old, while `young` keeps the time of
  // its making.
  const std::int64_t past = 1000000000;
  ASSERT_TRUE(env().SetModifiedTime(old, past).ok());
  ASSERT_TRUE(env().SetModifiedTime(longPrefix, past).ok());
  // Old, but not what NewTempFile makes with the prefix "0": each stays.
  const char* decoys[] = {"0zz.tmp", "0ABCDE.tmp", "1AB.tmp", "0AB.txt", "0.tmp", "x0AB.tmp"};
  // Each name misses the pattern of prefix, one to four hexadecimal digits and ".tmp" in one way:
  // "zz" are no such digits, "ABCDE" is one too many, "0.tmp" has none, "1AB" and "x0AB" start
  // wrongly, and "0AB.txt" ends wrongly.
  for (const char* name : decoys) {
    WriteFile(dir / name, "");
    ASSERT_TRUE(env().SetModifiedTime(dir / name, past).ok()) << name;
  }
  // The name fits the pattern and the time is old, but it is a folder, so it must stay.
  MakeFolder(dir / "0AC.tmp");
  ASSERT_TRUE(env().SetModifiedTime(dir / "0AC.tmp", past).ok());

  // The limit lies one second after the old files' time. Only `old` is taken: `longPrefix` is just
  // as old but does not start with "0".
  EXPECT_EQ(env().RemoveTempFiles(dir.path(), "0", past + 1), 1);
  EXPECT_FALSE(env().AnythingExists(old)) << old;
  EXPECT_TRUE(env().AnythingExists(young)) << young;
  for (const char* name : decoys) EXPECT_TRUE(env().AnythingExists(dir / name)) << name;
  EXPECT_TRUE(env().AnythingExists(dir / "0AC.tmp\\"));

  // Must cut the prefix to three characters just as NewTempFile did; looking for the whole
  // "tessaly" would find nothing.
  EXPECT_EQ(env().RemoveTempFiles(dir.path() + "\\", "tessaly", past + 1), 1);
  EXPECT_FALSE(env().AnythingExists(longPrefix)) << longPrefix;
  // A missing folder counts as nothing removed and is not reported as a failure.
  EXPECT_EQ(env().RemoveTempFiles(dir / "missing", "0", past + 1), 0);
}

TEST(Win32Replacement, CommitPutsANormalFileInPlaceAndLeavesNothingBeside) {
  TempFolder dir;
  const std::string path = dir / "ftp.txt";
  WriteFile(path, "old\r\n");
  std::unique_ptr<Replacement> r;
  ASSERT_TRUE(env().NewReplacement(path, &r).ok());
  ASSERT_TRUE(r->Append("new\r\n").ok());
  // Brings the appended bytes into the file, so that the read through its path below finds them
  // before the Commit.
  ASSERT_TRUE(r->Flush().ok());
  // While written, the new content is hidden from the scans but readable for a check.
  EXPECT_TRUE(Attributes(r->temporaryPath()) & FILE_ATTRIBUTE_HIDDEN);
  std::vector<FileEntry> files;
  std::vector<UnexaminedEntry> unexamined;
  ASSERT_TRUE(env().ListFiles(dir.path(), &files, &unexamined).ok());
  // The old file is still the only one listed while the new content lies beside it.
  EXPECT_EQ(NamesOf(files), std::vector<std::string>{"ftp.txt"});
  std::string during;
  ASSERT_TRUE(env().ReadWholeFile(r->temporaryPath(), &during).ok());
  EXPECT_EQ(during, "new\r\n");

  ASSERT_TRUE(r->Commit().ok());
  EXPECT_EQ(ReadFile(path), "new\r\n");
  // Being found as a normal file shows that the hidden attribute did not come along from the
  // temporary file.
  EXPECT_EQ(env().FindNormalFile(path), "ftp.txt");
  EXPECT_EQ(EntryNames(dir.path()), std::vector<std::string>{"ftp.txt"});
  // A replacement can be committed once; a second try fails and does not touch the path again.
  EXPECT_FALSE(r->Commit().ok());
}

TEST(Win32Replacement, AFailedCommitKeepsTheOldFileWhole) {
  TempFolder dir;
  const std::string path = dir / "backuplist.txt";
  WriteFile(path, "C:\\old\\\r\n");
  // Another program holds the file open without letting it be replaced.
  HANDLE holder = CreateFileW(W(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  std::unique_ptr<Replacement> r;
  ASSERT_TRUE(env().NewReplacement(path, &r).ok());
  ASSERT_TRUE(r->Append("C:\\new\\\r\n").ok());
  // Called while the handle is still held. The status is kept so that the handle can be closed
  // before the checks read the file.
  const Status s = r->Commit();
  CloseHandle(holder);
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.reason().find("cannot replace " + path), std::string::npos) << s.reason();
  EXPECT_EQ(ReadFile(path), "C:\\old\\\r\n");
  // `r` is still alive here, so the temporary file was cleaned up by the failed Commit and not by
  // the destructor.
  EXPECT_EQ(EntryNames(dir.path()), std::vector<std::string>{"backuplist.txt"});
}

TEST(Win32Replacement, DroppedWithoutCommitLeavesThePathAlone) {
  TempFolder dir;
  const std::string path = dir / "checkfile.txt";
  {
    // The inner block ends the replacement's life before the folder is looked at.
    std::unique_ptr<Replacement> r;
    ASSERT_TRUE(env().NewReplacement(path, &r).ok());
    ASSERT_TRUE(r->Append("\r\n").ok());
  }
  // Neither the path nor the hidden temporary file may be left.
  EXPECT_TRUE(EntryNames(dir.path()).empty());
}

TEST(Win32Folder, WorkInsideAFolder) {
  TempFolder dir;
  std::unique_ptr<Folder> root, sub;
  ASSERT_TRUE(env().OpenFolder(dir.path(), &root).ok());
  ASSERT_TRUE(root->MakeSubfolder("alll", &sub).ok());
  EXPECT_EQ(sub->path(), dir / "alll");

  // A temporary file renamed onto its real name is a normal file there.
  std::string temp;
  std::unique_ptr<WritableFile> file;
  // `temp` receives a bare name within `sub`, not a path, and can be passed on to Rename as it is.
  ASSERT_TRUE(sub->CreateTempFile("member.txt", &temp, &file).ok());
  EXPECT_TRUE(IsLeftoverOf(temp, "member.txt")) << temp;
  ASSERT_TRUE(file->Append("data").ok());
  // Closed before the rename, since Windows can refuse to move a file that is still open.
  ASSERT_TRUE(file->Close().ok());
  ASSERT_TRUE(sub->Rename(temp, "member.txt").ok());
  EXPECT_EQ(env().FindNormalFile(dir / "alll\\member.txt"), "member.txt");

  // Read-only is the mode without the owner's write bit.
  ASSERT_TRUE(sub->SetMode("member.txt", 0444).ok());
  FileInfo info;
  ASSERT_TRUE(sub->Examine("member.txt", &info).ok());
  EXPECT_EQ(info.mode, 0444u);
  EXPECT_TRUE(Attributes(dir / "alll\\member.txt") & FILE_ATTRIBUTE_READONLY);
  // Gives the write bit back, because Windows does not delete a read-only file and Remove is
  // called on it further down.
  ASSERT_TRUE(sub->SetMode("member.txt", 0644).ok());
  ASSERT_TRUE(sub->Examine("member.txt", &info).ok());
  // 0644 comes back as 0666: only the read-only flag is kept, so the bits for group and others
  // follow the owner's.
  EXPECT_EQ(info.mode, 0666u);

  ASSERT_TRUE(sub->SetModifiedTime("member.txt", 1234567890).ok());
  std::int64_t seconds = 0;
  ASSERT_TRUE(env().GetModifiedTime(dir / "alll\\member.txt", &seconds).ok());
  // The time set through the Folder is read back through the Env by the full path, so both must
  // mean the same file and the same scale.
  EXPECT_EQ(seconds, 1234567890);

  // CreateFile only makes new files; one that exists is refused and not emptied.
  EXPECT_FALSE(sub->CreateFile("member.txt", &file).ok());  // exists
  // Windows reads "/" as a separator and ":" as a stream: neither is a name within the folder.
  for (const char* bad : {"a/b", "member.txt:hidden", "..", ""})
    EXPECT_FALSE(sub->CreateFile(bad, &file).ok()) << bad;
  EXPECT_TRUE(sub->Remove("member.txt").ok());
  EXPECT_FALSE(root->Remove("alll").ok());  // a folder
}

TEST(Win32Folder, RenameIntoAnotherFolderPutsATemporaryFileInPlaceAsANormalFile) {
  TempFolder dir;
  std::unique_ptr<Folder> root, parts, target;
  ASSERT_TRUE(env().OpenFolder(dir.path(), &root).ok());
  ASSERT_TRUE(root->MakeSubfolder("parts", &parts).ok());
  ASSERT_TRUE(root->MakeSubfolder("target", &target).ok());
  std::string temp;
  std::unique_ptr<WritableFile> file;
  ASSERT_TRUE(parts->CreateTempFile("member.txt", &temp, &file).ok());
  ASSERT_TRUE(file->Append("new").ok());
  ASSERT_TRUE(file->Close().ok());
  // An old file stands at the target, so the rename has to replace it and not just move to a free
  // name.
  WriteFile(dir / "target\\member.txt", "old");
  ASSERT_TRUE(parts->RenameInto(temp, *target, "member.txt").ok());
  EXPECT_EQ(ReadFile(dir / "target\\member.txt"), "new");
  EXPECT_EQ(env().FindNormalFile(dir / "target\\member.txt"), "member.txt");
  // The file was moved and not copied: nothing is left in "parts", not even a hidden entry.
  EXPECT_TRUE(EntryNames(dir / "parts").empty());

  // Within one folder, as Rename; a folder at the new name is not replaced.
  ASSERT_TRUE(target->RenameInto("member.txt", *target, "renamed.txt").ok());
  EXPECT_EQ(ReadFile(dir / "target\\renamed.txt"), "new");
  MakeFolder(dir / "target\\sub");
  const Status ontoFolder = target->RenameInto("renamed.txt", *target, "sub");
  EXPECT_FALSE(ontoFolder.ok());
  // The reason names the full path of the target, so the user can see which folder is in the way.
  EXPECT_NE(ontoFolder.reason().find(dir / "target\\sub"), std::string::npos) << ontoFolder.reason();
  for (const char* bad : {"a/b", "x:y", ".."})
    EXPECT_FALSE(target->RenameInto("renamed.txt", *parts, bad).ok()) << bad;
  // After all the refused renames the file is still under its name with its contents.
  EXPECT_EQ(ReadFile(dir / "target\\renamed.txt"), "new");
}

TEST(Win32Env, ReadableFileInfoIsOfTheFileOpened) {
  TempFolder dir;
  const std::string path = dir / "list.txt";
  WriteFile(path, "12345");
  ASSERT_TRUE(env().SetModifiedTime(path, 1234567890).ok());
  std::unique_ptr<ReadableFile> first, again;
  ASSERT_TRUE(env().NewReadableFile(path, &first).ok());
  // A second handle on the same file, to show that the id belongs to the file and not to the
  // handle.
  ASSERT_TRUE(env().NewReadableFile(path, &again).ok());
  const FileInfo info = first->Info();
  EXPECT_EQ(info.kind, EntryKind::kFile);
  EXPECT_EQ(info.size, 5u);
  EXPECT_EQ(info.modifiedTime, 1234567890);
  EXPECT_EQ(info.mode, 0666u);
  EXPECT_EQ(again->Info().id, info.id);
  // A default FileId would equal another default one, so without this check the comparison above
  // could pass with ids that were never filled in.
  EXPECT_NE(info.id, FileId{});
  // Another file put at the path since is another file; the open one keeps its info.
  ASSERT_TRUE(MoveFileExW(W(path).c_str(), W(dir / "moved.txt").c_str(), 0));
  WriteFile(path, "other content");
  std::unique_ptr<ReadableFile> replaced;
  ASSERT_TRUE(env().NewReadableFile(path, &replaced).ok());
  EXPECT_NE(replaced->Info().id, info.id);
  // "other content" has 13 bytes, against the 5 of the file opened first.
  EXPECT_EQ(replaced->Info().size, 13u);
  EXPECT_EQ(first->Info().size, 5u);
  char buf[8];
  std::size_t got = 0;
  // The open handle follows the file to its new name, so it reads the old bytes and not those now
  // at the path.
  ASSERT_TRUE(first->Read(buf, sizeof buf, &got).ok());
  EXPECT_EQ(std::string(buf, got), "12345");
}

TEST(Win32Env, LockIsExclusiveUntilReleased) {
  TempFolder dir;
  const std::string path = dir / "tessaly.lock";
  std::unique_ptr<FileLock> first, second;
  ASSERT_TRUE(env().LockFile(path, &first).ok());
  // Fails at once instead of waiting for the holder, and does so even within one process.
  const Status s = env().LockFile(path, &second);
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.reason().find("in use by another run"), std::string::npos) << s.reason();
  // Destroying the lock object is what releases it; there is no separate call.
  first.reset();
  // The file itself may still be lying there from the first lock, which must not count as being in
  // use.
  EXPECT_TRUE(env().LockFile(path, &second).ok());
}

TEST(Win32Env, AppendableAndScratchFiles) {
  TempFolder dir;
  const std::string path = dir / "log.txt";
  WriteFile(path, "one\r\n");
  std::unique_ptr<WritableFile> file;
  ASSERT_TRUE(env().NewAppendableFile(path, &file).ok());
  ASSERT_TRUE(file->Append("two\r\n").ok());
  ASSERT_TRUE(file->Close().ok());
  EXPECT_EQ(ReadFile(path), "one\r\ntwo\r\n");
  // A folder cannot be appended to, and the reason must say so rather than report a general
  // failure to open.
  const Status refused = env().NewAppendableFile(dir.path(), &file);
  EXPECT_FALSE(refused.ok());
  EXPECT_NE(refused.reason().find("not a regular file"), std::string::npos) << refused.reason();

  // A read in the middle does not move where the next append goes.
  std::unique_ptr<ScratchFile> scratch;
  ASSERT_TRUE(env().NewScratchFile(&scratch).ok());
  ASSERT_TRUE(scratch->Append("abc").ok());
  char buf[8] = {};
  std::size_t got = 0;
  // Two bytes from offset 1 of "abc", which leaves the reading position at the file's end only by
  // chance; the offset 0 below puts that to the test of the whole content.
  ASSERT_TRUE(scratch->ReadAt(1, buf, 2, &got).ok());
  EXPECT_EQ(std::string(buf, got), "bc");
  ASSERT_TRUE(scratch->Append("def").ok());
  // Asks for 8 bytes where 6 exist: this is no failure, and `got` tells how many of them are
  // valid.
  ASSERT_TRUE(scratch->ReadAt(0, buf, sizeof buf, &got).ok());
  EXPECT_EQ(std::string(buf, got), "abcdef");
}

TEST(Win32Env, NamesOutsideAsciiAreHeldAsUtf8) {
  TempFolder dir;
  // 表 is 95 5C in CP932: its second byte is "\"; 한 and the emoji are not in CP932 at all.
  const std::string names[] = {"表示.txt", "設定ファイル.txt", "한국어.txt", "emoji-\xF0\x9F\x98\x80.txt", "Ünïcödé.txt"};
  // Both levels are made in one call, and the files below go into the inner one.
  ASSERT_TRUE(env().MakeSureDirectoryPathExists(dir / "表\\ソ\\x").ok());
  const std::string folder = dir / "表\\ソ";
  // Each file holds its own name as its content, so reading it back shows that the path led to the
  // right file and not to one with a similar name.
  for (const std::string& name : names) ASSERT_TRUE(Replace(folder + "\\" + name, name)) << name;
  std::vector<FileEntry> files;
  std::vector<UnexaminedEntry> unexamined;
  ASSERT_TRUE(env().ListFiles(folder, &files, &unexamined).ok());
  std::vector<std::string> listed = NamesOf(files);
  for (const std::string& name : names) {
    EXPECT_TRUE(Contains(listed, name)) << name;
    // The lookup must give back the same UTF-8 bytes, without a detour through the code page,
    // which could not hold all of these names.
    EXPECT_EQ(env().FindNormalFile(folder + "\\" + name), name);
    std::string bytes;
    ASSERT_TRUE(env().ReadWholeFile(folder + "\\" + name, &bytes).ok()) << name;
    EXPECT_EQ(bytes, name);
  }
  std::vector<std::string> subfolders;
  ASSERT_TRUE(env().ListSubfolders(dir / "表", &subfolders).ok());
  // Exactly one subfolder: had "表" been split at its CP932 second byte, the folders would stand
  // elsewhere.
  EXPECT_EQ(subfolders, std::vector<std::string>{"ソ"});
  // Bytes that are not UTF-8 are no name: refused, never guessed.
  EXPECT_FALSE(env().AnythingExists(dir / "\x95\x5C"));
  std::unique_ptr<Replacement> r;
  EXPECT_FALSE(env().NewReplacement(dir / "\x95\x5C.txt", &r).ok());
}

}  // namespace
}  // namespace tessaly::platform
