#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes. path() ends without a separator.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tessaly::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Writes `bytes` to `path`, creating the folders along it.
void WriteFile(const std::string& path, const std::string& bytes);
// The whole content of `path`, or "<missing>" when it cannot be read.
std::string ReadFile(const std::string& path);
// The names in `folder`, sorted; none when it cannot be read.
std::vector<std::string> ListFolder(const std::string& folder);
// The files of a test server's folder, named by paths relative to it.
class ServerFiles {
 public:
  const std::string& root() const { return root_; }
  std::string ReadServerFile(const std::string& relative) const;  // "<missing>" if unreadable
  bool ServerFileExists(const std::string& relative) const;
  std::vector<std::string> ListServerFolder(const std::string& relative) const;  // sorted names

 protected:
  std::string root_;
};

// Sets the modification (and access) time of `path` to `secondsSinceEpoch`, without following links.
void SetModifiedTime(const std::string& path, std::int64_t secondsSinceEpoch);
// The last-modified time of `path` (links followed) in seconds since the epoch; -1 when it
// cannot be examined.
std::int64_t ModifiedTime(const std::string& path);

}  // namespace tessaly::testing
