#pragma once
// The fixture of the CompressFileList tests: the test's own folder, with TMPDIR pointed at a
// temporary folder inside it, so that each test sees exactly the list files it made.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "lzh_test_support.h"
#include "scripted_ui.h"
#include "temp_dir.h"

namespace tessaly::lzh::testing {

class CompressFileListTest : public ::testing::Test {
 protected:
  // Makes the temporary folder `name` inside the test's own folder and points TMPDIR at it.
  void UseTempFolder(const std::string& name) {
    tempFolder_ = dir_ / name + "/";
    std::filesystem::create_directories(tempFolder_);
    scoped_.reset();
    scoped_.emplace(tempFolder_);
  }
  void SetUp() override { UseTempFolder("tmp"); }

  ::tessaly::testing::TempDir dir_;
  std::string tempFolder_;  // ends in the separator
  std::optional<ScopedTempFolder> scoped_;
  ::tessaly::testing::ScriptedUi ui_;
};

}  // namespace tessaly::lzh::testing
