#pragma once
// What one command of the transfer control is run with, whichever library carries it out
// (libcurl on Linux, WinINet on Windows). The SFTP fields are used by libcurl only.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ftp/command_text.h"
#include "ftp/host_keys.h"
#include "platform/growing_file.h"
#include "platform/status.h"

namespace tessaly::ftp {

struct SessionSettings {
  Server server;
  std::string user, password, caFile;
  long connectTimeout = 30, stallTimeout = 60, replyTimeout = 300;  // seconds
  const std::atomic<bool>* cancel = nullptr;                       // set: abort
  // Bytes of the running transfer moved so far and its size (0 while not known); written by
  // the worker, read by anyone.
  std::atomic<std::uint64_t>* moved = nullptr;
  std::atomic<std::uint64_t>* size = nullptr;
  std::function<Status(const std::string&)> verifyDownload;        // empty: none
  // Set: PUT reads its local file from this file being written (see Inet::PutSource).
  std::shared_ptr<platform::GrowingFile> putSource;
  // SFTP: the known-hosts files (see KnownHosts), the user's private key to offer ("": none),
  // whether to offer the agent's keys, and who decides on an unknown host key (blocks until the
  // user has answered; empty: every unknown key is refused).
  std::string userKnownHosts, ownKnownHosts;
  std::string sshKeyFile;
  bool sshAgent = false;
  std::function<HostKeyAnswer(const HostKeyQuestion&)> askHostKey;
};

}  // namespace tessaly::ftp
