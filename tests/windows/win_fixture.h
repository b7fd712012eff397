#pragma once
// Helpers for the Windows tests: a fresh folder in the temporary folder, files written and read
// through the wide API directly (not through the Env under test), attributes, and a junction.
#include <string>

#include "platform/win32_api.h"

namespace tessaly::wintest {

// UTF-8 to UTF-16 and back, for the tests' own calls.
std::wstring W(const std::string& utf8);
std::string U(const std::wstring& wide);

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes (a junction is removed as a link; what it leads to is left alone). path() ends
// without a separator.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  // path() + "\" + relative
  std::string operator/(const std::string& relative) const { return path_ + "\\" + relative; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
// The whole file, or "<missing>" when it cannot be opened.
std::string ReadFile(const std::string& path);
void MakeFolder(const std::string& path);
DWORD Attributes(const std::string& path);
void SetAttributes(const std::string& path, DWORD attributes);

// True when the tests run under wine rather than on Windows.
bool UnderWine();

// Makes `link` a reparse point that leads to the folder `target`: a junction where the system
// makes one; under wine, which makes none, a Unix symbolic link (wine shows a link to a folder as
// a reparse point, as Windows shows a junction). False, with *why set, when neither works.
bool MakeJunction(const std::string& link, const std::string& target, std::string* why);

}  // namespace tessaly::wintest
