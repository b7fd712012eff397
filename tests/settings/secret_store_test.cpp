// The per-user password protection: sealed lines, the key file's rules, damaged input.
#include "platform/env.h"
#include "platform/secret_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace tessaly::platform {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The mask keeps the set-id and sticky bits beside the nine permission bits, so a stray one fails
// the comparison too. If stat fails, the zeroed struct makes the result 0.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(SecretStore, SealsIntoOneMarkedLineAndOpensItAgain) {
  TempDir dir;
  SecretStore store(dir / "cfg/tessaly");
  // Covers empty, multi-byte and long text, plus a NUL, a byte that is not UTF-8 and a CR LF. The
  // explicit length 4 is needed because the NUL would otherwise end the literal.
  const std::string plains[] = {"", "pass word", "パスワード", std::string("\0\xff\r\n", 4),
                                std::string(5000, 'x')};
  for (const std::string& plain : plains) {
    std::string line;
    ASSERT_TRUE(store.Protect(plain, &line).ok());
    EXPECT_TRUE(SecretStore::IsProtected(line));
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "one line";
    // Skips the empty text: find("") succeeds at position 0 in any string, so the check would fail
    // for it.
    if (plain.size() > 3) {
      EXPECT_EQ(line.find(plain), std::string::npos) << "never in the clear";
    }
    EXPECT_EQ(store.Unprotect(line), plain);
  }
  std::string a, b;
  ASSERT_TRUE(store.Protect("same", &a).ok());
  ASSERT_TRUE(store.Protect("same", &b).ok());
  EXPECT_NE(a, b) << "each seal has a fresh nonce";
}

TEST(SecretStore, MakesAPrivateKeyFileOnFirstUse) {
  TempDir dir;
  SecretStore store(dir / "cfg/tessaly");
  // Asked before any Protect call, so there is no key yet. The answer is "", and the next check
  // shows that no key was made on the way.
  EXPECT_EQ(store.Unprotect(std::string(kProtectedPrefix) + "AAAA"), "");
  EXPECT_FALSE(std::filesystem::exists(store.keyPath())) << "opening makes no key";
  std::string line;
  ASSERT_TRUE(store.Protect("pw", &line).ok());
  EXPECT_EQ(ModeOf(store.keyFolder()), 0700u);
  EXPECT_EQ(ModeOf(store.keyPath()), 0600u);
  // The same 32 bytes the store insists on when it reads a key file back.
  EXPECT_EQ(std::filesystem::file_size(store.keyPath()), 32u);
  // A default-made directory iterator is the end marker, so the distance counts the folder's
  // entries.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(store.keyFolder()), {}), 1)
      << "no temporary file is left beside the key";
}

TEST(SecretStore, APlainLineIsItselfAndADamagedOneIsEmpty) {
  TempDir dir;
  SecretStore store(dir / "k");
  std::string good;
  ASSERT_TRUE(store.Protect("secret", &good).ok());
  std::string flipped = good;
  // Picks B when the character is already A, so the flipped line is certain to differ from the
  // good one.
  flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == 'A' ? 'B' : 'A';
  const std::string prefix(kProtectedPrefix);
  // Without the full marker a line is returned as it stands. With it, damage gives "", and nothing
  // is trimmed or ignored: even one CR left over from splitting makes a good line fail.
  struct Row { std::string line, plain; } rows[] = {
      {"plain password", "plain password"},
      {"", ""},
      {"tessaly-protected", "tessaly-protected"},  // the marker cut short is no marker
      {good, "secret"},
      {flipped, ""},
      {good.substr(0, good.size() - 4), ""},
      {good + "\r", ""},
      {good + "AAAA", ""},
      {prefix, ""},
      {prefix + "!!!!", ""},
      {prefix + "AAAA", ""},  // decodes, but shorter than nonce and MAC
  };
  // "" is also the right result for a sealed empty password, so a caller cannot tell damage from
  // emptiness by the return value.
  for (auto& r : rows) EXPECT_EQ(store.Unprotect(r.line), r.plain) << r.line;
}

TEST(SecretStore, ALineSealedWithAnotherKeyOpensToNothing) {
  TempDir dir;
  SecretStore mine(dir / "mine"), theirs(dir / "theirs");
  std::string line;
  ASSERT_TRUE(theirs.Protect("their password", &line).ok());
  std::string mineOwn;
  ASSERT_TRUE(mine.Protect("x", &mineOwn).ok());  // so that mine has a key of its own
  EXPECT_EQ(mine.Unprotect(line), "");
  // Shows the line itself is sound, so the empty result above comes from the key.
  EXPECT_EQ(theirs.Unprotect(line), "their password");
}

TEST(SecretStore, RefusesAKeyFileOthersCanReadOrOfTheWrongSize) {
  TempDir dir;
  // Every row is wrong in one way only: the first two have the right 32 bytes and a mode that is
  // too open, the last two a private mode and a length one off.
  struct Row { const char* name; std::string bytes; mode_t mode; } rows[] = {
      {"group-readable", std::string(32, 'k'), 0640},
      {"world-readable", std::string(32, 'k'), 0604},
      {"short", std::string(31, 'k'), 0600},
      {"long", std::string(33, 'k'), 0600},
  };
  for (auto& r : rows) {
    SecretStore store(dir / r.name);
    // The key file is planted by hand so that Protect meets an existing key and does not make its
    // own.
    std::filesystem::create_directories(store.keyFolder());
    WriteFile(store.keyPath(), r.bytes);
    ::chmod(store.keyPath().c_str(), r.mode);
    // Starts non-empty to show that a failed call clears it, so a caller that overlooks the status
    // does not store old text.
    std::string line = "left over";
    Status s = store.Protect("pw", &line);
    EXPECT_FALSE(s.ok()) << r.name;
    EXPECT_EQ(line, "") << r.name;
    EXPECT_EQ(s.reason().find("pw"), std::string::npos) << r.name;
    EXPECT_EQ(ReadFile(store.keyPath()), r.bytes) << r.name << ": a refused key is never replaced";
  }
  // A good line stops opening once its key file becomes readable by others.
  SecretStore store(dir / "loosened");
  std::string line;
  ASSERT_TRUE(store.Protect("pw", &line).ok());
  ::chmod(store.keyPath().c_str(), 0644);
  // The same store sealed this line a moment ago, so the file's mode must be checked again on
  // opening, not just when the key is first used.
  EXPECT_EQ(store.Unprotect(line), "");
}

TEST(SecretStore, FailsWhenTheKeyFolderCannotBeMade) {
  TempDir dir;
  WriteFile(dir / "cfg", "a file where the folder should be");
  SecretStore store(dir / "cfg/tessaly");
  std::string line;
  EXPECT_FALSE(store.Protect("pw", &line).ok());
  EXPECT_EQ(line, "");
}

TEST(SecretStore, CallersRacingOnTheFirstUseShareOneKey) {
  // The race exists only while there is no key, so every round starts in a new folder. Twenty
  // rounds give an unlucky interleaving more chances to show up.
  for (int round = 0; round < 20; ++round) {
    TempDir dir;
    SecretStore store(dir / "k");
    std::vector<std::string> lines(4);
    // Ints and not bools: vector<bool> packs its elements into shared bytes, so threads writing
    // neighbouring ones would race.
    std::vector<int> ok(lines.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < lines.size(); ++i) {
      // i is captured by value because the loop goes on changing it. lines and ok already have
      // their full size, so the references into them stay valid while the threads run.
      threads.emplace_back([&, i] { ok[i] = store.Protect("pw", &lines[i]).ok(); });
    }
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < lines.size(); ++i) {
      ASSERT_TRUE(ok[i]) << "round " << round << ", caller " << i;
      // Had two callers ended up with different keys, the file could hold just one of them and the
      // other's line would open to "".
      ASSERT_EQ(store.Unprotect(lines[i]), "pw") << "round " << round << ", caller " << i;
    }
  }
}

TEST(SecretStore, ForCurrentUserFollowsTheConfigFolder) {
  const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
  const char* savedHome = std::getenv("HOME");
  // Both values are copied before the first setenv, which may invalidate the pointers. The
  // environment belongs to the whole process, so it is put back at the end.
  std::string xdg = savedXdg ? savedXdg : "", home = savedHome ? savedHome : "";
  ::setenv("HOME", "/home/someone", 1);
  ::setenv("XDG_CONFIG_HOME", "/cfg/", 1);
  // The trailing slash of "/cfg/" is not doubled.
  EXPECT_EQ(SecretStore::ForCurrentUser(*tessaly::platform::Env::Default()).keyFolder(), "/cfg/tessaly");
  ::setenv("XDG_CONFIG_HOME", "relative", 1);  // ignored, as the base-directory rules say
  EXPECT_EQ(SecretStore::ForCurrentUser(*tessaly::platform::Env::Default()).keyFolder(), "/home/someone/.config/tessaly");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(SecretStore::ForCurrentUser(*tessaly::platform::Env::Default()).keyFolder(), "/home/someone/.config/tessaly");
  // Restores an unset variable as unset, not as an empty one.
  savedXdg ? ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
  savedHome ? ::setenv("HOME", home.c_str(), 1) : ::unsetenv("HOME");
}

}  // namespace
}  // namespace tessaly::platform
