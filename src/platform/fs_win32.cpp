// The std::FILE helpers of fs.h on Windows (the forwarders to Env::Default() are in fs.cpp).
#include <fcntl.h>
#include <io.h>

#include <cstring>

#include "platform/env_internal.h"
#include "platform/env_win32_internal.h"
#include "platform/fs.h"

namespace tessaly::platform {

using namespace win32;

std::FILE* CreateFileBeside(const std::string& path, std::string* created, Status* error) {
  std::string folder, name;
  internal::SplitPath(path, &folder, &name);
  std::string temp = internal::TempNamePatternFor(name);
  // CreateUnique rewrites `temp` to the name it made. The share mode lets others read, rename or
  // delete the file while it is open, but not open it for writing.
  UniqueHandle h = CreateUnique(folder, &temp, std::strlen(kLeftoverSuffix), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, 0);
  if (!h) {
    *error = Failure("cannot create a file beside", path);
    return nullptr;
  }
  const std::string made = folder + temp;
  // Ownership moves in steps: once this succeeds the descriptor owns the handle, and once _fdopen
  // succeeds the stream owns the descriptor. `h` must be released on either path, or the handle
  // would be closed twice.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h.get()), _O_WRONLY | _O_BINARY);
  std::FILE* file = fd < 0 ? nullptr : _fdopen(fd, "wb");
  if (!file) {
    *error = Status::Error("cannot write " + made + ": the file cannot be opened as a stream");
    if (fd >= 0) {
      h.release();  // the descriptor owns the handle and closes it
      _close(fd);
    }
    std::wstring wide;
    // If no descriptor was made, `h` is still open here; FILE_SHARE_DELETE lets the deletion go
    // through, and the file disappears when `h` closes on return.
    if (Widen(made, &wide)) DeleteFileW(wide.c_str());
    return nullptr;
  }
  h.release();  // the stream owns it now
  *created = made;
  return file;
}

Status FlushToDisk(std::FILE* file, const std::string& path) {
  // The two steps report through different channels: fflush sets errno, while FlushFileBuffers
  // sets the GetLastError value that Failure reads by default.
  if (std::fflush(file) != 0) return Status::Error("cannot write " + path + ": " + std::strerror(errno));
  if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))))) return Failure("cannot write", path);
  return Status::Ok();
}

Status OpenFileSize(std::FILE* file, const std::string& path, std::uint64_t* size) {
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  FileInfo info;
  // A stream without a system handle yields INVALID_HANDLE_VALUE, which is ruled out before the
  // handle is queried.
  if (h == INVALID_HANDLE_VALUE || !InfoOfHandle(h, &info, nullptr) || info.kind != EntryKind::kFile)
    return Status::Error("not a readable file: " + path);
  *size = info.size;
  return Status::Ok();
}

// An offset of 2^63 or more turns negative in the cast, and the seek then fails.
bool SeekFile(std::FILE* file, std::uint64_t offset) { return _fseeki64(file, std::int64_t(offset), SEEK_SET) == 0; }

std::uint64_t TellFile(std::FILE* file) { return std::uint64_t(_ftelli64(file)); }

}  // namespace tessaly::platform
