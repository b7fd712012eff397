// The password's protection on Windows: DPAPI bound to the user and to this program.
#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/win32_api.h"
#include <wincrypt.h>

#include <cstring>

#include "platform/secret_store.h"

namespace tessaly::platform {
namespace {

// Asks for the size first: with no buffer the call reports a length that counts the ending NUL.
// The second call sets it to the characters without the NUL, so the last resize cuts the spare
// one. CRYPT_STRING_NOCRLF keeps the text on one line.
std::string Base64(const BYTE* data, DWORD size) {
  DWORD length = 0;
  CryptBinaryToStringA(data, size, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, nullptr, &length);
  std::string text(length, '\0');
  CryptBinaryToStringA(data, size, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, text.data(), &length);
  text.resize(length);
  return text;
}

// Another program's protected data for the same user: no entropy, or another one.
std::string ForeignLine(const char* entropy) {
  // The 8 is the length of "password" without its NUL. The casts only satisfy the blob's non-const
  // pointer, since the call reads its input and leaves it alone.
  DATA_BLOB in{8, reinterpret_cast<BYTE*>(const_cast<char*>("password"))}, out{};
  DATA_BLOB extra{DWORD(entropy ? std::strlen(entropy) : 0), reinterpret_cast<BYTE*>(const_cast<char*>(entropy))};
  EXPECT_TRUE(CryptProtectData(&in, L"other", entropy ? &extra : nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
  // The marker has to be in front: a line without it is taken as a plain password and would come
  // back unchanged.
  std::string line = std::string(kProtectedPrefix) + Base64(out.pbData, out.cbData);
  // CryptProtectData allocates the output itself and leaves the caller to release it with
  // LocalFree.
  LocalFree(out.pbData);
  return line;
}

TEST(DpapiSecretStore, ProtectsIntoOneMarkedLineAndOpensItAgain) {
  const SecretStore store = SecretStore::ForCurrentUser(*tessaly::platform::Env::Default());
  const std::string plains[] = {"s3cret", "", "パス ワード,\"表\"", std::string("nul\0inside", 10)};
  for (const std::string& plain : plains) {
    std::string line;
    ASSERT_TRUE(store.Protect(plain, &line).ok());
    EXPECT_TRUE(SecretStore::IsProtected(line));
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
    // An empty string is found at position 0 of any line, so this check would fail for it without
    // meaning anything.
    if (!plain.empty()) {
      EXPECT_EQ(line.find(plain), std::string::npos) << "the password shows in the line";
    }
    EXPECT_EQ(store.Unprotect(line), plain);
    std::string again;
    ASSERT_TRUE(store.Protect(plain, &again).ok());
    EXPECT_NE(again, line) << "each protection is salted";
  }
}

TEST(DpapiSecretStore, WhatCannotBeOpenedGivesTheEmptyPassword) {
  const SecretStore store = SecretStore::ForCurrentUser(*tessaly::platform::Env::Default());
  std::string good;
  ASSERT_TRUE(store.Protect("s3cret", &good).ok());
  std::string flipped = good;
  // Base64 ends in at most two "=", so the sixth character from the end carries data. Swapping it
  // for another letter of the alphabet keeps the text decodable and changes only the bytes inside.
  flipped[flipped.size() - 6] = flipped[flipped.size() - 6] == 'A' ? 'B' : 'A';
  const std::string prefix(kProtectedPrefix);
  struct Row {
    const char* what;
    std::string line;
  } rows[] = {
      {"another program's protection", ForeignLine(nullptr)},
      {"another entropy", ForeignLine("Tessaly ftp passwore")},
      {"a damaged blob", flipped},
      {"a cut blob", good.substr(0, good.size() - 8)},
      {"not base64", prefix + "***"},
      {"blanks in the base64", prefix + good.substr(prefix.size(), 10) + " " + good.substr(prefix.size() + 10)},
      {"nothing after the marker", prefix},
      {"the Linux form", prefix + "bm9uY2Vub25jZW5vbmNlbm9uY2Vub25jZW1hY21hY21hY21hY2NpcGhlcg=="},
  };
  // Each row carries the marker, so an empty result means that opening failed, not that the line
  // was taken as plain text. The cut blob loses 8 characters, two whole base64 groups, and so
  // still decodes.
  for (const Row& row : rows) EXPECT_EQ(store.Unprotect(row.line), "") << row.what;
}

TEST(DpapiSecretStore, APlainLineIsThePassword) {
  const SecretStore store = SecretStore::ForCurrentUser(*tessaly::platform::Env::Default());
  EXPECT_EQ(store.Unprotect("plain password"), "plain password");
  EXPECT_EQ(store.Unprotect(""), "");
}

}  // namespace
}  // namespace tessaly::platform
