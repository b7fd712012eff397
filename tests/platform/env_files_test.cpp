// The POSIX Env on a real temporary folder: the lookups' rules, the listers, opening files for
// reading and writing (never waiting on a FIFO), times, temporary and scratch files, locks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <random>
#include <thread>

#include "access_override.h"
#include "env_wrapper.h"
#include "platform/env.h"
#include "temp_dir.h"

namespace tessaly::platform {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// A folder holding one of everything the rules tell apart.
class EnvFilesTest : public ::testing::Test {
 protected:
  // The links and the FIFO go into folders that must exist by then, so the plain files and folders
  // are made first. Link targets are full paths built with P, because a relative target would be
  // looked up from the link's own folder. Nothing ever creates "nowhere", which keeps data/broken
  // dangling.
  void SetUp() override {
    WriteFile(dir_ / "data/file.txt", "abc");
    WriteFile(dir_ / "data/.hidden", "h");
    WriteFile(dir_ / "elsewhere/target.txt", "outside");
    std::filesystem::create_directories(dir_ / "data/sub");
    std::filesystem::create_directories(dir_ / "data/.git");
    ASSERT_EQ(::mkfifo(P("data/fifo").c_str(), 0600), 0);
    MakeSocket(P("data/socket"));
    Link("data/linkfile", P("elsewhere/target.txt"));
    Link("data/linkfolder", P("elsewhere"));
    Link("data/broken", P("nowhere"));
  }

  // Trailing slashes have to survive here, since the lookup rows tell "data/file.txt/" from
  // "data/file.txt".
  std::string P(const std::string& relative) const { return dir_ / relative; }
  // Only the link's own place is taken below the temporary folder; the target goes into the link
  // as given. A failed ASSERT leaves just this helper, and SetUp goes on with the next line.
  void Link(const std::string& at, const std::string& target) {
    ASSERT_EQ(::symlink(target.c_str(), P(at).c_str()), 0);
  }
  // It is bind that makes the socket's entry in the folder; nothing listens on it.
  void MakeSocket(const std::string& path) {
    socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The comparison is strict so that one zero byte of the zeroed address is left to end the
    // path. With Linux's 108-byte sun_path, 107 characters pass and 108 are refused.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  // If no socket could be made, socket_ is -1 and close merely fails with EBADF.
  void TearDown() override { ::close(socket_); }

  // The process-wide Env, borrowed and not owned, so anything a test changes must lie in dir_,
  // which is new for each test.
  Env& env_ = *Env::Default();
  TempDir dir_;
  int socket_ = -1;
};

// A normal file is a visible regular file, reached directly or through a link, and its name is the
// one in the path: data/linkfile gives "linkfile", not "target.txt". AnythingExists does not
// follow a last link, so a broken one counts. A slash after a plain file makes the path lead
// nowhere.
TEST_F(EnvFilesTest, LookupsFollowTheirRules) {
  struct Row {
    const char* path;
    std::optional<std::string> normalFile;
    bool anything;
    // What Examine says of the entry itself, then of what a link there leads to; the two differ
    // only in the link rows.
    EntryKind kind, kindFollowed;
  } rows[] = {
      {"data/file.txt", "file.txt", true, EntryKind::kFile, EntryKind::kFile},
      {"data/.hidden", std::nullopt, true, EntryKind::kFile, EntryKind::kFile},
      {"data/sub", std::nullopt, true, EntryKind::kFolder, EntryKind::kFolder},
      {"data/sub/", std::nullopt, true, EntryKind::kFolder, EntryKind::kFolder},
      {"data/file.txt/", std::nullopt, false, EntryKind::kMissing, EntryKind::kMissing},
      {"data/fifo", std::nullopt, true, EntryKind::kOther, EntryKind::kOther},
      {"data/socket", std::nullopt, true, EntryKind::kOther, EntryKind::kOther},
      {"data/linkfile", "linkfile", true, EntryKind::kLink, EntryKind::kFile},
      {"data/linkfolder", std::nullopt, true, EntryKind::kLink, EntryKind::kFolder},
      {"data/broken", std::nullopt, true, EntryKind::kLink, EntryKind::kMissing},
      {"data/missing", std::nullopt, false, EntryKind::kMissing, EntryKind::kMissing},
      {"data/file.txt/below", std::nullopt, false, EntryKind::kMissing, EntryKind::kMissing},
  };
  for (const Row& r : rows) {
    const std::string path = P(r.path);
    EXPECT_EQ(env_.FindNormalFile(path), r.normalFile) << r.path;
    EXPECT_EQ(env_.NormalFileExists(path), r.normalFile.has_value()) << r.path;
    EXPECT_EQ(env_.AnythingExists(path), r.anything) << r.path;
    FileInfo info, followed;
    // Examine succeeds on a missing path too: absence is reported as kMissing and not as an error,
    // even where a plain file stands in the middle of the path.
    ASSERT_TRUE(env_.Examine(path, false, &info).ok()) << r.path;
    ASSERT_TRUE(env_.Examine(path, true, &followed).ok()) << r.path;
    EXPECT_EQ(info.kind, r.kind) << r.path;
    EXPECT_EQ(followed.kind, r.kindFollowed) << r.path;
  }
  EXPECT_TRUE(env_.SameFile(P("data/linkfile"), P("elsewhere/target.txt")));
  EXPECT_FALSE(env_.SameFile(P("data/file.txt"), P("elsewhere/target.txt")));
  // Two missing paths are not the same file, even when they are spelled alike.
  EXPECT_FALSE(env_.SameFile(P("data/missing"), P("data/missing")));
}

// Of the nine entries in data, ListSubfolders may give only "sub" and ListFiles only "file.txt".
// The link to a file is left out here although FindNormalFile accepts it.
TEST_F(EnvFilesTest, ListersLeaveOutHiddenSystemFilesAndLinks) {
  std::vector<std::string> folders;
  ASSERT_TRUE(env_.ListSubfolders(P("data"), &folders).ok());
  EXPECT_EQ(folders, std::vector<std::string>{"sub"});

  // Both lists start with a stale entry, to show that ListFiles replaces what it is given instead
  // of adding to it.
  std::vector<FileEntry> files{{"stale", 1}};
  std::vector<UnexaminedEntry> unexamined{{"stale", "x"}};
  ASSERT_TRUE(env_.ListFiles(P("data/"), &files, &unexamined).ok());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "file.txt");
  std::int64_t modified = 0;
  ASSERT_TRUE(env_.GetModifiedTime(P("data/file.txt"), &modified).ok());
  EXPECT_EQ(files[0].modifiedTime, modified);
  EXPECT_TRUE(unexamined.empty());

  // The archiver's lister gives everything as it is.
  std::vector<FolderEntry> entries;
  ASSERT_TRUE(env_.ListEntries(P("data"), &entries).ok());
  std::vector<std::pair<std::string, EntryKind>> got;
  for (const FolderEntry& e : entries) got.emplace_back(e.name, e.kind);
  // A folder is read in no promised order, so the entries are sorted before the comparison. Names
  // sort by bytes, which puts the dot names first.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::pair<std::string, EntryKind>>{
                     {".git", EntryKind::kFolder},
                     {".hidden", EntryKind::kFile},
                     {"broken", EntryKind::kLink},
                     {"fifo", EntryKind::kOther},
                     {"file.txt", EntryKind::kFile},
                     {"linkfile", EntryKind::kLink},
                     {"linkfolder", EntryKind::kLink},
                     {"socket", EntryKind::kOther},
                     {"sub", EntryKind::kFolder},
                 }));

  // The list still holds file.txt from the call above, so finding it empty afterwards proves that
  // a failed listing clears it.
  Status missing = env_.ListFiles(P("nothing"), &files, &unexamined);
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.reason(), "No such file or directory") << "the caller names the folder";
  EXPECT_TRUE(files.empty());
  Status notListed = env_.ListEntries(P("nothing"), &entries);
  // ListEntries puts the path into its reason, whereas ListFiles gives the bare system text.
  EXPECT_NE(notListed.reason().find(P("nothing")), std::string::npos) << notListed.reason();
  EXPECT_TRUE(entries.empty());
}

// What a one-pass listing handed over, each kind in the order it came.
struct OnePass : FolderVisitor {
  // The visitor copies each name out of its view, so the record does not depend on how long the
  // lister keeps its buffer.
  void Subfolder(std::string_view name) override { folders.emplace_back(name); }
  void File(std::string_view name, std::int64_t time) override { files.push_back({std::string(name), time}); }
  void Unexamined(std::string_view name, std::string_view reason) override {
    unexamined.push_back({std::string(name), std::string(reason)});
  }
  // An empty filesFailed at the end is taken to mean that the files were listed without a failure.
  void FilesFailed(std::string_view reason) override { filesFailed = reason; }
  std::vector<std::string> folders;
  std::vector<FileEntry> files;
  std::vector<UnexaminedEntry> unexamined;
  std::string filesFailed;
};

// The platform's one pass and the default one (what a wrapper gets) give what the two listers
// give, in their order, on a folder of every kind and on one whose entries cannot be examined.
TEST_F(EnvFilesTest, OnePassListingGivesWhatTheTwoListersGive) {
  // With a second file and a second folder in data, a difference in order can show up.
  WriteFile(dir_ / "data/second.txt", "2");
  std::filesystem::create_directories(dir_ / "data/sub2");
  WriteFile(dir_ / "noexec/seen.txt", "x");
  std::filesystem::create_directories(dir_ / "noexec/inner");
  // Mode 0444 lets the names be read but not the entries' status, which needs the search right.
  // The contents have to be written before this, as afterwards nothing could be created inside.
  ASSERT_EQ(::chmod(P("noexec").c_str(), 0444), 0);
  testing::WithoutAccessOverride guard;
  // A process with an access override, as root has, gets past mode bits, so the exact counts for
  // noexec are checked only when the guard reports success.
  const bool restricted = guard.ok();
  testing::EnvWrapper wrapper(&env_);
  // The cast gives both list elements the type Env*; with two different pointer types the braced
  // list would not compile.
  for (Env* lister : {&env_, static_cast<Env*>(&wrapper)}) {
    for (const std::string& folder : {P("data"), P("data/"), P("noexec")}) {
      const std::string row = std::string(lister == &env_ ? "own " : "default ") + folder;
      std::vector<std::string> folders;
      std::vector<FileEntry> files;
      std::vector<UnexaminedEntry> unexamined;
      // The expected lists come from env_ in both rounds, so the wrapper's default pass is
      // measured against the platform's own listers and not against itself.
      const bool foldersListed = env_.ListSubfolders(folder, &folders).ok();
      ASSERT_TRUE(env_.ListFiles(folder, &files, &unexamined).ok()) << row;
      OnePass got;
      ASSERT_TRUE(lister->ListFolder(folder, &got).ok()) << row;
      ASSERT_TRUE(foldersListed) << row;
      EXPECT_EQ(got.folders, folders) << row;
      // The sizes are asserted before the loop, which indexes both lists with one counter.
      ASSERT_EQ(got.files.size(), files.size()) << row;
      for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(got.files[i].name, files[i].name) << row;
        EXPECT_EQ(got.files[i].modifiedTime, files[i].modifiedTime) << row;
      }
      ASSERT_EQ(got.unexamined.size(), unexamined.size()) << row;
      for (std::size_t i = 0; i < unexamined.size(); ++i) {
        EXPECT_EQ(got.unexamined[i].name, unexamined[i].name) << row;
        EXPECT_EQ(got.unexamined[i].reason, unexamined[i].reason) << row;
      }
      EXPECT_EQ(got.filesFailed, "") << row;
      // Without the search right seen.txt moves from the files to the unexamined entries. The
      // folder "inner" adds nothing to that count, hence 1 and not 2.
      if (folder == P("noexec") && restricted) {
        EXPECT_TRUE(files.empty()) << row;
        EXPECT_EQ(unexamined.size(), 1u) << "the file's status cannot be read without the search right";
      }
    }
    OnePass none;
    Status missing = lister->ListFolder(P("nothing"), &none);
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.reason(), "No such file or directory") << "the caller names the folder";
  }
}

// Opening a FIFO that nobody writes to would wait for ever; it must be refused at once. If the
// open does wait, a writer is opened so that the test ends with a failure instead of hanging.
TEST_F(EnvFilesTest, NothingButARegularFileIsOpenedAndAFifoNeverWaitedOn) {
  struct Row {
    const char* path;
    const char* reason;
  } rows[] = {
      {"data/fifo", "not a regular file"},
      {"data/socket", "No such device or address"},  // a socket cannot even be opened
      {"data/sub", "not a regular file"},
      {"data/missing", "No such file or directory"},
  };
  for (const Row& r : rows) {
    // std::launch::async forces a real thread. A deferred task would run only inside get, and
    // wait_for would never find it ready.
    auto opened = std::async(std::launch::async, [&] {
      std::unique_ptr<ReadableFile> file;
      // The string is filled beforehand to show that a refused read leaves the caller's bytes
      // alone.
      std::string bytes = "kept";
      Status whole = env_.ReadWholeFile(P(r.path), &bytes);
      EXPECT_EQ(bytes, "kept") << r.path;
      return std::make_pair(env_.NewReadableFile(P(r.path), &file), whole);
    });
    if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << r.path << ": the open waited";
      // O_NONBLOCK keeps this open from waiting in its turn: without a reader on the FIFO it fails
      // with ENXIO. The descriptor is closed only after the wait, so that the worker's second open
      // finds a writer as well.
      const int writer = ::open(P(r.path).c_str(), O_WRONLY | O_NONBLOCK);
      opened.wait();
      ::close(writer);
      continue;
    }
    // The pair holds the status of NewReadableFile first and of ReadWholeFile second, though the
    // worker called them the other way round. Both must give the reason and the full path.
    auto [stream, whole] = opened.get();
    for (const Status& s : {stream, whole}) {
      EXPECT_FALSE(s.ok()) << r.path;
      EXPECT_NE(s.reason().find(r.reason), std::string::npos) << r.path << ": " << s.reason();
      EXPECT_NE(s.reason().find(P(r.path)), std::string::npos) << r.path << ": " << s.reason();
    }
  }
  std::string bytes;
  ASSERT_TRUE(env_.ReadWholeFile(P("data/linkfile"), &bytes).ok()) << "a link to a file is read";
  EXPECT_EQ(bytes, "outside");
}

// Reads of every size, across the buffer's edges and past the end, give the file's bytes.
TEST_F(EnvFilesTest, ReadsOfAnySizeAndSeeksGiveTheFilesBytes) {
  // The fixed seed gives the same bytes in every run, so a failure can be repeated.
  std::string content(200000, '\0');
  std::mt19937 random(7);
  for (char& c : content) c = char(random());
  WriteFile(P("big.bin"), content);
  // The sizes stand one below, at and one above 65536, and 300000 is larger than the whole file,
  // so a single read has to return all 200000 bytes.
  for (std::size_t chunk : {1u, 7u, 4096u, 65535u, 65536u, 65537u, 150000u, 300000u}) {
    std::unique_ptr<ReadableFile> file;
    ASSERT_TRUE(env_.NewReadableFile(P("big.bin"), &file).ok());
    EXPECT_EQ(file->Size(), content.size());
    std::string got, buffer(chunk, '\0');
    // n starts at 1 only to enter the loop; a successful read of 0 bytes marks the end.
    for (std::size_t n = 1; n > 0;) {
      ASSERT_TRUE(file->Read(buffer.data(), chunk, &n).ok()) << chunk;
      // A read may fall short only at the end of the file. With chunk 65536, three full reads
      // reach 196608, the fourth gives 3392 bytes at position 200000, and the fifth gives 0.
      ASSERT_TRUE(n == chunk || file->Position() == content.size()) << "short read before the end, chunk " << chunk;
      got.append(buffer, 0, n);
    }
    // Comparing inside EXPECT_TRUE keeps 200000 random bytes out of a failure message.
    EXPECT_TRUE(got == content) << "chunk " << chunk;
    // The seek goes back from the end of the file. From 65530 a read of 20 bytes runs to 65549 and
    // so crosses 65536; smaller chunks read just their own size.
    ASSERT_TRUE(file->Seek(65530).ok());
    std::size_t n = 0;
    ASSERT_TRUE(file->Read(buffer.data(), std::min<std::size_t>(chunk, 20), &n).ok());
    EXPECT_EQ(buffer.substr(0, n), content.substr(65530, n)) << "after a seek, chunk " << chunk;
  }
}

TEST_F(EnvFilesTest, OffsetsBeyondFourGibibytes) {
  // The offset is 5368709131; cut to 32 bits it would become 1073741835, and the size and the
  // bytes read would be wrong. The 5 is widened before the shift because 5 << 30 does not fit an
  // int.
  const std::uint64_t far = (std::uint64_t(5) << 30) + 11;
  {
    const int fd = ::open(P("sparse").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Writing only at the far offset leaves a hole before it, so the file counts over 5 GiB while
    // taking hardly any disk space.
    ASSERT_EQ(::pwrite(fd, "xyz", 3, off_t(far)), 3) << "the temporary folder holds no sparse file";
    ::close(fd);
  }
  std::unique_ptr<ReadableFile> file;
  ASSERT_TRUE(env_.NewReadableFile(P("sparse"), &file).ok());
  EXPECT_EQ(file->Size(), far + 3);
  ASSERT_TRUE(file->Seek(far + 1).ok());
  char got[8] = {};
  std::size_t n = 0;
  // Eight bytes are asked for, but only "yz" lies beyond far + 1, so the read gives 2 and the
  // position stops at the file's size.
  ASSERT_TRUE(file->Read(got, sizeof got, &n).ok());
  EXPECT_EQ(std::string(got, n), "yz");
  EXPECT_EQ(file->Position(), far + 3);
  std::uint64_t size = 0;
  ASSERT_TRUE(env_.GetFileSize(P("sparse"), &size).ok());
  EXPECT_EQ(size, far + 3);
}

TEST_F(EnvFilesTest, AppendingAddsAtTheEndAndRefusesLinksAndFifos) {
  std::unique_ptr<WritableFile> file;
  ASSERT_TRUE(env_.NewAppendableFile(P("data/file.txt"), &file).ok());
  ASSERT_TRUE(file->Append("def").ok());
  ASSERT_TRUE(file->Append(std::string(100000, 'x')).ok()) << "more than the buffer holds";
  // Sync and Close must both succeed before the content is compared, since appended bytes may
  // still be in the buffer until then.
  ASSERT_TRUE(file->Sync().ok());
  ASSERT_TRUE(file->Close().ok());
  EXPECT_TRUE(file->Close().ok()) << "closing twice is harmless";
  EXPECT_FALSE(file->Append("late").ok()) << "a closed file takes nothing";
  EXPECT_EQ(ReadFile(P("data/file.txt")), "abcdef" + std::string(100000, 'x'));

  ASSERT_TRUE(env_.NewAppendableFile(P("data/new.txt"), &file).ok());
  ASSERT_TRUE(file->Close().ok());
  struct stat st;
  ASSERT_EQ(::stat(P("data/new.txt").c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and leaves the permission bits, which for a
  // newly made file must equal DefaultFileMode.
  EXPECT_EQ(st.st_mode & 07777, env_.DefaultFileMode());

  // A link is refused whether or not its target exists. The checks after the loop show that the
  // refusal came before anything was written or created at the other end.
  for (const char* refused : {"data/linkfile", "data/broken", "data/fifo", "data/sub"}) {
    Status s = env_.NewAppendableFile(P(refused), &file);
    EXPECT_FALSE(s.ok()) << refused;
  }
  EXPECT_EQ(ReadFile(P("elsewhere/target.txt")), "outside");
  EXPECT_FALSE(env_.AnythingExists(P("nowhere"))) << "a broken link is not followed to make a file";
}

// Setting and reading treat links differently: SetModifiedTime refuses one, while GetModifiedTime
// follows it and so fails on a broken one.
TEST_F(EnvFilesTest, ModifiedTimesAreSetAndReadInWholeSecondsAndNeverThroughALink) {
  ASSERT_TRUE(env_.SetModifiedTime(P("data/file.txt"), 1600000000).ok());
  ASSERT_TRUE(env_.SetModifiedTime(P("data/sub"), 1500000000).ok());
  std::int64_t t = 0;
  ASSERT_TRUE(env_.GetModifiedTime(P("data/file.txt"), &t).ok());
  EXPECT_EQ(t, 1600000000);
  ASSERT_TRUE(env_.GetModifiedTime(P("data/sub"), &t).ok());
  EXPECT_EQ(t, 1500000000);

  // The target's time is taken before the refused call, so a change made in spite of the error
  // would show.
  std::int64_t before = 0;
  ASSERT_TRUE(env_.GetModifiedTime(P("elsewhere/target.txt"), &before).ok());
  Status s = env_.SetModifiedTime(P("data/linkfile"), 1000000000);
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.reason().find("symbolic link"), std::string::npos) << s.reason();
  ASSERT_TRUE(env_.GetModifiedTime(P("data/linkfile"), &t).ok()) << "read through the link";
  EXPECT_EQ(t, before) << "the file the link leads to keeps its time";

  EXPECT_FALSE(env_.SetModifiedTime(P("data/missing"), 1).ok());
  EXPECT_FALSE(env_.GetModifiedTime(P("data/missing"), &t).ok());
  EXPECT_FALSE(env_.GetModifiedTime(P("data/broken"), &t).ok());
}

TEST_F(EnvFilesTest, TemporaryFilesAreNewPrivateAndScratchFilesHaveNoName) {
  std::string first, second;
  std::unique_ptr<WritableFile> file;
  ASSERT_TRUE(env_.NewTempFile(P("data"), "0", &first, &file).ok());
  // A null file pointer asks for the name alone, yet the file is still made, as the stat below
  // shows. The folder is given once without and once with its slash.
  ASSERT_TRUE(env_.NewTempFile(P("data") + "/", "0", &second, nullptr).ok());
  EXPECT_NE(first, second);
  for (const std::string& path : {first, second}) {
    // rfind from position 0 is a test for a prefix. It also shows that no second slash was put in,
    // since "data//0" would not match.
    EXPECT_EQ(path.rfind(P("data/0"), 0), 0u) << path;
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
  }
  ASSERT_TRUE(file->Append("list").ok());
  ASSERT_TRUE(file->Close().ok());
  EXPECT_EQ(ReadFile(first), "list");
  EXPECT_FALSE(env_.NewTempFile(P("nothing"), "0", &first, nullptr).ok());
  EXPECT_EQ(env_.TempFolder().back(), '/');

  const std::string data(300000, 's');
  std::unique_ptr<ScratchFile> scratch;
  ASSERT_TRUE(env_.NewScratchFile(&scratch).ok());
  ASSERT_TRUE(scratch->Append("head").ok());
  ASSERT_TRUE(scratch->Append(data).ok());
  // Size counts everything appended so far: 4 + 300000 = 300004 bytes.
  EXPECT_EQ(scratch->Size(), data.size() + 4);
  std::string back(10, '\0');
  std::size_t n = 0;
  ASSERT_TRUE(scratch->ReadAt(0, back.data(), back.size(), &n).ok());
  EXPECT_EQ(back.substr(0, n), "headssssss");
  // Only 4 of the 300004 bytes lie beyond offset 300000, so a request for 10 gives 4. At offset
  // 300004 the read still succeeds and gives 0.
  ASSERT_TRUE(scratch->ReadAt(data.size(), back.data(), back.size(), &n).ok());
  EXPECT_EQ(n, 4u) << "to the end";
  ASSERT_TRUE(scratch->ReadAt(data.size() + 4, back.data(), back.size(), &n).ok());
  EXPECT_EQ(n, 0u);
}

// A file goes only if all of this holds: the prefix is followed by exactly six letters or digits,
// it is a regular file, it belongs to this user, and it is older than the limit. The rows break
// one condition at a time.
TEST_F(EnvFilesTest, OnlyOurOldTemporaryFilesAreRemoved) {
  struct Row {
    const char* name;
    bool old;
    bool removed;
    bool othersOwn = false;  // given to another user: only root can, so only root's run has it
  } rows[] = {
      {"0tessaly-Ab12Cd", true, true},
      {"0tessaly-Zz99zz", false, false},        // a run that may still be using it
      {"0tessaly-Ab12C", true, false},          // not our pattern: five characters
      {"0tessaly-Ab12Cde", true, false},        // seven
      {"0tessaly-Ab-2Cd", true, false},         // not a letter or digit
      {"1tessaly-Ab12Cd", true, false},         // another prefix
      {"0tessaly-Others", true, false, true},   // another user's
  };
  const bool root = ::geteuid() == 0;
  for (const Row& r : rows) {
    if (r.othersOwn && !root) continue;
    WriteFile(P("tmp/") + r.name, "list");
    if (r.othersOwn) ASSERT_EQ(::chown((P("tmp/") + r.name).c_str(), 65534, 65534), 0) << r.name;
    // Old files are dated 1000 seconds after the epoch; the others keep the time of writing, which
    // lies within the 60 seconds that the limit leaves.
    if (r.old) testing::SetModifiedTime(P("tmp/") + r.name, 1000);
  }
  // "Folder" and "Linked" have six letters each, so these names fit the pattern and only the kind
  // of entry can keep them from removal.
  std::filesystem::create_directory(P("tmp/0tessaly-Folder"));
  testing::SetModifiedTime(P("tmp/0tessaly-Folder"), 1000);
  ASSERT_EQ(::symlink(P("data/file.txt").c_str(), P("tmp/0tessaly-Linked").c_str()), 0);
  testing::SetModifiedTime(P("tmp/0tessaly-Linked"), 1000);

  // The result is the number of files removed, here just 0tessaly-Ab12Cd. A missing folder gives
  // 0, as the last check shows.
  EXPECT_EQ(env_.RemoveTempFiles(P("tmp/"), "0tessaly-", env_.NowSeconds() - 60), 1);
  for (const Row& r : rows) {
    if (r.othersOwn && !root) continue;
    EXPECT_EQ(std::filesystem::exists(P("tmp/") + r.name), !r.removed) << r.name;
  }
  EXPECT_TRUE(std::filesystem::is_directory(P("tmp/0tessaly-Folder")));
  EXPECT_TRUE(std::filesystem::is_symlink(P("tmp/0tessaly-Linked")));
  EXPECT_EQ(ReadFile(P("data/file.txt")), "abc");
  EXPECT_EQ(env_.RemoveTempFiles(P("missing/"), "0tessaly-", env_.NowSeconds()), 0);
}

TEST_F(EnvFilesTest, AnOpenFileTellsWhatItWasWhenOpenedWhateverTakesItsPlace) {
  // Time and mode are set to known values before the file is opened, because Info must still give
  // them after another file has taken the name.
  testing::SetModifiedTime(P("data/file.txt"), 1500000000);
  ASSERT_EQ(::chmod(P("data/file.txt").c_str(), 0640), 0);
  FileInfo before;
  ASSERT_TRUE(env_.Examine(P("data/file.txt"), false, &before).ok());
  std::unique_ptr<ReadableFile> file;
  ASSERT_TRUE(env_.NewReadableFile(P("data/linkfile"), &file).ok());  // a link leads to another file
  FileInfo target;
  ASSERT_TRUE(env_.Examine(P("elsewhere/target.txt"), false, &target).ok());
  EXPECT_EQ(file->Info().id, target.id);
  EXPECT_NE(file->Info().id, before.id);

  ASSERT_TRUE(env_.NewReadableFile(P("data/file.txt"), &file).ok());
  // Renaming, unlike deleting, keeps the old file within reach of a path, so its id can be
  // compared again below. The new file has 26 bytes, so a size of 3 in Info can only be that of
  // the opened one.
  std::filesystem::rename(P("data/file.txt"), P("data/moved.txt"));
  WriteFile(P("data/file.txt"), "a new file of another size");
  // This refers into the open file object, so file must not be reset or reused while info is read.
  const FileInfo& info = file->Info();
  EXPECT_EQ(info.kind, EntryKind::kFile);
  EXPECT_EQ(info.size, 3u);
  EXPECT_EQ(info.mode, 0640u);
  EXPECT_EQ(info.modifiedTime, 1500000000);
  EXPECT_EQ(info.id, before.id);
  FileInfo now;
  ASSERT_TRUE(env_.Examine(P("data/file.txt"), false, &now).ok());
  EXPECT_NE(now.id, before.id) << "another file, another id";
  ASSERT_TRUE(env_.Examine(P("data/moved.txt"), false, &now).ok());
  EXPECT_EQ(now.id, before.id) << "a rename keeps the id";
  ASSERT_TRUE(env_.Examine(P("data/missing"), false, &now).ok());
  // The variable held the moved file's id until now, so this also shows that Examine clears an
  // earlier result when the path is missing.
  EXPECT_EQ(now.id, FileId{});
}

TEST_F(EnvFilesTest, ALockIsHeldUntilItGoes) {
  std::unique_ptr<FileLock> lock, second;
  ASSERT_TRUE(env_.LockFile(P("data/lock"), &lock).ok());
  // The second attempt comes from the same process, where a plain fcntl record lock would be
  // granted. The lock therefore has to exclude other holders within one run as well.
  Status refused = env_.LockFile(P("data/lock"), &second);
  EXPECT_FALSE(refused.ok());
  EXPECT_NE(refused.reason().find("in use by another run"), std::string::npos) << refused.reason();
  // Dropping the object is what releases the lock, so this has to come before the next attempt.
  lock.reset();
  EXPECT_TRUE(env_.LockFile(P("data/lock"), &second).ok());
  EXPECT_FALSE(env_.LockFile(P("data/linkfile"), &lock).ok()) << "a link is not locked";
}

TEST(EnvPlaces, FoldersAndNames) {
  Env& env = *Env::Default();
  const std::string app = env.ApplicationFolder();
  // /proc/self/exe is Linux's link to the running program; canonical resolves it, so the
  // application folder is expected without links in it.
  EXPECT_EQ(app, std::filesystem::canonical("/proc/self/exe").parent_path().string());
  // The home folder comes without a closing slash, unlike TempFolder, so a caller has to add the
  // separator.
  EXPECT_NE(env.HomeFolder().back(), '/');
  EXPECT_EQ(env.CurrentFolder(), std::filesystem::current_path().string());
  // A path with a space comes back in double quotes, and one without is returned unchanged.
  EXPECT_EQ(env.ShortPathName("/a/b c/d.lzh"), "\"/a/b c/d.lzh\"");
  EXPECT_EQ(env.ShortPathName("/a/b/d.lzh"), "/a/b/d.lzh");
  const std::uint32_t mask = env.Umask();
  // The system tells the umask only in return for setting a new one. Setting the value env gave
  // changes nothing if it was right, and the line after the check puts the old one back in any
  // case.
  const mode_t old = ::umask(mask);
  EXPECT_EQ(old & 0777, mask) << "the umask as the system has it";
  ::umask(old);
}

// What follows the last slash is taken as a file name and not created: a/b/c/file.txt makes a/b/c,
// while x/y/ makes y too. A path with no slash, such as "nofolder", names no folder to make and is
// reported as a failure.
TEST(EnvPlaces, MakeSureDirectoryPathExistsMakesTheFoldersBeforeTheLastSeparator) {
  Env& env = *Env::Default();
  TempDir dir;
  ASSERT_TRUE(env.MakeSureDirectoryPathExists(dir / "a/b/c/file.txt").ok());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
  EXPECT_FALSE(std::filesystem::exists(dir / "a/b/c/file.txt"));
  ASSERT_TRUE(env.MakeSureDirectoryPathExists(dir / "x/y/").ok());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "x/y"));
  WriteFile(dir / "plain", "p");
  EXPECT_FALSE(env.MakeSureDirectoryPathExists(dir / "plain/z/f").ok()) << "a file stands in the way";
  EXPECT_FALSE(env.MakeSureDirectoryPathExists("nofolder").ok());
}

}  // namespace
}  // namespace tessaly::platform
