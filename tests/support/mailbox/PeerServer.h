// Test peers on 127.0.0.1 (aiosmtpd, pyftpdlib) started by a test and stopped at its
// end, with bounded waits.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/Process.h"

namespace tav::test {

// A port nothing listens on right now (bound and released again).
inline int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

inline bool PortAccepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A server program that is up once its port accepts; killed by the destructor.
class PeerServer {
 public:
  PeerServer(std::vector<std::string> args, int port) {
    process::StartOptions options;
    options.nullStdin = true;
    options.discardOutput = true;
    options.callerWaits = true;
    const process::Started child = process::StartProgram(args, options);
    pid_ = child.ok ? child.pid : -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
      if (PortAccepts(port)) {
        up_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~PeerServer() { process::StopProgram(pid_, 2000); }
  PeerServer(const PeerServer&) = delete;
  PeerServer& operator=(const PeerServer&) = delete;

  bool up() const { return up_; }

 private:
  pid_t pid_ = -1;
  bool up_ = false;
};

// aiosmtpd keeping what it gets in a Maildir (new mails in dir/new/).
inline std::vector<std::string> SmtpServerArgs(int port, const std::string& maildir) {
  return {"/usr/bin/python3", "-m", "aiosmtpd", "-n", "-l", "127.0.0.1:" + std::to_string(port),
          "-c", "aiosmtpd.handlers.Mailbox", maildir};
}

inline std::vector<std::string> FtpServerArgs(int port, const std::string& root,
                                              const std::string& user, const std::string& pass) {
  return {"/usr/bin/python3", "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", std::to_string(port),
          "-w", "-d", root, "-u", user, "-P", pass};
}

}  // namespace tav::test
