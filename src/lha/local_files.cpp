/*
 * Holds the descriptor-based steps for reaching target folders and naming part files, plus queries
 * for a file's time and the umask. OpenFolderBelow walks down from an open root, keeping one
 * UniqueFd that it replaces at each level, and notes the folders it created in MadeFolders, whose
 * mutex lets threads share one set. CreatePartFile makes a uniquely named file inside an open
 * folder. IsPartFileName checks for the same layout, so the two must change together.
 */
#include "lha/local_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include "lha/file_stream.h"
#include "platform/fs.h"

namespace tessaly::lha {

namespace fs = std::filesystem;
using std::chrono::seconds;

namespace {

constexpr std::size_t kNameMax = 255;  // bytes in one name, as Linux file systems allow
constexpr char kRandomAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kRandomLength = 6;

// The longest start of `name` of at most `limit` bytes that does not cut a UTF-8 character.
std::string Shortened(const std::string& name, std::size_t limit) {
  if (name.size() <= limit) return name;
  // name[cut] is the first byte dropped; while it is a UTF-8 continuation byte the cut would split
  // a character, so it moves back. With the bytes 61 C3 A9 and limit 2, A9 moves the cut to 1,
  // where C3 starts a character, and only 61 is kept.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

std::string RandomPart() {
  // One generator per thread needs no lock. Parts may still repeat; O_EXCL in CreatePartFile is
  // what settles uniqueness.
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string part;
  for (std::size_t i = 0; i < kRandomLength; ++i) part += kRandomAlphabet[random() % (sizeof kRandomAlphabet - 1)];
  return part;
}

// Opens one folder component below `parentFd` without following a link.
int OpenComponent(int parentFd, const std::string& name) {
  return ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

Status ComponentFailure(int parentFd, const std::string& shown) {
  // Saved first, since the calls below may change errno.
  const int error = errno;
  struct stat info {};
  const std::string name = shown.substr(shown.rfind('/') + 1);
  // Opening a link with O_DIRECTORY and O_NOFOLLOW can report ENOTDIR instead of ELOOP, so the
  // entry itself is examined before it is called not a folder.
  if (error == ELOOP || (::fstatat(parentFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)))
    return Status::Error(shown + ": path leads through a symbolic link");
  if (error == ENOTDIR) return Status::Error(shown + ": not a folder");
  return Status::Error(shown + ": cannot make folder: " + std::strerror(error));
}

}  // namespace

Status ModifiedSeconds(const fs::path& path, std::int64_t* out) {
  std::error_code ec;
  const fs::file_time_type t = fs::last_write_time(path, ec);
  if (ec) return Status::Error(path.string() + ": " + ec.message());
  // The floor below rounds down before the epoch too: half a second before it gives -1, where
  // cutting off the fraction would give 0.
  const auto sys = std::chrono::file_clock::to_sys(t);
  *out = std::chrono::floor<seconds>(sys.time_since_epoch()).count();
  return Status::Ok();
}

mode_t ProcessUmask() {
  // umask() can only be read by setting it, which races with other threads making files; the
  // kernel shows it in /proc/self/status.
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status) != nullptr) found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(status);
    if (found) return static_cast<mode_t>(mask & 0777);
  }
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void MadeFolders::Add(dev_t device, ino_t inode) {
  std::lock_guard<std::mutex> lock(mutex_);
  made_.emplace(device, inode);
}

bool MadeFolders::Contains(dev_t device, ino_t inode) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return made_.count({device, inode}) != 0;
}

Status OpenFolderBelow(int rootFd, const std::vector<std::string>& components, MadeFolders* made, UniqueFd* folder) {
  // A duplicate, so that closing each level on the way down never closes the caller's rootFd; with
  // no components it is itself the result.
  UniqueFd current(::fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
  if (current.get() < 0) return Status::Error(std::string("cannot open the target folder: ") + SystemReason());
  std::string shown;
  for (const std::string& part : components) {
    shown += (shown.empty() ? "" : "/") + part;
    int next = OpenComponent(current.get(), part);
    if (next < 0 && errno == ENOENT && made != nullptr) {
      // Another thread may make the same folder meanwhile; only the one that made it records it.
      const bool madeHere = ::mkdirat(current.get(), part.c_str(), 0777) == 0;
      // EEXIST is accepted because the open that follows decides whether what stands there is a
      // real folder.
      if (!madeHere && errno != EEXIST) return ComponentFailure(current.get(), shown);
      next = OpenComponent(current.get(), part);
      struct stat info {};
      if (next >= 0 && madeHere && ::fstat(next, &info) == 0) made->Add(info.st_dev, info.st_ino);
    }
    if (next < 0) return ComponentFailure(current.get(), shown);
    current = UniqueFd(next);
  }
  *folder = std::move(current);
  return Status::Ok();
}

Status CreatePartFile(int folderFd, const std::string& finalName, UniqueFd* fd, std::string* name) {
  const std::string infix = platform::kLeftoverInfix, suffix = platform::kLeftoverSuffix;
  // The dot, infix, random part and suffix stay whole; only the member's name gives way to fit 255
  // bytes.
  const std::string stem = "." + Shortened(finalName, kNameMax - 1 - infix.size() - kRandomLength - suffix.size());
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = stem + infix + RandomPart() + suffix;
    const int opened = ::openat(folderFd, name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (opened >= 0) {
      *fd = UniqueFd(opened);
      return Status::Ok();
    }
    if (errno != EEXIST) return Status::Error(std::string("cannot create a file: ") + SystemReason());
  }
  return Status::Error("cannot create a file with a unique name");
}

bool IsPartFileName(const std::string& name) {
  const std::string infix = platform::kLeftoverInfix, suffix = platform::kLeftoverSuffix;
  const std::size_t tail = infix.size() + kRandomLength + suffix.size();
  // At least one byte must stand between the dot and the infix; the check also keeps the
  // subtractions below from wrapping.
  if (name.size() < 2 + tail || name[0] != '.') return false;
  if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  const std::size_t infixAt = name.size() - tail;
  if (name.compare(infixAt, infix.size(), infix) != 0) return false;
  for (std::size_t i = infixAt + infix.size(); i < name.size() - suffix.size(); ++i) {
    // strchr also finds the terminating zero of the alphabet, so a zero byte in the name is ruled
    // out separately.
    if (std::strchr(kRandomAlphabet, name[i]) == nullptr || name[i] == '\0') return false;
  }
  return true;
}

}  // namespace tessaly::lha
