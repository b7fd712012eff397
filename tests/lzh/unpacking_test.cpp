// ExtractArchive while the window stays alive: the real archiver on a worker thread, window
// events processed meanwhile, progress by bytes written, and a cancel from a window event.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "compress_fixture.h"
#include "env_wrapper.h"
#include "lzh/lzh_bridge.h"
#include "lzh_test_support.h"
#include "temp_dir.h"

namespace tessaly::lzh {
namespace {

namespace fs = std::filesystem;
namespace support = ::tessaly::testing;
using testing::CompressFileListTest;
using testing::EntriesIn;
using testing::FilesBelow;
using testing::StoredArchive;

// An Env whose files read slowly (a slow disk), so that an unpacking surely lasts several of the
// bridge's pauses, whatever the machine.
class SlowReadingEnv : public support::EnvWrapper {
 public:
  SlowReadingEnv() : EnvWrapper(&testing::RealEnv()) {}
  Status NewReadableFile(const std::string& path, std::unique_ptr<platform::ReadableFile>* out) override {
    std::unique_ptr<platform::ReadableFile> file;
    if (Status s = target()->NewReadableFile(path, &file); !s.ok()) return s;
    *out = std::make_unique<SlowFile>(std::move(file));
    return Status::Ok();
  }

 private:
  class SlowFile : public platform::ReadableFile {
   public:
    explicit SlowFile(std::unique_ptr<platform::ReadableFile> file) : file_(std::move(file)) {}
    Status Read(void* buf, std::size_t capacity, std::size_t* got) override {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return file_->Read(buf, capacity, got);
    }
    Status Seek(std::uint64_t offset) override { return file_->Seek(offset); }
    std::uint64_t Position() const override { return file_->Position(); }
    std::uint64_t Size() const override { return file_->Size(); }
    const platform::FileInfo& Info() const override { return file_->Info(); }
    const std::string& path() const override { return file_->path(); }

   private:
    std::unique_ptr<platform::ReadableFile> file_;
  };
};

// Bytes that do not compress, so that the archive is as large as its files and is read in many
// pieces.
std::string Noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = char(random());
  return bytes;
}

struct Progress {
  std::thread::id thread;
  std::uint64_t done, total;
};

// Records every progress call of an unpacking.
struct Recorded {
  std::vector<Progress> calls;
  ExtractOptions Options() {
    ExtractOptions options;
    options.progress = [this](std::uint64_t done, std::uint64_t total) {
      calls.push_back({std::this_thread::get_id(), done, total});
    };
    return options;
  }
};

// Every call on the caller's thread, of one total, never backwards and never past the total.
void ExpectSteadyProgress(const std::vector<Progress>& calls, std::uint64_t total, const std::string& what) {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].thread, std::this_thread::get_id()) << what << ", call " << i;
    EXPECT_EQ(calls[i].total, total) << what << ", call " << i;
    EXPECT_LE(calls[i].done, calls[i].total) << what << ", call " << i;
    if (i > 0) {
      EXPECT_GE(calls[i].done, calls[i - 1].done) << what << ", call " << i;
    }
  }
}

TEST_F(CompressFileListTest, UnpacksOnAWorkerAndReportsTheBytesWritten) {
  const std::string src = dir_ / "src";
  const std::string big = Noise(4 << 20, 3);
  support::WriteFile(src + "/big.txt", big);
  support::WriteFile(src + "/small.txt", "small");
  support::WriteFile(src + "/empty.txt", "");
  const std::string archive = dir_ / "alll.lzh";
  ASSERT_TRUE(CompressFileList(testing::RealEnv(), ui_, 7,
                               {src + "/big.txt", src + "/empty.txt", src + "/small.txt"}, archive)
                  .ok());

  Recorded progress;
  const int eventsBefore = ui_.doEventsCalls();
  SlowReadingEnv slow;
  Status status = ExtractArchive(slow, ui_, 7, archive, progress.Options());
  ASSERT_TRUE(status.ok()) << status.reason();
  EXPECT_GT(ui_.doEventsCalls(), eventsBefore);
  EXPECT_TRUE(ui_.messages().empty());
  const std::uint64_t total = big.size() + 5;
  ExpectSteadyProgress(progress.calls, total, "real archive");
  ASSERT_GE(progress.calls.size(), 2u);
  EXPECT_LT(progress.calls.front().done, total);
  EXPECT_EQ(progress.calls.back().done, total);
  const std::string out = dir_ / "alll" + src;
  EXPECT_EQ(support::ReadFile(out + "/big.txt"), big);
  EXPECT_EQ(support::ReadFile(out + "/small.txt"), "small");
  EXPECT_EQ(support::ReadFile(out + "/empty.txt"), "");
}

// Archives with nothing to write still get their call, whole at once; a damaged member still
// fails and leaves no half file, its bytes counted as written like any others.
TEST_F(CompressFileListTest, UnpackingReportsArchivesWithNoDataAndFailsOnDamage) {
  const struct {
    const char* what;
    std::string bytes;
    bool ok;
    std::vector<std::string> files;
    std::uint64_t total;
  } rows[] = {
      {"zero-byte members", StoredArchive({{"empty.txt", ""}, {"sub/none.txt", ""}}), true,
       {"empty.txt", "sub/none.txt"}, 0},
      {"no members", std::string(1, '\0'), true, {}, 0},
      {"bad CRC", StoredArchive({{"good.txt", "fine"}, {"a.txt", std::string(3000, 'x'), true}}), false,
       {"good.txt"}, 3004},
  };
  for (const auto& row : rows) {
    support::TempDir round;
    const std::string archive = round / "alll.lzh";
    support::WriteFile(archive, row.bytes);
    Recorded progress;
    Status status = ExtractArchive(testing::RealEnv(), ui_, 7, archive, progress.Options());
    EXPECT_EQ(status.ok(), row.ok) << row.what << ": " << status.reason();
    EXPECT_EQ(FilesBelow(round / "alll"), row.files) << row.what;
    ExpectSteadyProgress(progress.calls, row.total, row.what);
    ASSERT_FALSE(progress.calls.empty()) << row.what;
    if (row.ok) {
      EXPECT_EQ(progress.calls.back().done, row.total) << row.what;
    }
  }
}

TEST_F(CompressFileListTest, ClosingTheWindowWhileUnpackingCancelsAndLeavesNoHalfFile) {
  const std::string src = dir_ / "src";
  support::WriteFile(src + "/big.txt", Noise(4 << 20, 4));
  const std::string archive = dir_ / "alll.lzh";
  ASSERT_TRUE(CompressFileList(testing::RealEnv(), ui_, 7, {src + "/big.txt"}, archive).ok());

  std::atomic<bool> cancel{false};
  Recorded progress;
  ExtractOptions options = progress.Options();
  options.cancel = &cancel;
  ui_.onDoEvents = [&] {
    if (!progress.calls.empty()) cancel = true;  // the close box, processed as a window event
  };
  SlowReadingEnv slow;
  Status status = ExtractArchive(slow, ui_, 7, archive, options);
  EXPECT_FALSE(status.ok());
  EXPECT_NE(status.reason().find("cancelled"), std::string::npos) << status.reason();
  ASSERT_FALSE(progress.calls.empty());
  EXPECT_LT(progress.calls.back().done, progress.calls.back().total) << "the member was written to its end";
  EXPECT_EQ(FilesBelow(dir_ / "alll"), std::vector<std::string>{}) << "half a file left";
}

}  // namespace
}  // namespace tessaly::lzh
