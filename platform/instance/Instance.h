// One running copy per user. The first copy holds an exclusive lock on a file in the
// user's runtime folder for its whole life and listens on a Unix socket beside it; a
// later start finds the lock taken, hands its command line to the socket and exits.
//
// Folder: $XDG_RUNTIME_DIR/tavlorn/ (the runtime folder is private to the user), or
// /tmp/tavlorn-UID/ when it is unset or does not exist; the folder is made with mode 0700 and refused
// when another user owns it or others may write to it. The lock, not the socket,
// decides who is first, so a socket left behind by a crash never blocks a new start.
//
// Only connections from the same user are listened to (SO_PEERCRED): the text names
// a file the first copy will load.
//
// Protocol: the second copy connects, writes the text (at most kMaxText bytes) and
// shuts down its writing side; the first answers "OK\n" once it has the whole text.
// An empty text means "no arguments" (show the window).
//
// Thread rules: loop thread for Listen and the callback; Acquire and Forward on the
// thread that calls them. Owner: the program, for as long as it runs.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/loop/Loop.h"

namespace tav::instance {

inline constexpr std::size_t kMaxText = 4096;
// Asks the running copy to close, as the uninstaller and `tavlorn --stop` do. No
// command line can be taken for it: arguments never hold a NUL byte.
inline constexpr std::string_view kCloseRequest{"\0close", 6};

// The folder that holds the lock and the socket, ending with '/'; empty when no safe
// folder can be had.
std::string RuntimeFolder();

// The command line as the running copy receives it: the arguments from the first on,
// joined with one blank; an argument that would make the text maxChars or longer is
// left out (the first always stays, cut to fit).
std::string JoinArguments(const std::vector<std::string>& args, std::size_t maxChars);

class SingleInstance {
 public:
  enum class Role { Unknown, First, Second, Failed };

  // folder: where the lock and socket live (RuntimeFolder() by default).
  explicit SingleInstance(std::string folder = RuntimeFolder());
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // First: this process now holds the lock and its socket is bound. Second: another
  // copy holds it. Failed: no runtime folder or no lock could be had (the program
  // then runs on its own without forwarding).
  Role Acquire();
  Role role() const { return role_; }

  // Second copy: hands text to the first and waits up to timeoutMs for its answer.
  // True when the first copy confirmed it.
  bool Forward(std::string_view text, int timeoutMs = 3000);

  // First copy: calls onText(text) on the loop thread for every forwarded command
  // line. False when the socket cannot be watched.
  bool Listen(Loop& loop, std::function<void(const std::string&)> onText);
  // Stops listening (the destructor does it too).
  void StopListening();

  std::string SocketPath() const;
  std::string LockPath() const;

 private:
  struct Connection;
  void OnAccept();
  void OnReadable(int fd);
  void Drop(int fd);

  std::string folder_;
  Role role_ = Role::Unknown;
  int lockFd_ = -1;
  int listenFd_ = -1;
  Loop* loop_ = nullptr;
  Loop::WatchId listenWatch_ = 0;
  std::function<void(const std::string&)> onText_;
  std::vector<Connection*> connections_;
};

}  // namespace tav::instance
