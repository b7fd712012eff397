#pragma once
#include "platform/env.h"
#include "access_override.h"
// A small fixture tree in a private temporary folder, a scripted Ui and a scanner whose
// captions are recorded, shared by the walk and the collection tests.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "scan/change_scanner.h"
#include "scripted_ui.h"
#include "temp_dir.h"

namespace tessaly::scan {

inline constexpr std::int64_t kMarkerTime = 1'700'000'000;

class ScanTest : public ::testing::Test {
 protected:
  ScanTest() : scanner_(*tessaly::platform::Env::Default(), ui_, [this](const std::string& c) { captions_.push_back(c); }) {}

  // The full path of `relative` inside the fixture folder.
  std::string P(const std::string& relative) const { return dir_ / relative; }
  // A target as backuplist.txt gives it: full path with a trailing separator.
  std::string Target(const std::string& relative) const { return P(relative) + "/"; }

  void Folder(const std::string& relative) const { std::filesystem::create_directories(P(relative)); }
  // A file whose last-modified time is kMarkerTime + offset seconds.
  void File(const std::string& relative, std::int64_t offset = 1) const {
    testing::WriteFile(P(relative), "x");
    testing::SetModifiedTime(P(relative), kMarkerTime + offset);
  }
  void Link(const std::string& relative, const std::string& to) const {
    std::filesystem::create_symlink(to, P(relative));
  }
  void Marker() {
    File("marker/checkfile.txt", 0);
    scanner_.checkFilePath = P("marker/checkfile.txt");
  }
  // Collects `target` as the upload run does for one line of the target list.
  void Collect(const std::string& target) {
    scanner_.currentTarget = target;
    scanner_.CollectUpdatedFiles();
  }

  testing::TempDir dir_;
  testing::ScriptedUi ui_;
  std::vector<std::string> captions_;
  ChangeScanner scanner_;
};

using testing::WithoutAccessOverride;

}  // namespace tessaly::scan
