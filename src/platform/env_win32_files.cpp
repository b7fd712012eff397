// The Windows Env's open files: readable, writable and scratch files, replacements, folders held
// open for work inside them, and locks.
#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/env_buffered.h"
#include "platform/env_internal.h"
#include "platform/env_win32_internal.h"
#include "platform/path.h"

#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#endif

namespace tessaly::platform::win32 {
namespace {

// The most one ReadFile or WriteFile call is asked to move.
constexpr std::size_t kMaxTransfer = 1u << 30;

std::string Joined(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == kSep ? folder + name : folder + kSep + name;
}

// Writes all of `data`; false with GetLastError set on a failure.
bool WriteAll(HANDLE h, const char* data, std::size_t size) {
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(h, data, DWORD(std::min(size, kMaxTransfer)), &written, nullptr)) return false;
    data += written;
    size -= written;
  }
  return true;
}

// Reads up to `capacity` bytes at `offset`, until the end; false with GetLastError set on a
// failure. Moves the handle's file pointer.
bool ReadFullAt(HANDLE h, std::uint64_t offset, char* buf, std::size_t capacity, std::size_t* got) {
  *got = 0;
  while (*got < capacity) {
    OVERLAPPED at{};
    const std::uint64_t position = offset + *got;
    at.Offset = DWORD(position);
    at.OffsetHigh = DWORD(position >> 32);
    DWORD n = 0;
    if (!ReadFile(h, buf + *got, DWORD(std::min(capacity - *got, kMaxTransfer)), &n, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return false;
    }
    if (n == 0) break;
    *got += n;
  }
  return true;
}

class Win32ReadableFile final : public internal::BufferedReadableFile {
 public:
  Win32ReadableFile(UniqueHandle h, std::string path, const FileInfo& info)
      : BufferedReadableFile(std::move(path), info), h_(std::move(h)) {}

 protected:
  Status ReadAt(std::uint64_t offset, char* buf, std::size_t capacity, std::size_t* got) override {
    if (!ReadFullAt(h_.get(), offset, buf, capacity, got)) return Failure("cannot read", path());
    return Status::Ok();
  }

 private:
  UniqueHandle h_;
};

class Win32WritableFile final : public internal::BufferedWritableFile {
 public:
  Win32WritableFile(UniqueHandle h, std::string path) : BufferedWritableFile(std::move(path)), h_(std::move(h)) {}

  HANDLE handle() const { return h_.get(); }

 protected:
  bool IsOpen() const override { return h_ != nullptr; }
  bool WriteAll(const char* data, std::size_t size) override { return win32::WriteAll(h_.get(), data, size); }
  bool SyncToDisk() override { return FlushFileBuffers(h_.get()); }
  bool CloseNow() override { return CloseHandle(h_.release()); }
  Status SystemFailure(const char* what) const override { return Failure(what, path()); }

 private:
  UniqueHandle h_;
};

class Win32ScratchFile final : public ScratchFile {
 public:
  Win32ScratchFile(UniqueHandle h, const std::string& folder)
      : writer_(std::move(h), "a temporary file in " + folder) {}

  Status Append(std::string_view data) override {
    Status s = writer_.Append(data);
    if (s.ok()) size_ += data.size();
    return s;
  }

  Status ReadAt(std::uint64_t offset, void* buf, std::size_t capacity, std::size_t* got) override {
    if (Status s = writer_.Flush(); !s.ok()) return s;
    const bool read = ReadFullAt(writer_.handle(), offset, static_cast<char*>(buf), capacity, got);
    const DWORD error = GetLastError();
    // The read moved the file pointer; the next append goes at the end again.
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(writer_.handle(), zero, nullptr, FILE_END)) return writer_.Fail("cannot write");
    if (!read) return Failure("cannot read", writer_.path(), error);
    return Status::Ok();
  }

  std::uint64_t Size() const override { return size_; }

 private:
  Win32WritableFile writer_;
  std::uint64_t size_ = 0;
};

// Clears the hidden attribute our temporary files are made with, so the file is a normal one
// once it is renamed into place.
bool MakeNormal(HANDLE h) {
  FILE_BASIC_INFO info{};  // zero times: left as they are
  info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info);
}

bool MoveReplacing(const std::wstring& from, const std::wstring& to) {
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

class Win32Replacement final : public internal::BufferedReplacement {
 public:
  Win32Replacement(std::string path, std::string temp, UniqueHandle h)
      : BufferedReplacement(std::move(path), std::move(temp)), writer_(std::move(h), temporaryPath()) {}
  ~Win32Replacement() override {
    if (!committed()) Discard();
  }

 protected:
  internal::BufferedWritableFile& writer() override { return writer_; }

  Status PutInPlace() override {
    Status s = writer_.Sync();
    if (s.ok() && !MakeNormal(writer_.handle())) s = writer_.Fail("cannot write");
    if (s.ok()) s = writer_.Close();
    std::wstring from, to;
    if (s.ok() && (!Widen(temporaryPath(), &from) || !Widen(path(), &to))) s = BadName("cannot replace", path());
    // With MOVEFILE_WRITE_THROUGH the rename is on the disk when the call returns.
    if (s.ok() && !MoveReplacing(from, to)) s = Failure("cannot replace", path());
    return s;
  }

  void RemoveTemporary() override {
    std::wstring temp;
    if (Widen(temporaryPath(), &temp)) DeleteFileW(temp.c_str());
  }

 private:
  Win32WritableFile writer_;
};

// The access a Folder holds its folder with. Without FILE_SHARE_DELETE nobody can rename or
// remove the folder while it is held, so a name below it cannot be made to lead elsewhere.
constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_TRAVERSE | SYNCHRONIZE;
constexpr DWORD kFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

class Win32Folder final : public Folder {
 public:
  Win32Folder(UniqueHandle h, std::string path) : h_(std::move(h)), path_(std::move(path)) {}

  const std::string& path() const override { return path_; }

  Status MakeSubfolder(const std::string& name, std::unique_ptr<Folder>* out) override {
    std::wstring full;
    if (Status s = Name(name, &full); !s.ok()) return s;
    if (!CreateDirectoryW(full.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      return Failure("cannot make the folder", At(name));
    return OpenSubfolder(name, out);
  }

  Status OpenSubfolder(const std::string& name, std::unique_ptr<Folder>* out) override {
    std::wstring full;
    if (Status s = Name(name, &full); !s.ok()) return s;
    if (IsLinkAt(full)) return Status::Error(At(name) + ": path leads through a symbolic link");
    UniqueHandle h = Own(CreateFileW(full.c_str(), kFolderAccess, kFolderShare, nullptr, OPEN_EXISTING, kOpenItself, nullptr));
    if (!h) return Failure("cannot open the folder", At(name));
    FileInfo info;
    if (!InfoOfHandle(h.get(), &info, nullptr)) return Failure("cannot open the folder", At(name));
    if (info.kind == EntryKind::kLink) return Status::Error(At(name) + ": path leads through a symbolic link");
    if (info.kind != EntryKind::kFolder) return Status::Error("cannot open the folder " + At(name) + ": not a folder");
    *out = std::make_unique<Win32Folder>(std::move(h), At(name));
    return Status::Ok();
  }

  Status Examine(const std::string& name, FileInfo* info) override {
    if (IsSelf(name)) {
      if (!InfoOfHandle(h_.get(), info, nullptr)) return Failure("cannot examine", path_);
      return Status::Ok();
    }
    std::wstring full;
    if (Status s = Name(name, &full); !s.ok()) return s;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(full.c_str(), GetFileExInfoStandard, &data)) {
      const DWORD error = GetLastError();
      if (!IsMissingError(error)) return Failure("cannot examine", At(name), error);
      *info = FileInfo{};
      return Status::Ok();
    }
    *info = InfoOf(data.dwFileAttributes, (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
                   data.ftLastWriteTime);
    return Status::Ok();
  }

  Status CreateFile(const std::string& name, std::unique_ptr<WritableFile>* out) override {
    std::wstring full;
    if (Status s = Name(name, &full); !s.ok()) return s;
    // CREATE_NEW fails for anything at the name, a link that leads nowhere included.
    UniqueHandle h = Own(CreateFileW(full.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) return Failure("cannot create", At(name));
    *out = AdoptWritable(std::move(h), At(name));
    return Status::Ok();
  }

  Status CreateTempFile(const std::string& name, std::string* created,
                        std::unique_ptr<WritableFile>* out) override {
    std::wstring full;
    if (Status s = Name(name, &full); !s.ok()) return s;
    std::string temp = internal::TempNamePatternFor(name);
    UniqueHandle h = CreateUnique(Joined(path_, ""), &temp, std::strlen(kLeftoverSuffix), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_DELETE, 0);
    if (!h) return Failure("cannot create a file beside", At(name));
    *out = AdoptWritable(std::move(h), At(temp));
    *created = temp;
    return Status::Ok();
  }

  Status Rename(const std::string& from, const std::string& to) override { return RenameInto(from, *this, to); }

  Status RenameInto(const std::string& from, Folder& destination, const std::string& to) override {
    auto* target = dynamic_cast<Win32Folder*>(&destination);
    if (target == nullptr) return Status::Error("cannot rename " + At(from) + ": the destination is no folder of this Env");
    std::wstring fromW, toW;
    if (Status s = Name(from, &fromW); !s.ok()) return s;
    if (Status s = target->Name(to, &toW); !s.ok()) return s;
    // One of our temporary files is hidden until it goes into place under its real name.
    if (IsLeftoverOf(from, to)) {
      const DWORD attributes = GetFileAttributesW(fromW.c_str());
      const DWORD rest = attributes & ~DWORD(FILE_ATTRIBUTE_HIDDEN);
      if (attributes != INVALID_FILE_ATTRIBUTES && rest != attributes && !IsReparsePoint(attributes))
        SetFileAttributesW(fromW.c_str(), rest ? rest : FILE_ATTRIBUTE_NORMAL);
    }
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails (ERROR_NOT_SAME_DEVICE)
    // rather than copy, as a rename between file systems fails elsewhere.
    if (!MoveReplacing(fromW, toW)) return Failure("cannot rename " + At(from) + " to", target->At(to));
    return Status::Ok();
  }

  Status Remove(const std::string& name) override {
    std::wstring full;
    if (Status s = Name(name, &full); !s.ok()) return s;
    const DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Failure("cannot delete", At(name));
    if (IsFolder(attributes) && !IsReparsePoint(attributes))
      return Status::Error("cannot delete " + At(name) + ": it is a folder");
    if (!RemoveEntry(full, attributes)) return Failure("cannot delete", At(name));
    return Status::Ok();
  }

  Status MakeLink(const std::string& name, const std::string& target) override {
    std::wstring full, targetW;
    if (Status s = Name(name, &full); !s.ok()) return s;
    if (!Widen(target, &targetW)) return BadName("cannot make the link", At(name));
    // A link to a folder must say so when it is made.
    std::wstring resolved = targetW;
    if (RootLength(targetW) == 0) Widen(Joined(path_, target), &resolved);
    const DWORD targetAttributes = GetFileAttributesW(resolved.c_str());
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (targetAttributes != INVALID_FILE_ATTRIBUTES && IsFolder(targetAttributes)) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    if (!CreateSymbolicLinkW(full.c_str(), targetW.c_str(), flags)) return Failure("cannot make the link", At(name));
    // Some systems (wine) answer success and make nothing.
    const DWORD made = GetFileAttributesW(full.c_str());
    if (made == INVALID_FILE_ATTRIBUTES || !IsReparsePoint(made))
      return Status::Error("cannot make the link " + At(name) + ": the system makes no symbolic links");
    return Status::Ok();
  }

  // Windows keeps no permission bits: a mode without the owner's write bit makes the file
  // read-only, any other makes it writable. Folders keep their attributes.
  Status SetMode(const std::string& name, std::uint32_t mode) override {
    if (IsSelf(name)) return Status::Ok();  // a folder has no mode here, as below
    std::wstring full;
    if (Status s = Name(name, &full); !s.ok()) return s;
    const DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Failure("cannot set the mode of", At(name));
    if (IsReparsePoint(attributes)) return Status::Error("cannot set the mode of " + At(name) + ": it is a symbolic link");
    if (IsFolder(attributes)) return Status::Ok();
    DWORD wanted = (mode & 0200) ? attributes & ~DWORD(FILE_ATTRIBUTE_READONLY) : attributes | FILE_ATTRIBUTE_READONLY;
    if (wanted == 0) wanted = FILE_ATTRIBUTE_NORMAL;
    if (wanted != attributes && !SetFileAttributesW(full.c_str(), wanted)) return Failure("cannot set the mode of", At(name));
    return Status::Ok();
  }

  Status SetModifiedTime(const std::string& name, std::int64_t seconds) override {
    if (IsSelf(name)) {
      // The held folder itself, whatever took its name since: a second handle to the same one.
      UniqueHandle h = Own(ReOpenFile(h_.get(), FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES, kFolderShare,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
      const FILETIME time = FileTimeOf(seconds);
      if (!h || !SetFileTime(h.get(), nullptr, nullptr, &time)) return Failure("cannot set the time of", path_);
      return Status::Ok();
    }
    std::wstring full;
    if (Status s = Name(name, &full); !s.ok()) return s;
    if (IsLinkAt(full)) return Status::Error("cannot set the time of " + At(name) + ": it is a symbolic link");
    UniqueHandle h = Own(CreateFileW(full.c_str(), FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                     OPEN_EXISTING, kOpenItself, nullptr));
    if (!h) return Failure("cannot set the time of", At(name));
    FileInfo info;
    if (!InfoOfHandle(h.get(), &info, nullptr)) return Failure("cannot set the time of", At(name));
    if (info.kind == EntryKind::kLink) return Status::Error("cannot set the time of " + At(name) + ": it is a symbolic link");
    const FILETIME time = FileTimeOf(seconds);
    if (!SetFileTime(h.get(), nullptr, nullptr, &time)) return Failure("cannot set the time of", At(name));
    return Status::Ok();
  }

 private:
  std::string At(const std::string& name) const { return Joined(path_, name); }
  // "." names the opened folder itself, for the calls that allow it.
  static bool IsSelf(const std::string& name) { return name == "."; }

  // The full wide path of `name`, which must be one name within the folder. Windows reads "/"
  // as a separator too, and ":" opens a file's alternate stream: neither may be in a name.
  Status Name(const std::string& name, std::wstring* full) const {
    if (!internal::IsSingleName(name) || name.find_first_of("/:") != std::string::npos)
      return Status::Error(At(name) + ": not a single name within the folder");
    if (!Widen(At(name), full)) return BadName("cannot use", At(name));
    return Status::Ok();
  }

  UniqueHandle h_;  // held so that the folder stays where it is
  std::string path_;
};

class Win32FileLock final : public FileLock {
 public:
  Win32FileLock(UniqueHandle h, std::string path) : h_(std::move(h)), path_(std::move(path)) {}
  // Closing the handle releases the lock; so does the end of the process, however it ends.
  const std::string& path() const override { return path_; }

 private:
  UniqueHandle h_;
  std::string path_;
};

// Opens `path` with the flags given and checks that it is a regular file that is not a link.
// `what` starts the failure's reason.
Status OpenRegular(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                   const char* what, UniqueHandle* out, FileInfo* info) {
  std::wstring wide;
  if (!Widen(path, &wide)) return BadName(what, path);
  if ((flags & FILE_FLAG_OPEN_REPARSE_POINT) && IsLinkAt(wide))
    return Status::Error(std::string(what) + " " + path + ": it is a symbolic link");
  UniqueHandle h = Own(CreateFileW(wide.c_str(), access, share, nullptr, disposition, flags, nullptr));
  if (!h) {
    const DWORD error = GetLastError();
    // A folder opened without backup semantics is refused as "access denied": say what it is.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && IsFolder(attributes))
      return Status::Error(std::string(what) + " " + path + ": not a regular file");
    return Failure(what, path, error);
  }
  if (!InfoOfHandle(h.get(), info, nullptr)) return Failure(what, path);
  if (info->kind == EntryKind::kLink) return Status::Error(std::string(what) + " " + path + ": it is a symbolic link");
  if (info->kind != EntryKind::kFile) return Status::Error(std::string(what) + " " + path + ": not a regular file");
  *out = std::move(h);
  return Status::Ok();
}

}  // namespace

Status OpenReadable(const std::string& path, std::unique_ptr<ReadableFile>* out) {
  UniqueHandle h;
  FileInfo info;
  // Links are followed here: no FILE_FLAG_OPEN_REPARSE_POINT.
  if (Status s = OpenRegular(path, GENERIC_READ, kShareAll, OPEN_EXISTING, 0, "cannot open", &h, &info); !s.ok())
    return s;
  *out = std::make_unique<Win32ReadableFile>(std::move(h), path, info);
  return Status::Ok();
}

std::unique_ptr<WritableFile> AdoptWritable(UniqueHandle handle, std::string path) {
  return std::make_unique<Win32WritableFile>(std::move(handle), std::move(path));
}

Status OpenAppendable(const std::string& path, std::unique_ptr<WritableFile>* out) {
  UniqueHandle h;
  FileInfo info;
  // Append access only: every write goes to the end of the file.
  if (Status s = OpenRegular(path, FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, "cannot write", &h, &info);
      !s.ok())
    return s;
  *out = AdoptWritable(std::move(h), path);
  return Status::Ok();
}

UniqueHandle CreateUnique(const std::string& folder, std::string* name, std::size_t suffixLength, DWORD access,
                          DWORD share, DWORD extraFlags) {
  if (name->size() < 6 + suffixLength) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  const std::size_t at = name->size() - suffixLength - 6;
  for (int attempt = 0; attempt < 100; ++attempt) {
    Randomize(name, at);
    std::wstring full;
    if (!Widen(Joined(folder, *name), &full)) {
      SetLastError(ERROR_INVALID_NAME);
      return nullptr;
    }
    UniqueHandle h = Own(CreateFileW(full.c_str(), access, share, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_HIDDEN | extraFlags, nullptr));
    if (h) return h;
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return nullptr;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return nullptr;
}

Status CreateScratch(const std::string& folder, std::unique_ptr<ScratchFile>* out) {
  std::string name = "tessaly-scratch-XXXXXX";
  // The system deletes the file when its last handle closes, also when the process dies.
  UniqueHandle h = CreateUnique(folder, &name, 0, GENERIC_READ | GENERIC_WRITE, 0,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
  if (!h) return Failure("cannot create a temporary file in", folder);
  *out = std::make_unique<Win32ScratchFile>(std::move(h), folder);
  return Status::Ok();
}

Status StartReplacement(const std::string& path, std::unique_ptr<Replacement>* out) {
  std::string folder, name;
  internal::SplitPath(path, &folder, &name);
  std::string temp = internal::TempNamePatternFor(name);
  // Others may read the new content while it is written (the download tests the archive).
  UniqueHandle h = CreateUnique(folder, &temp, std::strlen(kLeftoverSuffix), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, 0);
  if (!h) return Failure("cannot create a file beside", path);
  *out = std::make_unique<Win32Replacement>(path, folder + temp, std::move(h));
  return Status::Ok();
}

Status OpenFolderAt(const std::string& path, std::unique_ptr<Folder>* out) {
  std::wstring wide;
  if (!Widen(path, &wide)) return BadName("cannot open the folder", path);
  // Links on the way and at the end are followed: the caller chose the path.
  UniqueHandle h = Own(CreateFileW(wide.c_str(), kFolderAccess, kFolderShare, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return Failure("cannot open the folder", path);
  FileInfo info;
  if (!InfoOfHandle(h.get(), &info, nullptr)) return Failure("cannot open the folder", path);
  if (info.kind != EntryKind::kFolder) return Status::Error("cannot open the folder " + path + ": not a folder");
  std::string shown = path;
  while (shown.size() > 1 && shown.back() == kSep && !(shown.size() == 3 && shown[1] == ':')) shown.pop_back();
  *out = std::make_unique<Win32Folder>(std::move(h), shown);
  return Status::Ok();
}

Status LockFileAt(const std::string& path, std::unique_ptr<FileLock>* out) {
  UniqueHandle h;
  FileInfo info;
  if (Status s = OpenRegular(path, GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, "cannot lock", &h, &info);
      !s.ok())
    return s;
  // A byte-range lock belongs to the handle, so a second lock within this process is refused too.
  OVERLAPPED whole{};
  if (!LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
    const DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION)
      return Status::Error("cannot lock " + path + ": " + kLockHeldReason);
    return Failure("cannot lock", path, error);
  }
  *out = std::make_unique<Win32FileLock>(std::move(h), path);
  return Status::Ok();
}

}  // namespace tessaly::platform::win32
