/*
 * Gives a program one running copy per user, with an flock to settle who is first and a Unix
 * socket to carry text from later copies. Acquire must run before Listen, because it opens the
 * descriptor that Listen watches. In the first copy, OnAccept turns an admitted client into a
 * Connection with a watch and a timer, OnReadable gathers its text until end of stream, and Drop
 * takes the Connection apart. Forward is the other end of that exchange, run in the second copy.
 */
#include "platform/instance/Instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tav::instance {
namespace {

constexpr std::string_view kLockName = "tavlorn.lock";
constexpr std::string_view kSocketName = "tavlorn.sock";
constexpr std::string_view kAnswer = "OK\n";
// A client that connects and says nothing must not hold a slot for ever.
constexpr int kConnectionTimeoutMs = 5000;
constexpr std::size_t kMaxConnections = 8;

// The folder exists (or is made) as ours, mode 0700 or stricter for others.
bool UsableFolder(const std::string& folder) {
  // EEXIST is accepted, so the checks below judge a folder made just now and one found there
  // alike.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  // lstat does not follow a symbolic link, so a link at this path is refused even when it points
  // to a directory.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
  return true;
}

bool FillAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // The path must be strictly shorter than the field, so that a zero byte from the memset is left
  // to end it.
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.data(), path.size());
  return true;
}

// Waits for fd to become ready for events; false on time-out or error.
bool WaitFor(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    // An error or hang-up on fd also counts as ready; the send or recv that follows reports it.
    return n > 0;
  }
}

}  // namespace

std::string RuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string folder;
  struct stat st {};
  // The runtime folder is the system's to make; one that is not there is not used.
  if (runtime != nullptr && runtime[0] == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) {
    folder = std::string(runtime);
    if (folder.back() != '/') folder += '/';
    folder += "tavlorn/";
  } else {
    folder = "/tmp/tavlorn-" + std::to_string(::geteuid()) + "/";
  }
  // The slash is cut off for the check because lstat on a path that ends in one would follow a
  // symbolic link.
  return UsableFolder(folder.substr(0, folder.size() - 1)) ? folder : std::string();
}

// With maxChars 10, "abc" and "defgh" join to 9 characters, and a further "xy" is left out. A long
// argument is skipped without ending the loop, so a shorter one after it may still fit.
std::string JoinArguments(const std::vector<std::string>& args, std::size_t maxChars) {
  std::string text;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i == 0) {
      text = args[0].substr(0, maxChars == 0 ? 0 : maxChars - 1);
      continue;
    }
    if (text.size() + 1 + args[i].size() >= maxChars) continue;
    text += ' ';
    text += args[i];
  }
  return text;
}

// Owned through the raw pointers in connections_ until Drop frees it. The callbacks know it by fd,
// and a watch or timer of 0 means there is none to remove.
struct SingleInstance::Connection {
  int fd = -1;
  Loop::WatchId watch = 0;
  Loop::TimerId timer = 0;
  std::string text;
};

SingleInstance::SingleInstance(std::string folder) : folder_(std::move(folder)) {}

SingleInstance::~SingleInstance() {
  StopListening();
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    // Only the lock holder removes the socket; it is still ours here.
    ::unlink(SocketPath().c_str());
  }
  // Closing the descriptor gives up the lock, so it comes last: released earlier, a new copy could
  // bind its socket and have it unlinked above.
  if (lockFd_ >= 0) ::close(lockFd_);
}

std::string SingleInstance::SocketPath() const { return folder_ + std::string(kSocketName); }
std::string SingleInstance::LockPath() const { return folder_ + std::string(kLockName); }

SingleInstance::Role SingleInstance::Acquire() {
  // The outcome is kept, failures included, so a repeated call does not unlink the socket that is
  // already bound.
  if (role_ != Role::Unknown) return role_;
  if (folder_.empty()) return role_ = Role::Failed;
  lockFd_ = ::open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd_ < 0) return role_ = Role::Failed;
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(lockFd_);
    lockFd_ = -1;
    return role_ = (errno == EWOULDBLOCK ? Role::Second : Role::Failed);
  }
  sockaddr_un addr{};
  if (!FillAddress(SocketPath(), &addr)) return role_ = Role::First;  // runs, cannot listen
  // Whatever is at the path now was left by a copy that no longer holds the lock.
  ::unlink(SocketPath().c_str());
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listenFd_ >= 0 &&
      (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
       ::listen(listenFd_, 8) != 0)) {
    ::close(listenFd_);
    listenFd_ = -1;
  }
  return role_ = Role::First;
}

bool SingleInstance::Forward(std::string_view text, int timeoutMs) {
  if (text.size() > kMaxText) text = text.substr(0, kMaxText);
  sockaddr_un addr{};
  if (!FillAddress(SocketPath(), &addr)) return false;
  // The first copy may hold the lock a moment before its socket is bound: retry
  // the connection for a while.
  int fd = -1;
  const int stepMs = 50;
  // With timeoutMs 3000 this tries at 0, 50 and so on up to 3000, which is 61 attempts. Each gets
  // a new socket, since one whose connect failed cannot be relied on for another try.
  for (int waited = 0;; waited += stepMs) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
    ::close(fd);
    fd = -1;
    if (waited >= timeoutMs) return false;
    ::usleep(stepMs * 1000);
  }
  bool ok = true;
  std::size_t sent = 0;
  while (ok && sent < text.size()) {
    if (!WaitFor(fd, POLLOUT, timeoutMs)) {
      ok = false;
      break;
    }
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  if (ok) {
    ::shutdown(fd, SHUT_WR);
    char buf[16];
    // The answer may arrive in pieces, so reading goes on until three bytes are in, the peer
    // closes or a wait times out.
    while (answer.size() < kAnswer.size() && WaitFor(fd, POLLIN, timeoutMs)) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      answer.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return ok && answer == kAnswer;
}

bool SingleInstance::Listen(Loop& loop, std::function<void(const std::string&)> onText) {
  if (listenFd_ < 0) return false;
  // Removes an earlier watch and its clients first, so calling Listen again replaces the callback.
  StopListening();
  loop_ = &loop;
  onText_ = std::move(onText);
  listenWatch_ = loop.WatchFd(listenFd_, Loop::kReadable, [this](std::uint32_t) { OnAccept(); });
  return listenWatch_ != 0;
}

void SingleInstance::StopListening() {
  while (!connections_.empty()) Drop(connections_.front()->fd);
  if (loop_ != nullptr && listenWatch_ != 0) loop_->UnwatchFd(listenWatch_);
  listenWatch_ = 0;
}

void SingleInstance::OnAccept() {
  for (;;) {
    // Takes every waiting client in one go; the listening socket is non-blocking, so accept4 fails
    // instead of blocking when none is left.
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    ucred cred{};
    socklen_t len = sizeof cred;
    // A refused client is closed without an answer, so its Forward returns false.
    if (connections_.size() >= kMaxConnections ||
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
      ::close(fd);
      continue;
    }
    auto* c = new Connection;
    c->fd = fd;
    connections_.push_back(c);
    c->watch = loop_->WatchFd(fd, Loop::kReadable, [this, fd](std::uint32_t) { OnReadable(fd); });
    // Armed once and not moved by incoming data, so the limit covers the whole exchange and a
    // client sending a byte at a time gains nothing.
    c->timer = loop_->CreateTimer([this, fd] { Drop(fd); });
    loop_->ArmTimer(c->timer, kConnectionTimeoutMs);
    // Checked only after the timer exists, so that Drop releases everything together; c is
    // dangling afterwards.
    if (c->watch == 0) Drop(fd);
  }
}

void SingleInstance::OnReadable(int fd) {
  auto it = std::find_if(connections_.begin(), connections_.end(),
                         [fd](const Connection* c) { return c->fd == fd; });
  if (it == connections_.end()) return;
  Connection* c = *it;
  char buf[1024];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // more to come
    if (n < 0) {
      Drop(fd);
      return;
    }
    if (n == 0) break;  // the whole text is here
    c->text.append(buf, static_cast<std::size_t>(n));
    // Exactly kMaxText bytes pass and one more drops the client unanswered. Forward cuts its text
    // to the same limit.
    if (c->text.size() > kMaxText) {
      Drop(fd);
      return;
    }
  }
  (void)::send(fd, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
  // The text is moved out because Drop frees c. Answering and dropping before the callback means
  // the second copy does not wait for the work the text sets off.
  const std::string text = std::move(c->text);
  Drop(fd);
  if (onText_) onText_(text);
}

void SingleInstance::Drop(int fd) {
  auto it = std::find_if(connections_.begin(), connections_.end(),
                         [fd](const Connection* c) { return c->fd == fd; });
  if (it == connections_.end()) return;
  std::unique_ptr<Connection> c(*it);
  connections_.erase(it);
  // The watch goes before the close, as Loop requires; otherwise it could end up on a new
  // descriptor with the same number.
  if (c->watch != 0) loop_->UnwatchFd(c->watch);
  if (c->timer != 0) loop_->DestroyTimer(c->timer);
  ::close(c->fd);
}

}  // namespace tav::instance
