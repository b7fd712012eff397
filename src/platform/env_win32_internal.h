#pragma once
// Pieces shared by the Windows platform files (env_win32*.cpp, fs_win32.cpp, codepage_win32.cpp,
// secret_store_dpapi.cpp); not for use above the platform layer. Paths and texts are UTF-8
// inside the program and UTF-16 at the Win32 calls: the conversion happens here and only here.
#include "platform/win32_api.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace tessaly::platform::win32 {

// --- Text ----------------------------------------------------------------------------------

// UTF-8 to UTF-16. False (and *wide unchanged) for bytes that are not valid UTF-8 or hold a NUL,
// which no Windows name can hold.
bool Widen(std::string_view utf8, std::wstring* wide);
// UTF-16 to UTF-8. False for a text with an unpaired surrogate (NTFS names may hold one), which
// UTF-8 cannot carry; *utf8 is then unchanged.
bool Narrow(std::wstring_view wide, std::string* utf8);
// As Narrow, with U+FFFD in place of an unpaired surrogate: for messages only.
std::string NarrowForMessage(std::wstring_view wide);

// How many characters of `path` its root takes: 3 for "C:\", all of "\\server\share\" (and of
// "\\?\C:\"), 1 for a bare "\", 0 for a relative path.
template <class Text>
std::size_t RootLength(const Text& path) {
  using Char = typename Text::value_type;
  const Char sep = Char('\\');
  if (path.size() >= 3 && path[1] == Char(':') && path[2] == sep) return 3;
  if (path.size() >= 2 && path[0] == sep && path[1] == sep) {
    std::size_t n = 0;
    for (int seen = 0; n < path.size() && seen < 4; ++n) seen += path[n] == sep;
    return n;
  }
  return !path.empty() && path[0] == sep ? 1 : 0;
}

// --- Failures ------------------------------------------------------------------------------

// The system's own words for `error` (FormatMessageW, trailing line end and period dropped).
std::string SystemReason(DWORD error);
// A failure "<what> <path>: <the system's reason for error>".
Status Failure(const std::string& what, const std::string& path, DWORD error = GetLastError());
// The failure for a path whose text cannot be a Windows name (not UTF-8, or a NUL in it).
Status BadName(const std::string& what, const std::string& path);
// True for the errors that mean "nothing is there" (the file, or a folder on the way, is missing).
bool IsMissingError(DWORD error);

// --- Handles and times ---------------------------------------------------------------------

// A handle closed when it goes.
struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;
inline UniqueHandle Own(HANDLE h) { return UniqueHandle(h == INVALID_HANDLE_VALUE ? nullptr : h); }

// FILETIME (100 ns since 1601) to whole seconds since 1970, fractions dropped (towards the past).
std::int64_t SecondsOf(const FILETIME& time);
FILETIME FileTimeOf(std::int64_t seconds);

// Hidden and system files are what the lookups and listers leave out.
inline bool IsHiddenOrSystem(DWORD attributes) {
  return (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
}
// A reparse point (a junction, a symbolic link, a mount point) is reported as a link and is
// never followed by a lister or a Folder.
inline bool IsReparsePoint(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
inline bool IsFolder(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// True iff a reparse point stands at `path` itself. Checked before an open that must not follow
// one, as well as on the opened handle: wine opens a link's target even when asked not to.
inline bool IsLinkAt(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && IsReparsePoint(attributes);
}

// Deletes the file or link at `path` whose attributes are `attributes`, never what a link leads
// to: a junction or a link to a folder goes as a folder entry. False with GetLastError set.
inline bool RemoveEntry(const std::wstring& path, DWORD attributes) {
  return IsFolder(attributes) ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
}

// What the attributes, size and time say, as the Env reports it. Windows has no permission bits:
// a folder is 0777, a file 0666, a read-only file 0444.
FileInfo InfoOf(DWORD attributes, std::uint64_t size, const FILETIME& modified);

// What the open `handle` leads to, its id included; false with GetLastError set when it cannot be asked.
bool InfoOfHandle(HANDLE handle, FileInfo* info, DWORD* attributes);

// Six random letters and digits in place of the "XXXXXX" at `at` in `*name`.
void Randomize(std::string* name, std::size_t at);

// --- Files and folders (env_win32_files.cpp) -------------------------------------------------

// The open flags that name the object at a path itself: folders open too, a reparse point is
// not followed.
inline constexpr DWORD kOpenItself = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
// Every share mode: opening to look must not get in the way of anyone.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Status OpenReadable(const std::string& path, std::unique_ptr<ReadableFile>* out);
Status OpenAppendable(const std::string& path, std::unique_ptr<WritableFile>* out);
// Takes over `handle`, open for writing, as a WritableFile named `path`.
std::unique_ptr<WritableFile> AdoptWritable(UniqueHandle handle, std::string path);
// Creates a new hidden file in `folder` (ending in the separator) named `*name`, whose six
// characters before the last `suffixLength` are "XXXXXX" and become random ones; sets *name to
// the name made. `extraFlags` adds to FILE_ATTRIBUTE_HIDDEN (e.g. FILE_FLAG_DELETE_ON_CLOSE).
// Fails with GetLastError set (an invalid name gives ERROR_INVALID_NAME).
UniqueHandle CreateUnique(const std::string& folder, std::string* name, std::size_t suffixLength,
                          DWORD access, DWORD share, DWORD extraFlags);
Status CreateScratch(const std::string& folder, std::unique_ptr<ScratchFile>* out);
Status StartReplacement(const std::string& path, std::unique_ptr<Replacement>* out);
Status OpenFolderAt(const std::string& path, std::unique_ptr<Folder>* out);
Status LockFileAt(const std::string& path, std::unique_ptr<FileLock>* out);

}  // namespace tessaly::platform::win32
