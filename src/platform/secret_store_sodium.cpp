// The secret store on libsodium's secretbox (XSalsa20-Poly1305) with a per-user key file.
#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/env_posix_internal.h"
#include "platform/path.h"
#include "platform/secret_store.h"

namespace tessaly::platform {
namespace {

using posix::Errno;

constexpr const char* kKeyFileName = "secret.key";
constexpr size_t kKeySize = crypto_secretbox_KEYBYTES;

// The key, wiped when it goes.
struct Key {
  unsigned char bytes[kKeySize];
  ~Key() { sodium_memzero(bytes, sizeof bytes); }
};

bool SodiumReady() {
  // Runs once per process, so a failed start is remembered and not tried again. sodium_init gives
  // 1 when the library was already started, hence the test for >= 0.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Creates every missing folder along `folder`; the last one, if made here, gets mode 0700.
Status MakePrivateFolder(const std::string& folder) {
  // The search starts at 1 to step over a leading separator. "/a/b" gives "/a" with 0755, then no
  // further separator is found and the whole "/a/b" is made with 0700.
  for (size_t pos = folder.find(kSep, 1);; pos = folder.find(kSep, pos + 1)) {
    std::string part = folder.substr(0, pos);
    bool last = pos == std::string::npos;
    if (!part.empty() && ::mkdir(part.c_str(), last ? 0700 : 0755) != 0 && errno != EEXIST) {
      return Errno("cannot create the key folder", part);
    }
    if (last) break;
  }
  // mkdir reports EEXIST for a plain file as well, so only this check proves that the path ends in
  // a folder.
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Status::Error("the key folder " + folder + " is not a folder");
  }
  return Status::Ok();
}

Status ReadKey(const std::string& path, Key* key) {
  // O_NOFOLLOW refuses a symbolic link in the key's place. The checks below use the open
  // descriptor, not the path, so the file examined is the file read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Errno("cannot open the key file", path);
  struct stat st;
  Status result;
  if (::fstat(fd, &st) != 0) {
    result = Errno("cannot examine the key file", path);
  } else if (!S_ISREG(st.st_mode) || st.st_size != off_t(kKeySize)) {
    result = Status::Error("the key file " + path + " is not a key of the right size");
  } else if ((st.st_mode & 077) != 0 || st.st_uid != ::geteuid()) {
    result = Status::Error("the key file " + path + " may be read by others; refusing it");
  } else if (::read(fd, key->bytes, kKeySize) != ssize_t(kKeySize)) {
    result = Errno("cannot read the key file", path);
  }
  ::close(fd);
  return result;
}

// Makes a new key file. The key is written to a file of its own (created exclusively, 0600)
// and then linked into place, which fails if the key exists: a racing caller never reads a
// half-written key, and `*raced` tells that another call published its key first.
Status CreateKey(const std::string& path, Key* key, bool* raced) {
  *raced = false;
  // Eight random bytes become 16 hex digits and a terminator, so callers racing to make the key
  // write to different temporary files.
  unsigned char tag[8];
  randombytes_buf(tag, sizeof tag);
  char hex[2 * sizeof tag + 1];
  sodium_bin2hex(hex, sizeof hex, tag, sizeof tag);
  std::string temp = path + ".new-" + hex;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Errno("cannot create the key file", temp);
  crypto_secretbox_keygen(key->bytes);
  // The contents are synced before the link below, so the final name is not given to a key that is
  // still only in memory.
  bool written = ::write(fd, key->bytes, kKeySize) == ssize_t(kKeySize) && ::fsync(fd) == 0;
  // close and unlink may overwrite errno, so the first failure's value is kept for the message.
  int savedErrno = errno;
  if (::close(fd) != 0 && written) {
    written = false;
    savedErrno = errno;
  }
  // The link is a second name for the same file, so removing the temporary name afterwards leaves
  // the key in place.
  bool linked = written && ::link(temp.c_str(), path.c_str()) == 0;
  if (written && !linked) {
    savedErrno = errno;
    *raced = savedErrno == EEXIST;
  }
  ::unlink(temp.c_str());
  if (linked) return Status::Ok();
  errno = savedErrno;
  return Errno(written ? "cannot create the key file" : "cannot write the key file", path);
}

Status ReadOrCreateKey(const std::string& folder, const std::string& path, Key* key) {
  struct stat st;
  // lstat also sees a dangling link, which ReadKey then refuses. Only a missing file leads to a
  // new key; any other error goes to ReadKey to be reported.
  if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) return ReadKey(path, key);
  if (Status made = MakePrivateFolder(folder); !made.ok()) return made;
  bool raced = false;
  Status created = CreateKey(path, key, &raced);
  // The loser of a race holds a key that was never stored. It must read the winner's, or the line
  // it seals could not be opened later.
  return raced ? ReadKey(path, key) : created;
}

}  // namespace

SecretStore::SecretStore(std::string keyFolder) : keyFolder_(std::move(keyFolder)) {
  while (keyFolder_.size() > 1 && keyFolder_.back() == kSep) keyFolder_.pop_back();
}

SecretStore SecretStore::ForCurrentUser(Env& env) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // The base-directory rules ignore a relative XDG_CONFIG_HOME.
  std::string base = (xdg && xdg[0] == kSep) ? std::string(xdg) : env.HomeFolder() + "/.config";
  while (base.size() > 1 && base.back() == kSep) base.pop_back();
  return SecretStore(base + kSep + "tessaly");
}

std::string SecretStore::keyPath() const { return keyFolder_ + kSep + kKeyFileName; }

bool SecretStore::IsProtected(const std::string& line) {
  return line.compare(0, kProtectedPrefix.size(), kProtectedPrefix) == 0;
}

Status SecretStore::Protect(const std::string& plain, std::string* line) const {
  line->clear();
  if (!SodiumReady()) return Status::Error("the encryption library cannot start");
  Key key;
  if (Status s = ReadOrCreateKey(keyFolder_, keyPath(), &key); !s.ok()) return s;

  // Nonce, MAC and cipher lie in one buffer. With 24 and 16 bytes for the first two, an 8-byte
  // password seals to 48 bytes, or 64 base64 characters.
  std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                    plain.size());
  unsigned char* nonce = sealed.data();
  // A nonce must not repeat under one key. A fresh one each time also makes the same password give
  // a different line.
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                        key.bytes);
  const int variant = sodium_base64_VARIANT_ORIGINAL;
  std::string encoded(sodium_base64_encoded_len(sealed.size(), variant), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), sealed.data(), sealed.size(), variant);
  // The encoded length counts the terminating zero, which must not end up in the line.
  encoded.resize(std::strlen(encoded.c_str()));
  *line = std::string(kProtectedPrefix) + encoded;
  return Status::Ok();
}

std::string SecretStore::Unprotect(const std::string& line) const {
  if (!IsProtected(line)) return line;
  if (!SodiumReady()) return {};
  std::string encoded = line.substr(kProtectedPrefix.size());
  if (encoded.empty()) return {};
  // Base64 decodes to fewer bytes than it has characters, so this is large enough.
  std::vector<unsigned char> sealed(encoded.size());
  size_t sealedSize = 0;
  const char* end = nullptr;
  // Decoding can stop early at a foreign character and still return 0, so `end` must have reached
  // the end of the text. The minimum size keeps the subtractions below from wrapping around.
  if (sodium_base642bin(sealed.data(), sealed.size(), encoded.data(), encoded.size(), nullptr,
                        &sealedSize, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != encoded.data() + encoded.size() ||
      sealedSize < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return {};
  }
  Key key;
  // Reads only and never creates: a new key could not open an old line.
  if (!ReadKey(keyPath(), &key).ok()) return {};
  const unsigned char* nonce = sealed.data();
  size_t cipherSize = sealedSize - crypto_secretbox_NONCEBYTES;
  std::string plain(cipherSize - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                 nonce + crypto_secretbox_NONCEBYTES, cipherSize, nonce,
                                 key.bytes) != 0) {
    return {};
  }
  return plain;
}

}  // namespace tessaly::platform
