// The Windows Env on the wide-character API: lookups, listers, folders, times and places. The
// open files it hands out live in env_win32_files.cpp. Hidden and system files are told by their
// attributes (a leading "." means nothing here); reparse points are reported as links and never
// followed by a lister.
#include <chrono>
#include <cwchar>
#include <cwctype>
#include <string_view>
#include <thread>

#include "platform/env.h"
#include "platform/env_internal.h"
#include "platform/env_win32_internal.h"
#include "platform/path.h"

namespace tessaly::platform {
namespace {

using namespace win32;

// Calls `visit(const WIN32_FIND_DATAW&)` for every entry of `folder` but "." and "..", in the
// order the file system yields them. Returns ERROR_SUCCESS, or the error that stopped the listing.
template <class Visit>
DWORD ForEachEntry(const std::string& folder, Visit visit) {
  // The search pattern is the folder plus one backslash and "*": both "C:\data" and "C:\data\"
  // become "C:\data\*". A folder that cannot be widened ends here with ERROR_INVALID_NAME, before
  // anything is visited.
  std::wstring pattern;
  if (!Widen(folder, &pattern)) return ERROR_INVALID_NAME;
  // Kept without the wildcard, because the error branch below asks about the folder itself.
  const std::wstring folderW = pattern;
  if (pattern.empty() || pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data;
  // FindExInfoBasic leaves out the short 8.3 names, so a visitor must not count on
  // cAlternateFileName being filled.
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return error;
    // The root of an empty drive has not even "." in it; anywhere else the folder is missing.
    const DWORD attributes = GetFileAttributesW(folderW.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && IsFolder(attributes) ? ERROR_SUCCESS : ERROR_PATH_NOT_FOUND;
  }
  do {
    // The same `data` is overwritten by each FindNextFileW, so a visitor must copy what it wants
    // to keep.
    if (std::wcscmp(data.cFileName, L".") != 0 && std::wcscmp(data.cFileName, L"..") != 0) visit(data);
  } while (FindNextFileW(find, &data));
  // Read before FindClose, which may change the last error. By now the entries before a failure
  // have already been visited, so a caller that wants all or nothing has to drop what it gathered.
  const DWORD error = GetLastError();
  FindClose(find);
  return error == ERROR_NO_MORE_FILES ? ERROR_SUCCESS : error;
}

std::uint64_t SizeOf(const WIN32_FIND_DATAW& data) {
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined. A high part of 1
  // and a low part of 0 give 4294967296 bytes.
  return (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Opens what `path` leads to (links followed) just to look at it.
UniqueHandle OpenToLook(const std::wstring& path) {
  // Asking for the attributes alone needs no right to read the data, and
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder. Without
  // FILE_FLAG_OPEN_REPARSE_POINT the open goes through links.
  return Own(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// What `path` leads to, links followed; false with GetLastError set when it cannot be opened.
bool InfoFollowed(const std::wstring& path, FileInfo* info) {
  UniqueHandle h = OpenToLook(path);
  return h && InfoOfHandle(h.get(), info, nullptr);
}

// True iff `name` is what NewTempFile(folder, prefix) makes through GetTempFileNameW: up to three
// characters of the prefix, a hexadecimal number of one to four digits and ".tmp" (Windows
// writes the digits in capitals, wine in small letters).
bool IsTempFileName(std::wstring_view name, std::wstring_view prefix) {
  // With the prefix "backup" only "bac" counts: "bac1F.tmp" passes with the digits "1F", while
  // "bac12345.tmp" has one digit too many.
  prefix = prefix.substr(0, 3);
  constexpr std::wstring_view kTmp = L".tmp";
  // This size check also guards the subtraction below: at least one character is left for the
  // digits, so "bac.tmp" fails here and the length cannot wrap around. The prefix is compared with
  // its case.
  if (name.size() < prefix.size() + 1 + kTmp.size() || name.substr(0, prefix.size()) != prefix) return false;
  const std::wstring_view digits = name.substr(prefix.size(), name.size() - prefix.size() - kTmp.size());
  if (digits.size() > 4) return false;
  for (const wchar_t c : digits) {
    // iswxdigit may accept more than ASCII in some locales; the second test keeps the digits to
    // plain 0-9, a-f and A-F.
    if (!std::iswxdigit(c) || c > 0x7f) return false;
  }
  const std::wstring_view ending = name.substr(name.size() - kTmp.size());
  for (std::size_t i = 0; i < kTmp.size(); ++i) {
    if (std::towlower(ending[i]) != kTmp[i]) return false;
  }
  return true;
}

// True iff the file at `path` is owned by the user this process runs as.
bool OwnedByThisUser(const std::wstring& path) {
  // `owner` will point into `descriptor`, so the descriptor may be freed only after EqualSid has
  // run. Whatever cannot be found out gives false, which makes RemoveOldFiles leave the file
  // alone.
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                            nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  bool own = false;
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    // GetTokenInformation writes the SID behind the TOKEN_USER and points User.Sid at it. The
    // union gives the bytes the alignment of the structure and room for the longest SID, so one
    // call is enough.
    union {
      TOKEN_USER user;
      char bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    } buffer;
    DWORD size = 0;
    own = GetTokenInformation(token, TokenUser, &buffer, sizeof buffer, &size) && owner != nullptr &&
          EqualSid(owner, buffer.user.User.Sid);
    CloseHandle(token);
  }
  LocalFree(descriptor);
  return own;
}

// Deletes the regular files in `folder` that `ours(const WIN32_FIND_DATAW&)` accepts and that
// were last modified before `olderThan` (with `ownOnly`, only those of this user); links, folders
// and devices stay. A folder that cannot be read removes nothing. Returns how many went.
template <class Match>
int RemoveOldFiles(const std::string& folder, std::int64_t olderThan, bool ownOnly, const Match& ours) {
  // Names are gathered first and deleted after the listing has ended, so that the deletions do not
  // change the folder while it is being read, and a listing that breaks off halfway deletes
  // nothing.
  std::vector<std::wstring> doomed;
  const DWORD error = ForEachEntry(folder, [&](const WIN32_FIND_DATAW& data) {
    const DWORD a = data.dwFileAttributes;
    if (IsFolder(a) || IsReparsePoint(a) || (a & FILE_ATTRIBUTE_DEVICE)) return;
    // The comparison is strict: with `olderThan` at 1000, a file last written at 999 is a
    // candidate and one written at 1000 stays.
    if (SecondsOf(data.ftLastWriteTime) < olderThan && ours(data)) doomed.push_back(data.cFileName);
  });
  std::wstring folderW;
  if (error != ERROR_SUCCESS || !Widen(folder, &folderW)) return 0;
  if (!folderW.empty() && folderW.back() != L'\\') folderW += L'\\';
  int removed = 0;
  for (const std::wstring& entry : doomed) {
    const std::wstring full = folderW + entry;
    // The owner is asked for only here, for files that already match by name and age, because it
    // takes a security lookup on the full path for each one.
    if (ownOnly && !OwnedByThisUser(full)) continue;
    // A file that cannot be deleted, such as one held open without delete sharing, is just not
    // counted, and the loop goes on to the next.
    removed += DeleteFileW(full.c_str()) ? 1 : 0;
  }
  return removed;
}

// Keeps no data of its own: each call widens its paths, asks the system afresh and narrows the
// names it returns. Path lookups that do not follow links read the entry's attributes; those that
// do go through InfoFollowed, which opens the target.
class Win32Env final : public Env {
 public:
  // Returns the name as the folder stores it, without the path: asking for "C:\data\README.TXT"
  // may give "ReadMe.txt".
  std::optional<std::string> FindNormalFile(const std::string& path) override {
    if (path.empty() || path.back() == kSep) return std::nullopt;
    // The lookup is of one name: a wildcard would match others.
    if (path.find_first_of("*?") != std::string::npos) return std::nullopt;
    std::wstring wide;
    if (!Widen(path, &wide)) return std::nullopt;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW(wide.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return std::nullopt;
    FindClose(find);
    if (IsFolder(data.dwFileAttributes) || IsHiddenOrSystem(data.dwFileAttributes)) return std::nullopt;
    // The attributes tested so far are those of the link itself, so a hidden link is refused
    // whatever it leads to. A visible one counts only if it ends at a regular file.
    if (IsReparsePoint(data.dwFileAttributes)) {
      FileInfo target;
      if (!InfoFollowed(wide, &target) || target.kind != EntryKind::kFile) return std::nullopt;
    }
    std::string name;
    if (!Narrow(data.cFileName, &name)) return std::nullopt;
    return name;
  }

  bool AnythingExists(const std::string& path) override {
    std::wstring wide;
    if (path.empty() || !Widen(path, &wide)) return false;
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    // Without a trailing separator any entry counts, even a link that leads nowhere, since
    // GetFileAttributesW does not follow it. With one, the path has to be a folder or a link to a
    // folder.
    if (path.back() != kSep) return true;
    if (!IsReparsePoint(attributes)) return IsFolder(attributes);
    FileInfo target;
    return InfoFollowed(wide, &target) && target.kind == EntryKind::kFolder;
  }

  Status Examine(const std::string& path, bool followLinks, FileInfo* info) override {
    std::wstring wide;
    if (!Widen(path, &wide)) return BadName("cannot examine", path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    // This describes the entry itself, links not followed, and needs no handle. A missing path is
    // not a failure: the caller gets Ok and a default FileInfo.
    if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
      const DWORD error = GetLastError();
      if (!IsMissingError(error)) return Failure("cannot examine", path, error);
      *info = FileInfo{};
      return Status::Ok();
    }
    if (!followLinks || !IsReparsePoint(data.dwFileAttributes)) {
      *info = InfoOf(data.dwFileAttributes, (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
                     data.ftLastWriteTime);
      return Status::Ok();
    }
    if (!InfoFollowed(wide, info)) {
      const DWORD error = GetLastError();
      if (!IsMissingError(error)) return Failure("cannot examine", path, error);
      *info = FileInfo{};  // a link that leads nowhere
    }
    return Status::Ok();
  }

  bool SameFile(const std::string& a, const std::string& b) override {
    std::wstring wa, wb;
    FileInfo ia, ib;
    // Compares identities, not names, so two hard links to one file are the same. False also comes
    // back when either path cannot be opened, so it does not prove that the files differ.
    return Widen(a, &wa) && Widen(b, &wb) && InfoFollowed(wa, &ia) && InfoFollowed(wb, &ib) && ia.id == ib.id;
  }

  Status ReadWholeFile(const std::string& path, std::string* bytes) override {
    std::unique_ptr<ReadableFile> file;
    if (Status s = OpenReadable(path, &file); !s.ok()) return s;
    return internal::ReadToEnd(*file, bytes);
  }

  Status DeleteFile(const std::string& path) override {
    std::wstring wide;
    if (!Widen(path, &wide)) return BadName("cannot delete", path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    // Unlike in Examine, a missing file is a failure here.
    if (attributes == INVALID_FILE_ATTRIBUTES) return Failure("cannot delete", path);
    if (IsFolder(attributes) && !IsReparsePoint(attributes))
      return Status::Error("cannot delete " + path + ": it is a folder");
    // A junction or a link to a folder is removed as a folder entry; what it leads to stays.
    if (!RemoveEntry(wide, attributes)) return Failure("cannot delete", path);
    return Status::Ok();
  }

  Status MakeSureDirectoryPathExists(const std::string& path) override {
    const auto pos = path.rfind(kSep);
    if (pos == std::string::npos) return Status::Error("cannot make the folders of " + path + ": no folder in it");
    const std::string folder = path.substr(0, pos + 1);
    std::wstring wide;
    if (!Widen(folder, &wide)) return BadName("cannot make the folder", folder);
    // The search starts behind the root, which is never created. For "C:\a\b\" with a root of 3
    // characters, separators are found at 4 and 6, making "C:\a" and then "C:\a\b".
    const std::size_t rootLength = RootLength(wide);
    DWORD lastError = ERROR_SUCCESS;
    for (std::size_t at = wide.find(L'\\', rootLength); at != std::wstring::npos; at = wide.find(L'\\', at + 1)) {
      // In a doubled separator, as in "C:\a\\b\", the second one ends no new name and is skipped.
      if (at == 0 || wide[at - 1] == L'\\') continue;
      // An error does not stop the loop: a parent may refuse creation although it exists, and the
      // folders below may still be made. The check after the loop decides, and the last error
      // serves only for its message.
      if (!CreateDirectoryW(wide.substr(0, at).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        lastError = GetLastError();
    }
    FileInfo info;
    if (InfoFollowed(wide, &info) && info.kind == EntryKind::kFolder) return Status::Ok();
    if (lastError != ERROR_SUCCESS) return Failure("cannot make the folder", folder, lastError);
    return Status::Error("cannot make the folder " + folder + ": something else stands there");
  }

  Status ListSubfolders(const std::string& folder, std::vector<std::string>* names) override {
    names->clear();
    const DWORD error = ForEachEntry(folder, [&](const WIN32_FIND_DATAW& data) {
      const DWORD a = data.dwFileAttributes;
      std::string name;
      // A folder whose name cannot be narrowed is left out without notice, since the result has no
      // place to report it.
      if (IsFolder(a) && !IsReparsePoint(a) && !IsHiddenOrSystem(a) && Narrow(data.cFileName, &name))
        names->push_back(std::move(name));
    });
    if (error != ERROR_SUCCESS) {
      names->clear();
      return Status::Error(SystemReason(error));
    }
    return Status::Ok();
  }

  Status ListFiles(const std::string& folder, std::vector<FileEntry>* files,
                   std::vector<UnexaminedEntry>* unexamined) override {
    return internal::ListFilesByListFolder(*this, folder, files, unexamined);
  }

  Status ListFolder(const std::string& folder, FolderVisitor* visitor) override {
    // One string serves the whole listing and each entry overwrites it, so a reference to it is
    // good only during the visitor's call.
    std::string name;
    const DWORD error = ForEachEntry(folder, [&](const WIN32_FIND_DATAW& data) {
      const DWORD a = data.dwFileAttributes;
      if (IsReparsePoint(a) || IsHiddenOrSystem(a)) return;
      const bool named = Narrow(data.cFileName, &name);
      if (IsFolder(a)) {
        if (named) visitor->Subfolder(name);
      } else if (!named) {
        visitor->Unexamined(NarrowForMessage(data.cFileName), "the name is not valid Unicode");
      } else {
        visitor->File(name, SecondsOf(data.ftLastWriteTime));
      }
    });
    // The visitor may already have been told of some entries when this failure is returned.
    if (error != ERROR_SUCCESS) return Status::Error(SystemReason(error));
    return Status::Ok();
  }

  Status ListEntries(const std::string& folder, std::vector<FolderEntry>* entries) override {
    entries->clear();
    const DWORD error = ForEachEntry(folder, [&](const WIN32_FIND_DATAW& data) {
      std::string name;
      // Hidden and system entries and links are listed here, unlike in ListFolder; only names that
      // cannot be narrowed are missing.
      if (!Narrow(data.cFileName, &name)) return;
      entries->push_back({std::move(name), InfoOf(data.dwFileAttributes, SizeOf(data), data.ftLastWriteTime).kind});
    });
    if (error != ERROR_SUCCESS) {
      entries->clear();
      return Failure("cannot list", folder, error);
    }
    return Status::Ok();
  }

  Status OpenFolder(const std::string& path, std::unique_ptr<Folder>* out) override {
    return OpenFolderAt(path, out);
  }

  Status NewReadableFile(const std::string& path, std::unique_ptr<ReadableFile>* out) override {
    return OpenReadable(path, out);
  }

  Status NewAppendableFile(const std::string& path, std::unique_ptr<WritableFile>* out) override {
    return OpenAppendable(path, out);
  }

  Status NewScratchFile(std::unique_ptr<ScratchFile>* out) override { return CreateScratch(TempFolder(), out); }

  Status NewReplacement(const std::string& path, std::unique_ptr<Replacement>* out) override {
    return StartReplacement(path, out);
  }

  int RemoveLeftoversBeside(const std::string& path, std::int64_t olderThan) override {
    std::string folder, name;
    internal::SplitPath(path, &folder, &name);
    // Ownership is not asked about here, unlike in RemoveTempFiles: a leftover that matches by
    // name and age goes whoever made it.
    return RemoveOldFiles(folder, olderThan, false, [&](const WIN32_FIND_DATAW& data) {
      std::string entry;
      return Narrow(data.cFileName, &entry) && IsLeftoverOf(entry, name);
    });
  }

  int RemoveTempFiles(const std::string& folder, const std::string& prefix, std::int64_t olderThan) override {
    std::wstring prefixW;
    if (!Widen(prefix, &prefixW)) return 0;
    // The temporary folder may be shared: only our own files, never another user's.
    return RemoveOldFiles(folder.empty() ? std::string(".") : folder, olderThan, true,
                          [&](const WIN32_FIND_DATAW& data) { return IsTempFileName(data.cFileName, prefixW); });
  }

  Status LockFile(const std::string& path, std::unique_ptr<FileLock>* out) override { return LockFileAt(path, out); }

  std::string TempFolder() override {
    wchar_t buffer[MAX_PATH + 2];
    const DWORD n = GetTempPathW(DWORD(std::size(buffer)), buffer);
    std::string folder;
    // On success `n` excludes the terminator; when the buffer is too small it is the size needed,
    // hence the test for `n` at or above the buffer size.
    if (n == 0 || n >= std::size(buffer) || !Narrow(std::wstring_view(buffer, n), &folder)) folder = "C:\\Windows\\Temp";
    if (folder.back() != kSep) folder += kSep;
    return folder;
  }

  Status NewTempFile(const std::string& folder, const std::string& prefix, std::string* path,
                     std::unique_ptr<WritableFile>* file) override {
    std::wstring folderW, prefixW;
    if (!Widen(folder, &folderW) || !Widen(prefix, &prefixW)) return BadName("cannot create a temporary file in", folder);
    wchar_t buffer[MAX_PATH + 1];
    // GetTempFileNameW makes the file itself (empty), named by up to three characters of the
    // prefix and a hexadecimal number.
    if (GetTempFileNameW(folderW.c_str(), prefixW.c_str(), 0, buffer) == 0)
      return Failure("cannot create a temporary file in", folder);
    std::string made;
    if (!Narrow(buffer, &made)) {
      // The file already exists by now, so each failure from here on deletes it again.
      DeleteFileW(buffer);
      return Status::Error("cannot create a temporary file in " + folder + ": its name is not valid Unicode");
    }
    // With a null `file` the caller wants only the name, and the empty file stays on the disk to
    // hold it.
    if (file) {
      // OPEN_EXISTING because the file has just been made. Should a link have taken its place
      // since, FILE_FLAG_OPEN_REPARSE_POINT opens the link itself and not its target. Others may
      // read the file while it is open but not write it.
      UniqueHandle h = Own(CreateFileW(buffer, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
      if (!h) {
        const Status failed = Failure("cannot open", made);
        DeleteFileW(buffer);
        return failed;
      }
      *file = AdoptWritable(std::move(h), made);
    }
    *path = made;
    return Status::Ok();
  }

  std::string ApplicationFolder() override {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
      // A path that does not fit is cut off and `n` equals the buffer size, so only a smaller `n`
      // is a whole path. Otherwise the buffer doubles, from 260 to 520 and so on.
      const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
      if (n == 0) return std::string(kRootFolder);
      if (n < buffer.size()) {
        buffer.resize(n);
        break;
      }
      buffer.resize(buffer.size() * 2);
    }
    const std::size_t rootLength = RootLength(buffer);
    const auto pos = buffer.rfind(L'\\');
    // "C:\tools\app.exe" is cut at 8 to "C:\tools". For "C:\app.exe" the last separator, at 2,
    // lies within the root of 3, so "C:\" is kept whole; "C:" alone would mean the drive's current
    // folder.
    buffer.resize(pos == std::wstring::npos ? 0 : pos < rootLength ? rootLength : pos);
    std::string folder;
    if (buffer.empty() || !Narrow(buffer, &folder)) return std::string(kRootFolder);
    return folder;
  }

  std::string HomeFolder() override {
    wchar_t buffer[32768];
    const DWORD n = GetEnvironmentVariableW(L"USERPROFILE", buffer, DWORD(std::size(buffer)));
    std::string home;
    // An unset variable gives 0 and so an empty result, which callers must expect.
    if (n == 0 || n >= std::size(buffer) || !Narrow(std::wstring_view(buffer, n), &home)) return {};
    const std::size_t rootLength = RootLength(home);
    while (home.size() > rootLength && home.back() == kSep) home.pop_back();
    return home;
  }

  std::string CurrentFolder() override {
    wchar_t buffer[32768];
    const DWORD n = GetCurrentDirectoryW(DWORD(std::size(buffer)), buffer);
    std::string folder;
    if (n == 0 || n >= std::size(buffer) || !Narrow(std::wstring_view(buffer, n), &folder)) return {};
    // Trailing separators go, but not the one that belongs to the root: "C:\" stays as it is.
    const std::size_t rootLength = RootLength(folder);
    while (folder.size() > rootLength && folder.back() == kSep) folder.pop_back();
    return folder;
  }

  std::string ShortPathName(const std::string& path) override {
    // The given path is the answer whenever the system has no short one, for example because
    // nothing exists there.
    std::string shortName = path;
    std::wstring wide;
    if (Widen(path, &wide)) {
      std::wstring buffer(MAX_PATH, L'\0');
      DWORD n = GetShortPathNameW(wide.c_str(), buffer.data(), DWORD(buffer.size()));
      if (n >= buffer.size()) {  // too small: n is the size needed
        buffer.resize(n);
        n = GetShortPathNameW(wide.c_str(), buffer.data(), DWORD(buffer.size()));
      }
      std::string narrowed;
      // The upper bound also catches a second call that still did not fit, where `n` is again a
      // size and not a length.
      if (n > 0 && n < buffer.size() && Narrow(std::wstring_view(buffer.data(), n), &narrowed)) shortName = narrowed;
    }
    // A volume without short names leaves blanks in; the archiver must still see one field.
    if (shortName.find(' ') == std::string::npos) return shortName;
    // The quotes are part of the result, also when the lookup failed and the given path has a
    // blank, so a caller must not add its own or open the result as a path.
    return "\"" + shortName + "\"";
  }

  Status SetModifiedTime(const std::string& path, std::int64_t seconds) override {
    std::wstring wide;
    if (!Widen(path, &wide)) return BadName("cannot set the time of", path);
    if (IsLinkAt(wide)) return Status::Error("cannot set the time of " + path + ": it is a symbolic link");
    UniqueHandle h = Own(CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                     OPEN_EXISTING, kOpenItself, nullptr));
    if (!h) return Failure("cannot set the time of", path);
    FileInfo info;
    if (!InfoOfHandle(h.get(), &info, nullptr)) return Failure("cannot set the time of", path);
    // The check by name above can be outdated by the time of the open, so the open handle is asked
    // again; the time is then set through that same handle.
    if (info.kind == EntryKind::kLink) return Status::Error("cannot set the time of " + path + ": it is a symbolic link");
    const FILETIME time = FileTimeOf(seconds);
    // The null arguments leave the creation and last access times as they are.
    if (!SetFileTime(h.get(), nullptr, nullptr, &time)) return Failure("cannot set the time of", path);
    return Status::Ok();
  }

  // Windows has no creation mask; a new file is 0666 (not read-only).
  std::uint32_t Umask() override { return 0; }

};

}  // namespace

Env* Env::Default() {
  // The first call makes the object, and C++ lets only one thread do so while others wait.
  static Env* const env = new Win32Env;  // never destroyed: threads may still use it at exit
  return env;
}

}  // namespace tessaly::platform
