#pragma once
// Env: everything the program asks of the operating system's files and time, in one interface.
// Nothing outside src/platform/ opens, renames or deletes a file itself; it asks an Env& it was
// handed. Env::Default() is the platform's own (POSIX here, the wide-character API on Windows);
// tests wrap it to fail any one call (tests/support/fault_env.h).
//
// Paths are byte strings in the file system's own encoding (UTF-8 in practice; the Windows Env
// converts them to wide characters), separated by kSep. Every call that can fail returns a Status
// whose reason names the path and carries the system's own words; values come back through
// out-parameters (left unchanged on failure unless a contract says otherwise) or std::optional.
// An Env may be used from several threads at once. Each object it hands out (a file, a folder, a
// replacement, a lock) belongs to one thread at a time, except Folder, which any thread may share,
// and must not outlive the Env.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace tessaly::platform {

// --- Names of our temporary files ----------------------------------------------------------

// Our temporary files beside a file `dir/name` are named "dir/.name.tessaly-XXXXXX.part"
// (six random characters): hidden, so no scan collects them, and recognisable, so a later run
// can remove what a killed run left behind (Env::RemoveLeftoversBeside). On Windows, where a
// leading dot hides nothing, they carry the hidden attribute until they are put in place.
inline constexpr const char* kLeftoverInfix = ".tessaly-";
inline constexpr const char* kLeftoverSuffix = ".part";

// The name pattern of our temporary files beside `path`, with "XXXXXX" for the random part.
// A path without a folder gets "./" in front.
std::string TempNameBeside(const std::string& path);

// True iff `name` (a name within a folder, no separator) is one of our temporary files beside
// a file named `target` in the same folder, by the pattern above.
bool IsLeftoverOf(const std::string& name, const std::string& target);

// --- What the listers and lookups report -----------------------------------------------------

// What stands at a path, seen without following a final link unless asked to.
enum class EntryKind { kMissing, kFile, kFolder, kLink, kOther };  // kOther: FIFO, socket, device

// Which file an entry is: two entries with equal ids are one and the same file or folder
// (the device and inode numbers here; the volume serial number and file index on Windows).
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  friend auto operator<=>(const FileId&, const FileId&) = default;
};

struct FileInfo {
  EntryKind kind = EntryKind::kMissing;
  std::uint64_t size = 0;          // bytes, for a file
  std::int64_t modifiedTime = 0;   // whole seconds since the epoch (fractions dropped)
  std::uint32_t mode = 0;          // permission bits and set-id/sticky bits (07777)
  FileId id;                       // zero for kMissing
};

// A listed file: its name within the folder and its last-modified time in whole seconds
// since the epoch (fractions dropped).
struct FileEntry {
  std::string name;
  std::int64_t modifiedTime = 0;
};

// A name the listing found but could not examine (it vanished, or access was refused);
// `reason` is the system's own words.
struct UnexaminedEntry {
  std::string name;
  std::string reason;
};

// Any entry of a folder and its kind (a link is kLink, not what it points to).
struct FolderEntry {
  std::string name;
  EntryKind kind = EntryKind::kOther;
};

// Receives the entries of one folder from Env::ListFolder, one at a time, in the lister's order.
// The names are valid only during the call.
class FolderVisitor {
 public:
  virtual ~FolderVisitor() = default;
  // A subfolder, as ListSubfolders lists it.
  virtual void Subfolder(std::string_view name) = 0;
  // A file, as ListFiles lists it, with its last-modified time (whole seconds since the epoch).
  virtual void File(std::string_view name, std::int64_t modifiedTime) = 0;
  // A name that could not be examined, as ListFiles reports it in `*unexamined`.
  virtual void Unexamined(std::string_view name, std::string_view reason) = 0;
  // The folder's subfolders were listed but its files could not be: the files and unexamined
  // names received so far are void. `reason` is the bare system's reason.
  virtual void FilesFailed(std::string_view reason) = 0;
};

// --- Streams ---------------------------------------------------------------------------------

// A regular file open for reading, sequentially or at any 64-bit position. Buffered: small
// reads are cheap. Failures name the file and carry the system's reason.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Reads up to `capacity` bytes at the position into `buf` and moves past them. *got is the
  // number read: less than `capacity` only at the end, 0 at (or beyond) the end; after a
  // failure, what was read before it.
  virtual Status Read(void* buf, std::size_t capacity, std::size_t* got) = 0;
  // Moves the position to `offset`; beyond the end is allowed (reads there give 0 bytes).
  virtual Status Seek(std::uint64_t offset) = 0;
  virtual std::uint64_t Position() const = 0;
  // The file's size when it was opened.
  virtual std::uint64_t Size() const = 0;
  // What the open file itself was when it was opened (kind kFile, size, time, mode, id): the
  // metadata of the very file whose bytes are read, whatever stands at the path since.
  virtual const FileInfo& Info() const = 0;
  virtual const std::string& path() const = 0;
};

// A file open for writing at its end. Buffered: a failure of the system's write may show at a
// later Append, at Flush, Sync or Close. After the first failure every later call fails with
// the same reason, so nothing is silently dropped. Destroying an open file closes it quietly.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual Status Append(std::string_view data) = 0;
  // Hands everything appended to the system (not yet to the disk).
  virtual Status Flush() = 0;
  // Flush, then waits until the system holds the data on the disk.
  virtual Status Sync() = 0;
  // Flush, then closes. Closing a closed file is ok; any other call on it fails.
  virtual Status Close() = 0;
  virtual const std::string& path() const = 0;
};

// A temporary file without a name for data too large for memory: appended to, then read back
// from any offset. It disappears when the object goes, whatever happens to the process.
class ScratchFile {
 public:
  virtual ~ScratchFile() = default;
  virtual Status Append(std::string_view data) = 0;
  // Reads up to `capacity` bytes at `offset` of what was appended: fewer only at the end, 0 there.
  virtual Status ReadAt(std::uint64_t offset, void* buf, std::size_t capacity, std::size_t* got) = 0;
  // Bytes appended so far.
  virtual std::uint64_t Size() const = 0;
};

// The one way to replace a file as a whole: the new content goes to a temporary file beside the
// path (named by TempNameBeside) and Commit puts it in place in one step, so the path holds
// either the old file whole or the new one complete, whatever fails or whenever the process
// dies. Destroyed without a successful Commit, it removes its temporary file and leaves the
// path untouched. It never writes through a symbolic link: a link at the path is itself
// replaced by the new file, and the file the link led to stays as it was.
class Replacement {
 public:
  virtual ~Replacement() = default;
  // Failures as for WritableFile; after one, Commit fails too and replaces nothing.
  virtual Status Append(std::string_view data) = 0;
  // Hands the content to the system, so that it can be read back through temporaryPath()
  // (the download tests an archive before it replaces the old one).
  virtual Status Flush() = 0;
  // Flushes, waits for the disk, gives the new file the old file's permission bits (rwx for
  // owner, group, others; never set-id or sticky bits) or, where no regular file stood,
  // 0666 less the umask; renames it over the path, then waits until the folder's entry is on
  // the disk too. (Windows: the new file is a normal one, neither hidden nor read-only, moved
  // with MOVEFILE_WRITE_THROUGH; a file another program holds open without sharing its deletion
  // is not replaced, and the commit fails.) A failure before the rename leaves the old file whole and removes the
  // temporary file; a failure of the last step (the folder's sync) leaves the new file in place
  // and is still reported. A second Commit, or any call after Commit, fails.
  virtual Status Commit() = 0;
  // The path being replaced, and the temporary file the content goes to until Commit.
  virtual const std::string& path() const = 0;
  virtual const std::string& temporaryPath() const = 0;
};

// A file being written into a folder that takes its name there only once it is whole
// (Folder::StartFile). Destroyed without Finish or Discard, it discards itself quietly.
class PendingFile {
 public:
  virtual ~PendingFile() = default;
  // Failures as for WritableFile.
  virtual Status Append(std::string_view data) = 0;
  // Flushes, gives the file the permission bits `mode` (& 07777) and the last-modified time
  // `seconds` (whole seconds since the epoch), closes it and puts it in place under its name in
  // one step, replacing a file or link standing there (a link is replaced, never followed).
  // Fails when a folder stands there, and then, as after any failure, nothing changed at the
  // name and what was written is removed (the reason also says when even that failed). Any
  // call after Finish fails.
  virtual Status Finish(std::uint32_t mode, std::int64_t seconds) = 0;
  // Removes what was written; the name is left as it was. Fails (with the reason) only when the
  // part file could not be removed.
  virtual Status Discard() = 0;
};

// An opened folder, for work that must stay inside it: each call takes one name within the
// folder (no separator, not "." or ".." — anything else fails) and never follows a symbolic
// link, so nothing made through a Folder can land outside it, whatever links stand there.
// Examine, SetMode and SetModifiedTime also take "." for the opened folder itself: that acts on
// the folder this object holds, even if another one has taken its name since.
// A Folder may be used from several threads at once. (Windows: "/" and ":" are no part of a name
// either, and the folder is held open so that it cannot be renamed or removed meanwhile.)
class Folder {
 public:
  virtual ~Folder() = default;
  // The path the folder was opened as (for messages); subfolders append the separator and name.
  virtual const std::string& path() const = 0;
  // Opens the subfolder `name`, creating it first (0777 less the umask) when nothing is there.
  // Fails when `name` is a symbolic link (reason "path leads through a symbolic link", even when
  // the link leads to a folder) or anything else that is not a folder.
  virtual Status MakeSubfolder(const std::string& name, std::unique_ptr<Folder>* out) = 0;
  // Opens the existing subfolder `name`; fails as above, and when nothing is there.
  virtual Status OpenSubfolder(const std::string& name, std::unique_ptr<Folder>* out) = 0;
  // What stands at `name`, not following a link; a missing name is kMissing, not a failure.
  virtual Status Examine(const std::string& name, FileInfo* info) = 0;
  // Creates `name`, which must not exist (not even as a link), for writing, with mode 0600;
  // give it its final mode with SetMode.
  virtual Status CreateFile(const std::string& name, std::unique_ptr<WritableFile>* out) = 0;
  // Creates a new file of its own beside `name`, named by TempNameBeside's pattern (a leftover
  // of it is found by Env::RemoveLeftoversBeside), mode 0600. Sets *created to its name within
  // this folder. Where the whole would pass the file system's limit for one name (255 bytes
  // here), only the start of `name` goes into it, cut at a UTF-8 character boundary (and
  // RemoveLeftoversBeside does not know such a name as one of `name`'s).
  virtual Status CreateTempFile(const std::string& name, std::string* created,
                                std::unique_ptr<WritableFile>* out) = 0;
  // Renames `from` to `to` within this folder, replacing a file or link at `to` (a link there
  // is replaced, never followed). Fails when `to` is a folder.
  virtual Status Rename(const std::string& from, const std::string& to) = 0;
  // Renames `from` in this folder to `to` in `destination` (a Folder of the same Env, this one
  // included), as Rename does. Fails when the two lie on different file systems.
  virtual Status RenameInto(const std::string& from, Folder& destination, const std::string& to) = 0;
  // Deletes the file or link `name` (a link itself, never what it points to). Fails for a
  // folder and for a missing name.
  virtual Status Remove(const std::string& name) = 0;
  // Creates the symbolic link `name` holding `target` as it is; fails when `name` exists.
  // Where links cannot be made (Windows without the privilege) it fails with a reason.
  virtual Status MakeLink(const std::string& name, const std::string& target) = 0;
  // Sets the permission bits (mode & 07777) of the file or folder `name`; fails for a link.
  virtual Status SetMode(const std::string& name, std::uint32_t mode) = 0;
  // Sets the last-modified time of the file or folder `name` (whole seconds since the epoch;
  // the access time stays); fails for a link.
  virtual Status SetModifiedTime(const std::string& name, std::int64_t seconds) = 0;
  // Starts the file `name` of this folder, written whole before it takes the name (PendingFile;
  // this folder and `staging` must outlive it). Where the system can make a file without a name
  // (Linux's O_TMPFILE), it has none until Finish, so nothing of it remains if the process
  // dies. Elsewhere, and in this default, it is a part file made by staging.CreateTempFile(name)
  // (`staging`: a folder on this folder's file system, this one included) and renamed into
  // place by Finish.
  virtual Status StartFile(const std::string& name, Folder& staging, std::unique_ptr<PendingFile>* out);
};

// A lock held on a file until the object goes (or the process ends, however it ends).
class FileLock {
 public:
  virtual ~FileLock() = default;
  virtual const std::string& path() const = 0;
};

// --- The Env ---------------------------------------------------------------------------------

// The end of LockFile's reason when another holder has the lock.
inline constexpr const char* kLockHeldReason = "in use by another run";

class Env {
 public:
  virtual ~Env() = default;

  // The platform's own Env; lives as long as the process. Never null.
  static Env* Default();

  // Lookups.
  // The lookup for a normal file: a regular file whose name does not start with "." (hidden;
  // on Windows the hidden attribute); folders, sockets, devices and FIFOs (system files; on
  // Windows the system attribute) count as missing; a link is followed to what it points to.
  // Returns the file's name within its folder as the folder holds it (the letter case on file
  // systems that ignore it), or nothing.
  virtual std::optional<std::string> FindNormalFile(const std::string& path) = 0;
  // The lookup with folders included: true iff anything at all is at `path`, a link (even a
  // broken one) included. A path ending in the separator asks for a folder there.
  virtual bool AnythingExists(const std::string& path) = 0;
  // What is at `path`: a final link is followed when `followLinks`, else reported as kLink.
  // Nothing there (a broken link followed, a file where a folder of the path should be) is
  // kMissing, not a failure; fails when the path cannot be examined (access refused, a loop).
  virtual Status Examine(const std::string& path, bool followLinks, FileInfo* info) = 0;
  // True iff `a` and `b` are the same existing file (links followed); false when either fails.
  virtual bool SameFile(const std::string& a, const std::string& b) = 0;

  // Whole files and deletes.
  // Reads the whole file; fails for anything that is not a regular file (folders, FIFOs and
  // devices are refused without waiting on them) and for read errors.
  virtual Status ReadWholeFile(const std::string& path, std::string* bytes) = 0;
  // Deletes the file or link at `path` (a link itself, never what it points to). A missing file
  // is a failure too; so is a folder.
  virtual Status DeleteFile(const std::string& path) = 0;

  // Folders.
  // Creates every missing folder along `path` up to its last separator (the rest is a file
  // name and is not made), following links on the way. Ok iff that folder exists afterwards;
  // a path without a separator fails. Callers that follow the original may ignore the result.
  virtual Status MakeSureDirectoryPathExists(const std::string& path) = 0;
  // The folder lister and the file lister: the entries of one folder, in the order the file
  // system yields them. A name that starts with "." is hidden; sockets, FIFOs and devices are
  // system files; neither is listed. Links are neither followed nor listed, so a walk ends.
  // (Windows: the hidden and system attributes; every reparse point, a junction included, is a
  // link.)
  // Failures carry the bare system's reason: the caller names the folder.
  // Replaces `*names` by the names of the immediate subfolders of `folder` (which may end in
  // the separator). Fails, with `*names` empty, when the folder cannot be opened or read to its
  // end.
  virtual Status ListSubfolders(const std::string& folder, std::vector<std::string>* names) = 0;
  // Replaces `*files` by the regular, non-hidden files of `folder`, each examined without
  // following a link. Entries that cannot be examined are left out of `*files` and put into
  // `*unexamined` (replaced as well). Fails, with both empty, when the folder cannot be opened
  // or read to its end.
  virtual Status ListFiles(const std::string& folder, std::vector<FileEntry>* files,
                           std::vector<UnexaminedEntry>* unexamined) = 0;
  // Replaces `*entries` by every entry of `folder` ("." and ".." left out, hidden names and
  // links included, links not followed), for the archiver, which packs what it is given.
  // Fails, with `*entries` empty, as above; the reason names the folder.
  virtual Status ListEntries(const std::string& folder, std::vector<FolderEntry>* entries) = 0;
  // Both listers at once: hands `*visitor` every entry ListSubfolders and ListFiles would give,
  // files and subfolders as they come, each kind in its lister's order. Fails, with the bare
  // reason, when the folder cannot be opened or read to its end; what the visitor received
  // is void then. The platforms' own Envs read the folder once. This default (what a wrapper
  // that overrides the two listers gets) calls ListSubfolders, then ListFiles, and reports a
  // failure of the second through FolderVisitor::FilesFailed.
  virtual Status ListFolder(const std::string& folder, FolderVisitor* visitor);
  // Opens the folder at `path` (links on the way are followed: the caller chose the path) for
  // work that must stay inside it. Fails when it is not a folder.
  virtual Status OpenFolder(const std::string& path, std::unique_ptr<Folder>* out) = 0;

  // Streams.
  // Opens the regular file at `path` (a link is followed) for reading. Anything else — a
  // folder, a FIFO, a socket, a device — is refused at once, never waited on.
  virtual Status NewReadableFile(const std::string& path, std::unique_ptr<ReadableFile>* out) = 0;
  // Opens `path` for writing at its end, creating it (0666 less the umask) when missing.
  // Refuses a symbolic link at `path` and anything that is not a regular file.
  virtual Status NewAppendableFile(const std::string& path, std::unique_ptr<WritableFile>* out) = 0;
  // A nameless temporary file in the temporary folder (see ScratchFile).
  virtual Status NewScratchFile(std::unique_ptr<ScratchFile>* out) = 0;
  // Starts the replacement of `path` (see Replacement); the folder must exist. Creating the
  // temporary file is the only step here that can fail.
  virtual Status NewReplacement(const std::string& path, std::unique_ptr<Replacement>* out) = 0;
  // Deletes our temporary files beside `path` (TempNameBeside's pattern) that are regular files
  // last modified before `olderThan` (seconds since the epoch): what a killed run left. Anything
  // else in the folder is untouched; a folder that cannot be read removes nothing. Returns how
  // many went.
  virtual int RemoveLeftoversBeside(const std::string& path, std::int64_t olderThan) = 0;
  // Deletes what NewTempFile(folder, prefix) made and a killed run left: regular files of this
  // user named `prefix` and six letters or digits, last modified before `olderThan` (seconds
  // since the epoch). Anything else in the folder is untouched; a folder that cannot be read
  // removes nothing. Returns how many went. (Windows: GetTempFileNameW's names, as NewTempFile
  // makes them: the first three characters of `prefix`, one to four hexadecimal digits, ".tmp".)
  virtual int RemoveTempFiles(const std::string& folder, const std::string& prefix, std::int64_t olderThan) = 0;
  // Takes an exclusive lock on the file at `path`, creating it (0666 less the umask) when
  // missing; the lock goes with the object or the process. Fails at once, without waiting, when
  // another holder has it (the reason ends in kLockHeldReason), and for a symbolic link at `path`.
  virtual Status LockFile(const std::string& path, std::unique_ptr<FileLock>* out) = 0;

  // Temporary files.
  // The system's temporary folder, ending in the separator ($TMPDIR, else /tmp/ here;
  // GetTempPathW on Windows).
  virtual std::string TempFolder() = 0;
  // Creates a new empty file of its own in `folder` (a separator is added when missing) whose
  // name starts with `prefix`, mode 0600. Sets *path to its full path and, when `file` is not
  // null, hands it over open for writing; else it is closed. (Windows: GetTempFileNameW, which
  // takes the first three characters of `prefix` and adds a hexadecimal number and ".tmp".)
  virtual Status NewTempFile(const std::string& folder, const std::string& prefix,
                             std::string* path, std::unique_ptr<WritableFile>* file) = 0;

  // Places and names.
  // The folder of the running executable, without a trailing separator (the root stays "/").
  virtual std::string ApplicationFolder() = 0;
  // The user's home folder, without a trailing separator; empty when it cannot be found.
  virtual std::string HomeFolder() = 0;
  // The working folder that relative paths start from, without a trailing separator (the root
  // stays "/"); empty when it cannot be found (it was deleted). For making paths absolute
  // without std::filesystem, which would convert names through the ANSI code page on Windows.
  virtual std::string CurrentFolder() = 0;
  // The stand-in for short (8.3) path names where the platform has none: the path itself, in
  // double quotes when it holds a blank, so that the archiver receives it as one field. (On
  // Windows the short name, quoted the same way when it still holds a blank.)
  virtual std::string ShortPathName(const std::string& path) = 0;

  // Times and modes.
  // Sets the last-modified time of the file or folder at `path` (whole seconds since the epoch;
  // the access time stays). Refuses a symbolic link at `path` rather than touch what it leads to.
  virtual Status SetModifiedTime(const std::string& path, std::int64_t seconds) = 0;
  // The process's file-creation mask: the permission bits a new file or folder does not get
  // (0 on Windows, which keeps only a read-only attribute: a mode without the owner's write bit).
  virtual std::uint32_t Umask() = 0;
  // Now, in whole seconds since the epoch.
  virtual std::int64_t NowSeconds();
  // Sleeps the calling thread.
  virtual void SleepForMilliseconds(int ms);

  // Helpers over the calls above (not virtual: an Env overrides the calls they use).
  // True iff FindNormalFile finds a file.
  bool NormalFileExists(const std::string& path) { return FindNormalFile(path).has_value(); }
  // Last-modified time of what `path` leads to (links followed); fails when nothing is there.
  Status GetModifiedTime(const std::string& path, std::int64_t* seconds);
  // Size of the regular file `path` leads to (links followed); fails for anything else.
  Status GetFileSize(const std::string& path, std::uint64_t* size);
  // The mode a new file gets: 0666 less the umask.
  std::uint32_t DefaultFileMode() { return 0666 & ~Umask(); }
};

}  // namespace tessaly::platform
