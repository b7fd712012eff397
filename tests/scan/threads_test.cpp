// Listing on several threads changes nothing a caller sees: on a tree wide enough to be shared
// among threads, the walk, the collection and what they skip are the same as on one thread, and
// the same as an independent listing of the tree predicts. And the thread pool runs every item
// once and hands an exception back.
#include <atomic>
#include <chrono>
#include <random>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "env_wrapper.h"
#include "scan/worker_threads.h"
#include "scan_fixture.h"

namespace tessaly::scan {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

bool NameStartsWith(const std::string& path, const std::string& head) {
  return fs::path(path).filename().string().rfind(head, 0) == 0;
}

// Fails by the folder's name, whichever thread asks and in whatever order: "nolist*" cannot
// have its subfolders listed, "noscan*" its files; a file "gone*" vanished before it was examined.
class NamedFaultsEnv : public testing::EnvWrapper {
 public:
  NamedFaultsEnv() : EnvWrapper(platform::Env::Default()) {}
  Status ListSubfolders(const std::string& folder, std::vector<std::string>* names) override {
    if (NameStartsWith(folder, "nolist")) {
      names->clear();
      return Status::Error("Permission denied");
    }
    return EnvWrapper::ListSubfolders(folder, names);
  }
  Status ListFiles(const std::string& folder, std::vector<platform::FileEntry>* files,
                   std::vector<platform::UnexaminedEntry>* unexamined) override {
    if (NameStartsWith(folder, "noscan")) {
      files->clear();
      unexamined->clear();
      return Status::Error("Input/output error");
    }
    Status listed = EnvWrapper::ListFiles(folder, files, unexamined);
    for (auto file = files->begin(); file != files->end();) {
      if (file->name.rfind("gone", 0) != 0) {
        ++file;
        continue;
      }
      unexamined->push_back({file->name, "No such file or directory"});
      file = files->erase(file);
    }
    return listed;
  }
};

struct Outcome {
  Paths folders;
  Paths updated;
  std::vector<std::pair<std::string, std::string>> skipped;
};

class ThreadsTest : public ScanTest {
 protected:
  ThreadsTest() { Marker(); }

  // 6 top folders, 30 below each, 4 below each of those: 906 folders, levels of 180 and 720.
  // Names differ in case and around the separator's rank so that ties and the order matter.
  void MakeWideTree() {
    for (int t = 0; t < 6; ++t) {
      const std::string top = "data/" + std::string(t % 2 ? "Top" : "top") + std::to_string(t / 2);
      for (int m = 0; m < 30; ++m) {
        std::string mid = top + "/" + (m % 3 == 0 ? "m-" : m % 3 == 1 ? "M" : "m.") + std::to_string(m);
        if (t == 2 && m == 7) mid = top + "/nolist7";
        if (t == 3 && m == 8) mid = top + "/noscan8";
        for (int l = 0; l < 4; ++l) {
          const std::string leaf = mid + "/" + (l % 2 ? "Leaf" : "leaf") + std::to_string(l / 2);
          File(leaf + "/new.txt", 5);
          File(leaf + "/old.txt", -5);
          if (l == 3) File(leaf + "/gone.txt", 5);
        }
        File(mid + "/mid.txt", 5);
      }
    }
    File("data/top.txt", 5);
  }

  // The walk's result from fldsch; the files and what is skipped from a collection, which
  // reads the tree in its own way.
  Outcome Run(unsigned threads) {
    NamedFaultsEnv env;
    ChangeScanner walker(env, ui_, [](const std::string&) {});
    walker.SetWorkerThreads(threads);
    walker.fldsch(Target("data"));
    EXPECT_TRUE(walker.fldList1().empty()) << threads;
    EXPECT_TRUE(walker.fldList3().empty()) << threads;
    ChangeScanner scanner(env, ui_, [](const std::string&) {});
    scanner.SetWorkerThreads(threads);
    scanner.checkFilePath = scanner_.checkFilePath;
    scanner.currentTarget = Target("data");
    scanner.CollectUpdatedFiles();
    EXPECT_TRUE(scanner.fldList2().empty()) << "the collection keeps no list of folders";
    Outcome outcome{walker.fldList2(), scanner.updatedFiles, {}};
    for (const SkippedItem& item : scanner.skipped()) outcome.skipped.push_back({item.path, item.reason});
    return outcome;
  }

  // What the rules predict, from std::filesystem's listing (the same order as the lister's):
  // folders breadth first into the sorted list, then each folder's newer files in turn.
  Outcome Predicted() {
    Outcome outcome;
    FoldedSortedList sorted;
    Paths level{P("data")};
    while (!level.empty()) {
      Paths next;
      for (const std::string& folder : level) {
        if (NameStartsWith(folder, "nolist")) {
          outcome.skipped.push_back({folder, "Permission denied"});
          continue;
        }
        for (const auto& entry : fs::directory_iterator(folder)) {
          if (!entry.is_directory()) continue;
          next.push_back(entry.path().string());
          sorted.Insert(entry.path().string());
        }
      }
      level = std::move(next);
    }
    sorted.Insert(Target("data"));
    outcome.folders = sorted.Items();
    for (const std::string& folder : outcome.folders) {
      if (NameStartsWith(folder, "nolist")) continue;
      if (NameStartsWith(folder, "noscan")) {
        outcome.skipped.push_back({folder, "Input/output error"});
        continue;
      }
      std::vector<std::pair<std::string, std::string>> gone;
      for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        const std::string path = (fs::path(folder) / name).string();
        if (name.rfind("gone", 0) == 0) {
          gone.push_back({path, "No such file or directory"});
        } else if (name == "new.txt" || name == "mid.txt" || name == "top.txt") {
          outcome.updated.push_back(path);
        }
      }
      outcome.skipped.insert(outcome.skipped.end(), gone.begin(), gone.end());
    }
    outcome.updated.push_back("");  // the spare element
    return outcome;
  }
};

TEST_F(ThreadsTest, SeveralThreadsGiveWhatOneThreadAndTheRulesGive) {
  MakeWideTree();
  const Outcome expected = Predicted();
  ASSERT_EQ(expected.folders.size(), 907u - 4u) << "the four folders below nolist7 are never reached";
  for (unsigned threads : {1u, 2u, 4u, 7u}) {
    const Outcome got = Run(threads);
    EXPECT_EQ(got.folders, expected.folders) << threads << " threads";
    EXPECT_EQ(got.updated, expected.updated) << threads << " threads";
    EXPECT_EQ(got.skipped, expected.skipped) << threads << " threads";
  }
}

// Names from bytes that rank around the separator ('-' before '/', '0' after it), letters in
// both cases and UTF-8, so that prefixes and ties, also between folders of different parents
// ("x/a" and "X/a"), occur.
std::string RandomName(std::mt19937& random) {
  static const char* const kPieces[] = {"a", "A", "b", "B", "-", "_", " ", "0", "z", "\xc3\xa9", "\xc3\x89"};
  std::uniform_int_distribution<int> length(1, 2), piece(0, std::size(kPieces) - 1);
  std::string name;
  for (int n = length(random); n > 0; --n) name += kPieces[piece(random)];
  return name;
}

// Random trees on disk, each folder holding one newer file: the collection gives the files
// folder by folder in the order of inserting every folder, breadth first, into the sorted list.
TEST_F(ThreadsTest, CollectionFollowsTheSortedListsOrderOnRandomTrees) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::mt19937 random(seed);
    const std::string top = "tree" + std::to_string(seed);
    std::vector<std::string> folders{top};
    Folder(top);
    for (int n = 0; n < 250; ++n) {
      // Mostly below recent folders, so that the tree grows deep as well as wide.
      std::uniform_int_distribution<std::size_t> pick(folders.size() > 8 ? folders.size() - 8 : 0, folders.size() - 1);
      const std::string parent = random() % 4 == 0 ? top : folders[pick(random)];
      const std::string folder = parent + "/" + RandomName(random);
      if (fs::exists(P(folder))) continue;
      Folder(folder);
      folders.push_back(folder);
    }
    for (const std::string& folder : folders) File(folder + "/f", 5);
    FoldedSortedList sorted;
    Paths level{P(top)};
    while (!level.empty()) {
      Paths next;
      for (const std::string& folder : level) {
        for (const auto& entry : fs::directory_iterator(folder)) {
          if (!entry.is_directory()) continue;
          next.push_back(entry.path().string());
          sorted.Insert(entry.path().string());
        }
      }
      level = std::move(next);
    }
    Paths expected{Target(top) + "f"};
    for (const std::string& folder : sorted.Items()) expected.push_back(folder + "/f");
    expected.push_back("");
    for (unsigned threads : {1u, 3u, 8u}) {
      ChangeScanner scanner(*platform::Env::Default(), ui_, [](const std::string&) {});
      scanner.SetWorkerThreads(threads);
      scanner.checkFilePath = scanner_.checkFilePath;
      scanner.currentTarget = Target(top);
      scanner.CollectUpdatedFiles();
      ASSERT_EQ(scanner.updatedFiles, expected) << "seed " << seed << ", " << threads << " threads";
    }
  }
}

// An Env that throws, as when memory runs out, while listing a folder named "boom".
class ThrowingEnv : public testing::EnvWrapper {
 public:
  ThrowingEnv() : EnvWrapper(platform::Env::Default()) {}
  Status ListSubfolders(const std::string& folder, std::vector<std::string>* names) override {
    if (NameStartsWith(folder, "boom")) throw std::runtime_error("no memory for " + folder);
    return EnvWrapper::ListSubfolders(folder, names);
  }
};

TEST_F(ThreadsTest, AnExceptionWhileListingComesBackAndTheScannerWorksOn) {
  for (int t = 0; t < 4; ++t)
    for (int m = 0; m < 40; ++m) Folder("data/t" + std::to_string(t) + "/" + (t == 2 && m == 30 ? "boom" : "m" + std::to_string(m)));
  File("fine/a.txt", 5);
  ThrowingEnv env;
  for (unsigned threads : {1u, 4u}) {
    ChangeScanner scanner(env, ui_, [](const std::string&) {});
    scanner.SetWorkerThreads(threads);
    scanner.checkFilePath = scanner_.checkFilePath;
    scanner.currentTarget = Target("data");
    EXPECT_THROW(scanner.CollectUpdatedFiles(), std::runtime_error) << threads << " threads";
    scanner.updatedFiles = {""};
    scanner.currentTarget = Target("fine");
    scanner.CollectUpdatedFiles();
    EXPECT_EQ(scanner.updatedFiles, (Paths{P("fine/a.txt"), ""})) << threads << " threads";
  }
}

TEST(RunOnThreadsTest, RunsEveryItemOnceOnAtMostTheThreadsAsked) {
  struct Row {
    std::size_t items;
    unsigned threads;
  } rows[] = {{0, 4}, {1, 4}, {3, 8}, {1000, 1}, {1000, 3}, {1000, 16}};
  for (const Row& row : rows) {
    std::vector<std::atomic<int>> runs(row.items);
    std::atomic<bool> workerInRange{true};
    std::vector<std::size_t> order;  // filled on one thread only
    RunOnThreads(row.items, row.threads, [&](std::size_t item, unsigned worker) {
      runs[item]++;
      if (worker >= std::max(1u, row.threads)) workerInRange = false;
      if (row.threads == 1) order.push_back(item);
    });
    for (std::size_t i = 0; i < row.items; ++i) ASSERT_EQ(runs[i], 1) << row.items << "/" << row.threads << " item " << i;
    EXPECT_TRUE(workerInRange) << row.items << "/" << row.threads;
    if (row.threads == 1) {
      for (std::size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], i) << "one thread keeps the order";
    }
  }
}

TEST(RunOnThreadsTest, AnExceptionComesBackToTheCallerAfterEveryThreadStopped) {
  std::atomic<int> running{0};
  std::atomic<bool> thrown{false};
  try {
    RunOnThreads(500, 4, [&](std::size_t item, unsigned) {
      running++;
      if (item == 20) {
        thrown = true;
        running--;
        throw std::runtime_error("item 20");
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      running--;
    });
    FAIL() << "no exception came back";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "item 20");
  }
  EXPECT_TRUE(thrown);
  EXPECT_EQ(running, 0) << "every thread has finished its item before the call returns";
}

}  // namespace
}  // namespace tessaly::scan
