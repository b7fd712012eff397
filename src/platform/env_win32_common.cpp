// Text, failures, times and names shared by the Windows platform files.
#include <random>

#include "platform/env_win32_internal.h"

namespace tessaly::platform::win32 {

// On false, `*wide` keeps its old value. An embedded NUL is refused because the file calls take
// the result through c_str() and would stop there, acting on a shorter name.
bool Widen(std::string_view utf8, std::wstring* wide) {
  if (utf8.find('\0') != std::string_view::npos) return false;
  // MultiByteToWideChar fails when given a length of 0, so empty text is answered here as a
  // success.
  if (utf8.empty()) {
    wide->clear();
    return true;
  }
  // The first call only measures. The length is passed explicitly, so `n` counts no terminator,
  // and malformed UTF-8 gives 0.
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), nullptr, 0);
  if (n <= 0) return false;
  std::wstring out(std::size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), out.data(), n);
  *wide = std::move(out);
  return true;
}

namespace {

bool ToUtf8(std::wstring_view wide, DWORD flags, std::string* utf8) {
  if (wide.empty()) {
    utf8->clear();
    return true;
  }
  const int n = WideCharToMultiByte(CP_UTF8, flags, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  std::string out(std::size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, flags, wide.data(), int(wide.size()), out.data(), n, nullptr, nullptr);
  *utf8 = std::move(out);
  return true;
}

}  // namespace

bool Narrow(std::wstring_view wide, std::string* utf8) { return ToUtf8(wide, WC_ERR_INVALID_CHARS, utf8); }

// With no flags, an unpaired surrogate becomes U+FFFD instead of failing the conversion, so a
// message can still show a name that Narrow refuses.
std::string NarrowForMessage(std::wstring_view wide) {
  std::string out;
  ToUtf8(wide, 0, &out);
  return out;
}

std::string SystemReason(DWORD error) {
  wchar_t buffer[512];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, buffer,
                           DWORD(std::size(buffer)), nullptr);
  // System texts usually end in a full stop and a line break, which would break up the one-line
  // reason Failure builds. If nothing is left, the number stands in, as in "error 1234".
  while (n > 0 && (buffer[n - 1] == L'\r' || buffer[n - 1] == L'\n' || buffer[n - 1] == L' ' || buffer[n - 1] == L'.'))
    --n;
  if (n == 0) return "error " + std::to_string(error);
  return NarrowForMessage(std::wstring_view(buffer, n));
}

Status Failure(const std::string& what, const std::string& path, DWORD error) {
  return Status::Error(what + " " + path + ": " + SystemReason(error));
}

Status BadName(const std::string& what, const std::string& path) {
  return Status::Error(what + " " + path + ": not a name Windows can hold");
}

// Examine reports these errors as success with a default FileInfo; any other error, such as access
// denied, stays a failure.
bool IsMissingError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NOT_READY:
      return true;
    default:
      return false;
  }
}

namespace {

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochDifference = 116444736000000000LL;
constexpr std::int64_t kTicksPerSecond = 10000000LL;

}  // namespace

std::int64_t SecondsOf(const FILETIME& time) {
  const std::int64_t ticks =
      std::int64_t((std::uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime) - kEpochDifference;
  std::int64_t seconds = ticks / kTicksPerSecond;
  // Division rounds toward zero, but times before 1970 must round down: -1 tick gives 0 and is
  // corrected to -1 second.
  if (ticks % kTicksPerSecond < 0) --seconds;
  return seconds;
}

FILETIME FileTimeOf(std::int64_t seconds) {
  const std::uint64_t ticks = std::uint64_t(seconds * kTicksPerSecond + kEpochDifference);
  FILETIME time;
  time.dwLowDateTime = DWORD(ticks);
  time.dwHighDateTime = DWORD(ticks >> 32);
  return time;
}

FileInfo InfoOf(DWORD attributes, std::uint64_t size, const FILETIME& modified) {
  FileInfo info;
  // The link test comes first because a link to a folder carries the directory attribute too and
  // would otherwise count as a folder.
  info.kind = IsReparsePoint(attributes) ? EntryKind::kLink
              : IsFolder(attributes)     ? EntryKind::kFolder
              : (attributes & FILE_ATTRIBUTE_DEVICE) ? EntryKind::kOther
                                                     : EntryKind::kFile;
  info.size = info.kind == EntryKind::kFile ? size : 0;
  info.modifiedTime = SecondsOf(modified);
  info.mode = IsFolder(attributes) ? 0777 : (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  return info;
}

bool InfoOfHandle(HANDLE handle, FileInfo* info, DWORD* attributes) {
  BY_HANDLE_FILE_INFORMATION data;
  if (!GetFileInformationByHandle(handle, &data)) return false;
  // A copy, because the device bit added below makes InfoOf choose kOther and a size of 0; the
  // caller's `attributes` gets that bit too.
  DWORD attrs = data.dwFileAttributes;
  // Pipes and character devices opened by a name such as NUL are no files of a folder.
  if (GetFileType(handle) != FILE_TYPE_DISK) attrs |= FILE_ATTRIBUTE_DEVICE;
  *info = InfoOf(attrs, (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow, data.ftLastWriteTime);
  info->id = {data.dwVolumeSerialNumber, (std::uint64_t(data.nFileIndexHigh) << 32) | data.nFileIndexLow};
  if (attributes) *attributes = attrs;
  return true;
}

// Overwrites six characters in place, so `at + 6` must not pass the end of `name`; CreateUnique
// checks this before calling.
void Randomize(std::string* name, std::size_t at) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  // sizeof counts the closing NUL, so 63 - 1 leaves indexes 0 to 61.
  for (std::size_t i = 0; i < 6; ++i) (*name)[at + i] = kLetters[random() % (sizeof kLetters - 1)];
}

}  // namespace tessaly::platform::win32
