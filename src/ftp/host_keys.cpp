/*
 * Turns two known-hosts files into one that libssh2 can read, words the question about an unknown
 * key and adds an accepted key to the program's own file. Merge keeps both texts in memory and
 * writes their usable lines to a temporary file; FileHolding searches those kept texts, so it
 * depends on an earlier Merge. Record changes the program's file alone: the kept texts and the
 * merged file show the new key only after another Merge.
 */
#include "ftp/host_keys.h"

#include <sodium.h>

#include <cstdint>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "platform/path.h"

namespace tessaly::ftp {
namespace {

// Key algorithms libssh2 1.10 reads from a known-hosts file.
const std::set<std::string, std::less<>> kReadableAlgorithms = {
    "ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521",
    "ssh-rsa",     "ssh-dss"};

// libssh2 reads a known-hosts file in lines of at most about 4 KiB.
constexpr size_t kLongestLine = 4000;

std::string Base64(std::string_view bytes, int variant) {
  std::string text(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), variant);
  // sodium counts and writes a closing zero byte, which must not stay in the string: a 32-byte
  // digest without padding takes 44 places and comes out as 43 characters.
  text.resize(text.find('\0'));
  return text;
}

// The fields of a known-hosts line, without its end; false for a comment or a blank line.
bool Fields(std::string line, std::vector<std::string>* fields) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::istringstream in(line);
  fields->clear();
  for (std::string field; in >> field;) fields->push_back(field);
  return !fields->empty() && fields->front().front() != '#';
}

// Appends to `merged` the lines of `text` that libssh2 can read.
void AppendReadable(const std::string& text, std::string* merged) {
  std::istringstream in(text);
  std::vector<std::string> fields;
  for (std::string line; std::getline(in, line);) {
    if (line.size() > kLongestLine || !Fields(line, &fields) || fields.size() < 3) continue;
    // A marked line has the marker where the host pattern belongs, so it is skipped whole. Only
    // three fields of a kept line are copied: "h ssh-rsa K note" becomes "h ssh-rsa K".
    if (fields[0].front() == '@' || kReadableAlgorithms.count(fields[1]) == 0) continue;
    *merged += fields[0] + " " + fields[1] + " " + fields[2] + "\n";
  }
}

bool HoldsKey(const std::string& text, std::string_view keyBase64) {
  std::istringstream in(text);
  std::vector<std::string> fields;
  for (std::string line; std::getline(in, line);) {
    if (!Fields(line, &fields)) continue;
    // Each field is compared because a marker such as @revoked moves the key from third place to
    // fourth. The match is on the text, so padding counts.
    for (const auto& field : fields) {
      if (field == keyBase64) return true;
    }
  }
  return false;
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of(platform::kSep);
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string(1, platform::kSep) : path.substr(0, slash);
}

// Without a separator, npos + 1 wraps to 0 and the whole path is the name.
std::string NameOf(const std::string& path) { return path.substr(path.find_last_of(platform::kSep) + 1); }

std::string ShownKeyType(const std::string& algorithm) {
  if (algorithm == "ssh-ed25519") return "ED25519";
  if (algorithm.rfind("ecdsa-sha2-", 0) == 0) return "ECDSA";
  if (algorithm == "ssh-rsa") return "RSA";
  if (algorithm == "ssh-dss") return "DSA";
  return algorithm.empty() ? "unknown" : algorithm;
}

}  // namespace

std::string KnownHostsName(const std::string& host, int port) {
  return port == 22 ? host : "[" + host + "]:" + std::to_string(port);
}

std::string KeyAlgorithm(std::string_view blob) {
  if (blob.size() < 4) return "";
  const auto* b = reinterpret_cast<const unsigned char*>(blob.data());
  // The length is stored highest byte first: 0, 0, 0, 11 and then "ssh-ed25519" gives those 11
  // characters. The size check above keeps size() - 4 below from wrapping.
  const std::uint32_t length = std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 |
                               std::uint32_t(b[2]) << 8 | std::uint32_t(b[3]);
  if (length == 0 || length > blob.size() - 4) return "";
  return std::string(blob.substr(4, length));
}

HostKeyQuestion AskAbout(const std::string& name, std::string_view blob) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(blob.data()), blob.size());
  const std::string_view digestBytes(reinterpret_cast<const char*>(digest), sizeof digest);
  return {name, ShownKeyType(KeyAlgorithm(blob)),
          "SHA256:" + Base64(digestBytes, sodium_base64_VARIANT_ORIGINAL_NO_PADDING)};
}

std::string DecodeBase64(std::string_view base64) {
  std::string bytes(base64.size(), '\0');
  size_t length = 0;
  const char* end = nullptr;
  // Padded text is tried first, then unpadded. Given an end pointer, sodium stops at the first
  // character outside the alphabet and still reports success, so the test on `end` below is what
  // turns "AAAA!" into "" instead of three bytes.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), base64.data(),
                        base64.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 &&
      sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), base64.data(),
                        base64.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0) {
    return "";
  }
  if (end != base64.data() + base64.size()) return "";
  bytes.resize(length);
  return bytes;
}

std::string EncodeBase64(std::string_view bytes) { return Base64(bytes, sodium_base64_VARIANT_ORIGINAL); }

KnownHosts::KnownHosts(platform::Env& env, std::string userFile, std::string ownFile)
    : env_(env), userFile_(std::move(userFile)), ownFile_(std::move(ownFile)) {}

KnownHosts::~KnownHosts() {
  if (!merged_.empty()) env_.DeleteFile(merged_);
}

Status KnownHosts::Merge() {
  userText_.clear();
  ownText_.clear();
  if (!userFile_.empty()) env_.ReadWholeFile(userFile_, &userText_);  // none: nothing known
  if (!ownFile_.empty()) env_.ReadWholeFile(ownFile_, &ownText_);
  std::string merged;
  AppendReadable(userText_, &merged);
  AppendReadable(ownText_, &merged);
  std::string path;
  std::unique_ptr<platform::WritableFile> file;
  Status made = env_.NewTempFile(env_.TempFolder(), "tessaly-known-hosts-", &path, &file);
  if (!made.ok()) return made;
  Status written = file->Append(merged);
  if (written.ok()) written = file->Close();
  if (!written.ok()) {
    file.reset();
    env_.DeleteFile(path);
    return written;
  }
  // The earlier merged file goes only once its successor is written and closed, so a failed Merge
  // leaves mergedPath() as it was.
  if (!merged_.empty()) env_.DeleteFile(merged_);
  merged_ = path;
  return Status::Ok();
}

std::string KnownHosts::FileHolding(std::string_view keyBase64) const {
  // The program's file is named only when it alone holds the key; a key in both is put down to the
  // user's.
  if (!ownFile_.empty() && HoldsKey(ownText_, keyBase64) && !HoldsKey(userText_, keyBase64)) {
    return ownFile_;
  }
  return userFile_.empty() ? ownFile_ : userFile_;
}

Status KnownHosts::Record(const std::string& name, std::string_view blob) {
  const std::string line =
      name + " " + KeyAlgorithm(blob) + " " + EncodeBase64(blob) + "\n";
  // The configuration folder is private (0700), as the password's key beside it needs it.
  const std::string folderPath = ParentOf(ownFile_), base = ParentOf(folderPath);
  std::unique_ptr<platform::Folder> parent, folder;
  Status status = env_.MakeSureDirectoryPathExists(base + platform::kSep);
  if (status.ok()) status = env_.OpenFolder(base, &parent);
  if (status.ok()) status = parent->MakeSubfolder(NameOf(folderPath), &folder);
  // Set on each call, so a folder that already existed with a wider mode is narrowed too.
  if (status.ok()) status = parent->SetMode(NameOf(folderPath), 0700);
  platform::FileInfo info;
  if (status.ok()) status = folder->Examine(NameOf(ownFile_), &info);
  if (!status.ok()) return status;
  if (info.kind == platform::EntryKind::kMissing) {
    std::unique_ptr<platform::WritableFile> file;
    status = folder->CreateFile(NameOf(ownFile_), &file);  // 0600
    if (status.ok()) status = file->Append(line);
    if (status.ok()) status = file->Sync();
    if (status.ok()) status = file->Close();
    // A new file that could not be finished is removed, so that no cut-off line stays behind.
    if (!status.ok() && file) {
      file.reset();
      folder->Remove(NameOf(ownFile_));
    }
    return status;
  }
  std::string old;
  status = env_.ReadWholeFile(ownFile_, &old);
  if (!status.ok()) return status;
  // Without this a last line lacking its line end would run into the new one: "a ssh-rsa K1" and
  // "b ssh-rsa K2" would become a single entry with the key "K1b".
  if (!old.empty() && old.back() != '\n') old += '\n';
  std::unique_ptr<platform::Replacement> replacement;
  status = env_.NewReplacement(ownFile_, &replacement);
  if (status.ok()) status = replacement->Append(old + line);
  if (status.ok()) status = replacement->Commit();
  return status;
}

}  // namespace tessaly::ftp
