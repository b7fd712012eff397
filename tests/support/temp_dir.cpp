/*
 * Gives tests a scratch folder that lives as long as its object, and helpers that write, read,
 * list and date files. The readers report failure as a value (a marker text, -1, an empty list),
 * while the TempDir constructor and the two functions that change files throw. The ServerFiles
 * methods put root_ and a slash in front of a relative path before they look at the disk.
 */
#include "temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace tessaly::testing {

TempDir::TempDir() {
  const char* env = std::getenv("TMPDIR");
  std::string pattern = std::string(env && *env ? env : "/tmp") + "/tessaly-test-XXXXXX";
  // mkdtemp writes the chosen name over the six X's in place, so it needs a writable,
  // null-terminated buffer.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Give back access to anything a test locked, so that removal cannot fail half way.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The mode changes before increment opens the folder, so even one set to 0000 can be entered.
    // is_directory follows links; leaving links out keeps chmod off a target outside this tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  ::chmod(path_.c_str(), 0700);
  // remove_all stops at a name that went away under it: a server the test started may still be
  // removing its own socket here as it ends. Then the rest is removed once more.
  for (int attempt = 0; attempt < 3; ++attempt) {
    ec.clear();
    std::filesystem::remove_all(path_, ec);
    if (!ec || !std::filesystem::exists(path_)) break;
  }
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The marker tells a missing file from an empty one, which gives "".
  if (!in) return "<missing>";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::int64_t ModifiedTime(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? std::int64_t(st.st_mtim.tv_sec) : -1;
}

std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // Only the last part of the path is kept; the order in which the system lists entries is
    // unspecified, hence the sort below.
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ServerFiles::ReadServerFile(const std::string& relative) const {
  return ReadFile(root_ + "/" + relative);
}

bool ServerFiles::ServerFileExists(const std::string& relative) const {
  std::error_code ec;
  return std::filesystem::exists(root_ + "/" + relative, ec);
}

std::vector<std::string> ServerFiles::ListServerFolder(const std::string& relative) const {
  return ListFolder(root_ + "/" + relative);
}

void SetModifiedTime(const std::string& path, std::int64_t secondsSinceEpoch) {
  struct timespec times[2];
  times[0].tv_sec = time_t(secondsSinceEpoch);
  times[0].tv_nsec = 0;
  // utimensat takes the access time first and the modification time second; both get the same
  // value.
  times[1] = times[0];
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::runtime_error("cannot set the time of " + path);
}

}  // namespace tessaly::testing
