/*
 * Gives the Windows tests throwaway folders, raw file access and directory links, with paths
 * passed as UTF-8 and converted at each Win32 call. A temporary folder lives as long as its
 * object, and its destructor deletes the tree without following links out of it. Links are made as
 * native junctions first and through the Unix ln command where that fails under wine. Setup steps
 * that fail throw, while making a link reports failure through its result and a reason, so a
 * caller can react to a system that has none.
 */
#include "win_fixture.h"

#include <winioctl.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

namespace tessaly::wintest {

// The length is passed explicitly, so embedded NULs survive and no terminator is counted. Empty
// text returns early because the API treats a zero length as an error. With flags 0, malformed
// UTF-8 becomes U+FFFD instead of failing.
std::wstring W(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring out(std::size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
  return out;
}

// The last two arguments must stay null: for CP_UTF8 the API rejects a default character.
std::string U(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(std::size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

namespace {

// Empties the folder before removing it, because RemoveDirectoryW takes only empty folders.
// Failures are ignored, so cleanup in a destructor never throws.
void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      const DWORD a = data.dwFileAttributes;
      // DeleteFileW refuses read-only files, which tests can create through SetAttributes.
      if (a & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      // Only real folders are entered. A junction is removed as a link; descending into it would
      // delete the contents of its target.
      if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
        RemoveTree(path);
      } else if (a & FILE_ATTRIBUTE_DIRECTORY) {
        if (!RemoveDirectoryW(path.c_str())) DeleteFileW(path.c_str());
      } else {
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(find, &data));
    // Closed before the removal below, since an open search handle can keep the folder from
    // disappearing.
    FindClose(find);
  }
  RemoveDirectoryW(folder.c_str());
}

}  // namespace

TempFolder::TempFolder() {
  wchar_t base[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, base);
  std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring candidate = std::wstring(base) + L"tessaly-wintest-" + std::to_wstring(random() % 1000000000);
    // Creation fails if the name exists, so success proves the folder is new and the destructor
    // deletes nothing that was there before. A collision just draws another number.
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = U(candidate);
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempFolder::~TempFolder() { RemoveTree(W(path_)); }

void WriteFile(const std::string& path, const std::string& bytes) {
  HANDLE h = CreateFileW(W(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write " + path);
  DWORD written = 0;
  // The leading :: selects the Win32 function; without it the name would find the helper being
  // defined here.
  const BOOL ok = ::WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr);
  CloseHandle(h);
  if (!ok || written != bytes.size()) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  // Sharing everything lets a test read a file that other code still holds open. A file that
  // cannot be opened yields "<missing>", which keeps it distinct from an empty one.
  HANDLE h = CreateFileW(W(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string out;
  char buf[4096];
  DWORD got = 0;
  while (::ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  CloseHandle(h);
  return out;
}

void MakeFolder(const std::string& path) {
  if (!CreateDirectoryW(W(path).c_str(), nullptr)) throw std::runtime_error("cannot make " + path);
}

DWORD Attributes(const std::string& path) { return GetFileAttributesW(W(path).c_str()); }

void SetAttributes(const std::string& path, DWORD attributes) {
  if (!SetFileAttributesW(W(path).c_str(), attributes)) throw std::runtime_error("cannot set attributes of " + path);
}

namespace {

// The mount-point reparse data of a junction (the layout Windows documents for
// FSCTL_SET_REPARSE_POINT with IO_REPARSE_TAG_MOUNT_POINT).
bool SetMountPoint(const std::wstring& link, const std::wstring& target) {
  const std::wstring substitute = L"\\??\\" + target;
  const std::size_t nameBytes = substitute.size() * sizeof(wchar_t);
  // Eight header bytes, eight for the four name fields, the name, and a NUL after each of the two
  // names. For the target C:\t the substitute has 8 characters or 16 bytes: the buffer is 36
  // bytes, the data length 28, and the empty print name starts at 18, past the first NUL.
  std::vector<BYTE> data(8 + 8 + nameBytes + 2 * sizeof(wchar_t), 0);
  auto put16 = [&](std::size_t at, std::size_t v) { data[at] = BYTE(v), data[at + 1] = BYTE(v >> 8); };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(data.data(), &tag, 4);
  put16(4, data.size() - 8);          // ReparseDataLength
  put16(8, 0);                        // SubstituteNameOffset
  put16(10, nameBytes);               // SubstituteNameLength
  put16(12, nameBytes + 2);           // PrintNameOffset
  put16(14, 0);                       // PrintNameLength
  std::memcpy(data.data() + 16, substitute.data(), nameBytes);
  // Backup semantics are required to open a folder at all; the reparse flag opens the folder
  // itself instead of following a link.
  HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, data.data(), DWORD(data.size()), nullptr, 0, &returned,
                                  nullptr);
  CloseHandle(h);
  return ok;
}

using UnixNameFn = char*(__cdecl*)(const wchar_t*);

// Under wine: runs /bin/ln -s with the Unix names of both paths.
bool UnixSymlink(const std::wstring& link, const std::wstring& target, std::string* why) {
  auto unixName = reinterpret_cast<UnixNameFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  // Only wine exports this function. Elsewhere the reason already set by the caller stays in
  // place.
  if (!unixName) return false;
  char* unixLink = unixName(link.c_str());
  char* unixTarget = unixName(target.c_str());
  if (!unixLink || !unixTarget) {
    *why = "no Unix names for the paths";
    return false;
  }
  std::wstring command = L"/bin/ln -s \"" + W(unixTarget) + L"\" \"" + W(unixLink) + L"\"";
  // The command holds its own copies by now, so the names can go back to the process heap.
  HeapFree(GetProcessHeap(), 0, unixLink);
  HeapFree(GetProcessHeap(), 0, unixTarget);
  // An external tool gets a defined locale.
  wchar_t environment[] = L"LC_ALL=C.UTF-8\0PATH=/usr/bin:/bin\0";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, so it gets a mutable buffer. The Unicode flag
  // must match the wide environment block.
  if (!CreateProcessW(L"Z:\\bin\\ln", command.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                      environment, nullptr, &startup, &process)) {
    *why = "cannot start /bin/ln (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  // Waits at most ten seconds and does not look at the exit code: true means that ln was started,
  // and the caller checks for the link itself.
  WaitForSingleObject(process.hProcess, 10000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

}  // namespace

bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

bool MakeJunction(const std::string& link, const std::string& target, std::string* why) {
  const std::wstring linkW = W(link), targetW = W(target);
  auto isReparseFolder = [&] {
    const DWORD a = GetFileAttributesW(linkW.c_str());
    // The invalid value has every bit set and would pass both flag tests, so it is ruled out
    // first.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) && (a & FILE_ATTRIBUTE_DIRECTORY);
  };
  if (CreateDirectoryW(linkW.c_str(), nullptr)) {
    if (SetMountPoint(linkW, targetW) && isReparseFolder()) return true;
    // The empty folder must go before the fallback: given an existing folder as the link name, ln
    // would put the link inside it.
    RemoveDirectoryW(linkW.c_str());
  }
  *why = "the system makes no junction";
  if (!UnixSymlink(linkW, targetW, why)) return false;
  // wine's handle of a Unix process may signal before the link is there.
  for (int tries = 0; tries < 100 && !isReparseFolder(); ++tries) Sleep(50);
  return isReparseFolder();
}

}  // namespace tessaly::wintest
