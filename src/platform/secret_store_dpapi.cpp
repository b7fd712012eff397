// The secret store on Windows: the user's data protection (DPAPI). The protected form is bound
// to the user's account and to this program's entropy, so another account, another computer or
// another program's protected data does not open.
#include "platform/win32_api.h"
#include <wincrypt.h>

#include <vector>

#include "platform/path.h"
#include "platform/secret_store.h"

namespace tessaly::platform {
namespace {

// Mixed into the protection so that only this program's own lines open.
constexpr char kEntropy[] = "Tessaly ftp password";

DATA_BLOB BlobOf(const void* data, std::size_t size) {
  DATA_BLOB blob;
  blob.pbData = static_cast<BYTE*>(const_cast<void*>(data));
  blob.cbData = DWORD(size);
  return blob;
}

// The system's output blob, wiped and freed when it goes.
struct SystemBlob {
  DATA_BLOB blob{0, nullptr};
  ~SystemBlob() {
    if (blob.pbData) {
      SecureZeroMemory(blob.pbData, blob.cbData);
      LocalFree(blob.pbData);
    }
  }
};

std::string Base64(const BYTE* data, DWORD size) {
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  DWORD length = 0;
  if (!CryptBinaryToStringA(data, size, flags, nullptr, &length)) return {};
  std::string text(length, '\0');
  if (!CryptBinaryToStringA(data, size, flags, text.data(), &length)) return {};
  text.resize(length);
  while (!text.empty() && (text.back() == '\0' || text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

// Decodes `text`, which must be base64 exactly as Base64 writes it (no blanks, no line breaks).
bool FromBase64(const std::string& text, std::vector<BYTE>* data) {
  DWORD size = 0;
  if (text.empty() || !CryptStringToBinaryA(text.data(), DWORD(text.size()), CRYPT_STRING_BASE64, nullptr, &size,
                                            nullptr, nullptr))
    return false;
  data->resize(size);
  if (!CryptStringToBinaryA(text.data(), DWORD(text.size()), CRYPT_STRING_BASE64, data->data(), &size, nullptr,
                            nullptr))
    return false;
  data->resize(size);
  return Base64(data->data(), size) == text;
}

}  // namespace

SecretStore::SecretStore(std::string keyFolder) : keyFolder_(std::move(keyFolder)) {
  while (keyFolder_.size() > 1 && keyFolder_.back() == kSep) keyFolder_.pop_back();
}

SecretStore SecretStore::ForCurrentUser(Env&) { return SecretStore(std::string()); }

// No key file on Windows.
std::string SecretStore::keyPath() const { return std::string(); }

bool SecretStore::IsProtected(const std::string& line) {
  return line.compare(0, kProtectedPrefix.size(), kProtectedPrefix) == 0;
}

Status SecretStore::Protect(const std::string& plain, std::string* line) const {
  line->clear();
  DATA_BLOB in = BlobOf(plain.data(), plain.size());
  DATA_BLOB entropy = BlobOf(kEntropy, sizeof kEntropy - 1);
  SystemBlob out;
  if (!CryptProtectData(&in, L"Tessaly", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob))
    return Status::Error("the system cannot protect the password (error " + std::to_string(GetLastError()) + ")");
  const std::string encoded = Base64(out.blob.pbData, out.blob.cbData);
  if (encoded.empty()) return Status::Error("the system cannot encode the protected password");
  *line = std::string(kProtectedPrefix) + encoded;
  return Status::Ok();
}

std::string SecretStore::Unprotect(const std::string& line) const {
  if (!IsProtected(line)) return line;
  std::vector<BYTE> sealed;
  if (!FromBase64(line.substr(kProtectedPrefix.size()), &sealed)) return {};
  DATA_BLOB in = BlobOf(sealed.data(), sealed.size());
  DATA_BLOB entropy = BlobOf(kEntropy, sizeof kEntropy - 1);
  SystemBlob out;
  if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) return {};
  return std::string(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
}

}  // namespace tessaly::platform
