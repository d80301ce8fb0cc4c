// A minimal SMTP peer on 127.0.0.1 for tests that need replies or timing a real
// server does not give: chosen replies per command verb, connections that get no
// greeting until released (a server that never greets), and a transcript of every
// command line received. Runs on its own thread; every wait is bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tav::test {

class ScriptedSmtpServer {
 public:
  struct Script {
    // 1-based numbers of the connections that get no greeting until Release().
    std::set<int> hold;
    // Reply per command verb ("RCPT", "EHLO" ...), with its CR LF; others get
    // "250 ok" (354 for DATA, 221 for QUIT).
    std::map<std::string, std::string> replies;
  };

  explicit ScriptedSmtpServer(Script script = {}) : script_(std::move(script)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(listen_, 8);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedSmtpServer() {
    done_ = true;
    thread_.join();
    ::close(listen_);
  }
  ScriptedSmtpServer(const ScriptedSmtpServer&) = delete;
  ScriptedSmtpServer& operator=(const ScriptedSmtpServer&) = delete;

  int port() const { return port_; }
  int connections() const { return connections_; }
  int delivered() const { return delivered_; }
  // Held connections get their greeting from now on.
  void Release() { released_ = true; }

  // Command lines received (without CR LF), "--" between connections.
  std::vector<std::string> Commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
  }
  // The data of each delivered message, as sent (still dot-stuffed).
  std::vector<std::string> Messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

  // Waits (really) up to ms for pred.
  template <typename Pred>
  static bool WaitFor(Pred pred, int ms = 10000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  static bool WaitReadable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }
  static void Send(int fd, const std::string& s) { ::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }

  void Serve() {
    while (!done_) {
      if (!WaitReadable(listen_, 10)) continue;
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const int n = ++connections_;
      {
        std::lock_guard lock(mutex_);
        if (n > 1) commands_.push_back("--");
      }
      bool open = true;
      if (script_.hold.count(n) != 0) {
        // Say nothing until released; notice when the client gives up.
        while (!done_ && !released_ && open) {
          if (WaitReadable(fd, 10)) {
            char c;
            if (::recv(fd, &c, 1, MSG_PEEK) <= 0) open = false;
          }
        }
      }
      if (open && !done_) Converse(fd);
      ::close(fd);
    }
  }

  std::string ReplyTo(const std::string& verb, const std::string& fallback) const {
    const auto it = script_.replies.find(verb);
    return it != script_.replies.end() ? it->second : fallback;
  }

  void Converse(int fd) {
    Send(fd, ReplyTo("GREETING", "220 scripted\r\n"));
    std::string buffer;
    bool inData = false;
    for (int idle = 0; !done_ && idle < 1000;) {
      if (!WaitReadable(fd, 10)) {
        ++idle;
        continue;
      }
      char chunk[4096];
      const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) return;
      idle = 0;
      buffer.append(chunk, static_cast<std::size_t>(got));
      for (;;) {
        if (inData) {
          const std::size_t end = buffer.find("\r\n.\r\n");
          if (end == std::string::npos) break;
          {
            std::lock_guard lock(mutex_);
            // The "\r\n" put in front below is not part of the message.
            messages_.push_back(buffer.substr(2, end));
          }
          buffer.erase(0, end + 5);
          inData = false;
          ++delivered_;
          Send(fd, ReplyTo("END", "250 queued\r\n"));
          continue;
        }
        const std::size_t eol = buffer.find("\r\n");
        if (eol == std::string::npos) break;
        const std::string line = buffer.substr(0, eol);
        buffer.erase(0, eol + 2);
        {
          std::lock_guard lock(mutex_);
          commands_.push_back(line);
        }
        const std::string verb = line.substr(0, line.find_first_of(" :"));
        if (verb == "DATA") {
          const std::string reply = ReplyTo("DATA", "354 go on\r\n");
          Send(fd, reply);
          if (reply.rfind("354", 0) == 0) {
            inData = true;
            // The message may start with the terminator's "." line.
            buffer.insert(0, "\r\n");
          }
        } else if (verb == "QUIT") {
          Send(fd, ReplyTo("QUIT", "221 bye\r\n"));
          return;
        } else {
          Send(fd, ReplyTo(verb, "250 ok\r\n"));
        }
      }
    }
  }

  Script script_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> done_{false};
  std::atomic<bool> released_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> delivered_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> commands_;
  std::vector<std::string> messages_;
  std::thread thread_;
};

}  // namespace tav::test
