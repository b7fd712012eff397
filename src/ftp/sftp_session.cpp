// The SFTP parts of CurlSession: the login with a password, the user's key or the agent, the
// check of the server's host key, paths in URLs and in commands, and what libcurl's results
// mean for the user.
#include <string>
#include <vector>

#include "ftp/curl_session.h"

namespace tessaly::ftp {
namespace {

// A path in an SFTP command, as libcurl reads one: in double quotes, '"' and '\' escaped.
std::string QuotedPath(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// `name` in `folder`: absolute, or relative to the folder the server starts a session in.
std::string PathIn(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder + (folder.back() == '/' ? "" : "/") + name;
}

std::string Shown(const HostKeyQuestion& key) {
  return key.host + " (" + key.keyType + " key " + key.fingerprint + ")";
}

}  // namespace

std::vector<std::string> CurlSession::SftpRename(const std::string& folder, const std::string& from,
                                                 const std::string& to) const {
  return {"rename " + QuotedPath(PathIn(folder, from)) + " " + QuotedPath(PathIn(folder, to))};
}

std::vector<std::string> CurlSession::SftpDelete(const std::string& folder,
                                                 const std::string& name) const {
  return {"rm " + QuotedPath(PathIn(folder, name))};
}

std::string CurlSession::SftpFolderUrl(const std::string& folder) const {
  // An absolute folder is the URL's path. libcurl reads a path that starts with "/~/" from the
  // folder the server starts the session in (the login folder), where relative ones start.
  std::string url = server_ + (folder.empty() || folder.front() != '/' ? "/~" : "");
  for (size_t pos = 0; pos < folder.size();) {
    const size_t end = std::min(folder.find('/', pos), folder.size());
    if (end > pos) url += "/" + Escape(folder.substr(pos, end - pos));
    pos = end + 1;
  }
  return url + "/";
}

void CurlSession::PrepareSsh() {
  CURL* c = curl_;
  // libcurl would look for id_rsa and id_dsa alone, and then in the working folder: the key is
  // always named, and without one no key file is tried.
  long types = CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD;
  if (!settings_.sshKeyFile.empty()) {
    types |= CURLSSH_AUTH_PUBLICKEY;
    curl_easy_setopt(c, CURLOPT_SSH_PRIVATE_KEYFILE, settings_.sshKeyFile.c_str());
    // Without its public half beside it, libssh2 takes the public key from the private one.
    const std::string publicKey = settings_.sshKeyFile + ".pub";
    if (env_.NormalFileExists(publicKey)) {
      curl_easy_setopt(c, CURLOPT_SSH_PUBLIC_KEYFILE, publicKey.c_str());
    }
  }
  if (settings_.sshAgent) types |= CURLSSH_AUTH_AGENT;
  curl_easy_setopt(c, CURLOPT_SSH_AUTH_TYPES, types);
  // libcurl checks nothing without a known-hosts file, and reads only one: it gets the merged
  // file of both, and OnHostKey decides.
  curl_easy_setopt(c, CURLOPT_SSH_KNOWNHOSTS,
                   knownHosts_ && !knownHosts_->mergedPath().empty() ? knownHosts_->mergedPath().c_str()
                                                                     : "/dev/null");
  curl_easy_setopt(c, CURLOPT_SSH_KEYFUNCTION, &CurlSession::OnHostKey);
  curl_easy_setopt(c, CURLOPT_SSH_KEYDATA, this);
  // Called once the session is set up (host key checked, login through) or reused, before the
  // request's first SFTP operation.
  curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &CurlSession::OnSessionReady);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, this);
}

int CurlSession::OnSessionReady(void* self, char*, char*, int, int) {
  static_cast<CurlSession*>(self)->sessionReady_ = true;
  return CURL_PREREQFUNC_OK;
}

int CurlSession::OnHostKey(CURL*, const curl_khkey* known, const curl_khkey* found,
                           curl_khmatch match, void* self) {
  auto* session = static_cast<CurlSession*>(self);
  if (match == CURLKHMATCH_OK) return CURLKHSTAT_FINE;
  // A key libcurl gives raw (with its length) or as base64 (length 0).
  auto blobOf = [](const curl_khkey* key) {
    if (!key || !key->key) return std::string();
    return key->len ? std::string(key->key, key->len) : DecodeBase64(key->key);
  };
  const Server& server = session->settings_.server;
  const std::string name = KnownHostsName(server.host, server.port);
  const std::string blob = blobOf(found);
  if (session->trustedKeys_.count(name + " " + blob)) return CURLKHSTAT_FINE;
  SeenHostKey& seen = session->seenKey_;
  seen.question = AskAbout(name, blob);
  seen.blob = blob;
  if (match == CURLKHMATCH_MISMATCH) {
    seen.verdict = SeenHostKey::Verdict::Changed;
    seen.heldIn = session->knownHosts_ ? session->knownHosts_->FileHolding(EncodeBase64(blobOf(known)))
                                       : std::string();
  } else {
    seen.verdict = SeenHostKey::Verdict::Unknown;
  }
  // Refused for now: nothing is sent. An unknown key is put to the user once the connection
  // is closed (SettleHostKey), so that no server waits on the answer.
  return CURLKHSTAT_REJECT;
}

Outcome CurlSession::SettleHostKey(CURLcode* code) {
  for (bool asked = false;; asked = true) {
    const HostKeyQuestion& key = seenKey_.question;
    if (seenKey_.verdict == SeenHostKey::Verdict::Changed) {
      const std::string& file = seenKey_.heldIn;
      return Outcome::Fail(
          FailureKind::HostKey,
          "the host key of " + key.host + " has changed: the server sent the " + key.keyType +
              " key " + key.fingerprint + ", but " + file +
              " holds another key for it, so another machine may be posing as the server. If the "
              "server's key was replaced on purpose, remove its old entry from " + file +
              " (ssh-keygen -R \"" + key.host + "\" -f " + file + ") and connect again; nothing was sent");
    }
    if (seenKey_.verdict != SeenHostKey::Verdict::Unknown) break;
    if (asked) {
      return Outcome::Fail(FailureKind::HostKey, "the server sent another host key, " + Shown(key) +
                                                     ", right after one was accepted; nothing was sent");
    }
    const HostKeyAnswer answer =
        settings_.askHostKey ? settings_.askHostKey(key) : HostKeyAnswer::Refuse;
    if (answer == HostKeyAnswer::Cancelled) return Outcome::Fail(FailureKind::Cancelled, "cancelled");
    if (answer == HostKeyAnswer::Refuse) {
      return Outcome::Fail(FailureKind::HostKey,
                           "the host key of " + Shown(key) + " was not accepted; nothing was sent");
    }
    if (Status recorded = knownHosts_ ? knownHosts_->Record(key.host, seenKey_.blob)
                                      : Status::Error("no known-hosts file");
        !recorded.ok()) {
      return Outcome::Fail(FailureKind::LocalFile, "cannot record the host key of " + key.host + ": " +
                                                       recorded.reason() + "; nothing was sent");
    }
    trustedKeys_.insert(key.host + " " + seenKey_.blob);
    // The same request again, on a new connection that now takes the key.
    seenKey_ = {};
    errorBuffer_[0] = '\0';
    *code = curl_easy_perform(curl_);
  }
  return Outcome::Ok();
}

FailureKind CurlSession::ClassifySftp(CURLcode code) const {
  // What a refusal of the request's path means depends on the request (a missing folder for
  // CD, a missing file for GET, ...).
  if (code == CURLE_REMOTE_FILE_NOT_FOUND) return missingKind_;
  if (code == CURLE_REMOTE_ACCESS_DENIED) return deniedKind_;
  // Otherwise the step tells: a request that never had a session to work in (a garbled banner,
  // a broken key exchange, a time-out before the login was through) failed to connect.
  return sessionReady_ ? FailureKind::Transfer : FailureKind::Connect;
}

}  // namespace tessaly::ftp
