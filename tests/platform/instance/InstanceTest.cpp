/*
 * Checks that one copy of the program per folder takes the first role and that later copies hand
 * it their text through a local socket. Acquire settles the role, Listen then delivers incoming
 * texts through the event loop, and Forward returns true once the first copy has confirmed.
 * Because Forward waits for that answer, the tests call it on another thread while this one runs
 * the loop. Other tests cover oversized texts, connections from another user, the private runtime
 * folder and the joining of command-line arguments.
 */
#include "platform/instance/Instance.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "platform/loop/RealLoop.h"
#include "support/TempFolder.h"

namespace tav::instance {
namespace {

// Runs the loop until done() or a real-time limit, so a fault fails instead of hanging.
void RunUntil(RealLoop& loop, const std::function<bool()>& done, int limitMs = 5000) {
  Timer guard(loop, [&loop] { loop.Quit(); });
  guard.Start(limitMs);
  // The timer is declared first and assigned afterwards because its callback starts it again. Each
  // check that fails schedules the next one 5 ms later.
  Timer poll;
  poll = Timer(loop, [&] {
    if (done()) loop.Quit();
    else poll.Start(5);
  });
  poll.Start(0);
  loop.Run();
}

TEST(InstanceTest, SecondCopyHandsItsTextToTheFirst) {
  test::TempFolder tmp;
  RealLoop loop;
  SingleInstance first(tmp.path());
  ASSERT_EQ(first.Acquire(), SingleInstance::Role::First);
  std::vector<std::string> got;
  ASSERT_TRUE(first.Listen(loop, [&](const std::string& t) { got.push_back(t); }));

  SingleInstance second(tmp.path());
  EXPECT_EQ(second.Acquire(), SingleInstance::Role::Second);
  // The && chain sends the texts one after another and stops at the first failure, so they have to
  // arrive in this order. The empty text must be delivered as well.
  auto sent = std::async(std::launch::async, [&] {
    return second.Forward("/tmp/My Program.ivr") && second.Forward("") &&
           second.Forward(kCloseRequest);
  });
  RunUntil(loop, [&] { return got.size() == 3; });
  // The future is read only after the loop has run; waiting for it earlier would block the thread
  // that has to answer.
  EXPECT_TRUE(sent.get());
  EXPECT_EQ(got, (std::vector<std::string>{"/tmp/My Program.ivr", "", std::string(kCloseRequest)}));
}

TEST(InstanceTest, LockDecidesNotALeftOverSocket) {
  test::TempFolder tmp;
  // A socket file left by a copy that crashed: nobody listens on it.
  {
    // bind creates the socket file and close leaves it in place, which is the state after a crash.
    // Listen has to replace this file, or its own bind would fail.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = tmp.path() + "tavlorn.sock";
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  RealLoop loop;
  SingleInstance first(tmp.path());
  EXPECT_EQ(first.Acquire(), SingleInstance::Role::First);
  // The "-" stands for "nothing received yet", so that even an empty text would end the wait.
  std::string got = "-";
  ASSERT_TRUE(first.Listen(loop, [&](const std::string& t) { got = t; }));
  SingleInstance second(tmp.path());
  ASSERT_EQ(second.Acquire(), SingleInstance::Role::Second);
  auto sent = std::async(std::launch::async, [&] { return second.Forward("x.ivr"); });
  RunUntil(loop, [&] { return got != "-"; });
  EXPECT_TRUE(sent.get());
  EXPECT_EQ(got, "x.ivr");
}

TEST(InstanceTest, FirstCopyGoneMeansTheNextStartIsFirst) {
  test::TempFolder tmp;
  {
    // Leaving this block destroys the first instance and gives up its role.
    SingleInstance first(tmp.path());
    ASSERT_EQ(first.Acquire(), SingleInstance::Role::First);
  }
  SingleInstance again(tmp.path());
  EXPECT_EQ(again.Acquire(), SingleInstance::Role::First);
  // Nobody else is there to confirm a text.
  SingleInstance probe(tmp.path() + "elsewhere/");
  EXPECT_FALSE(probe.Forward("x", 100));
}

TEST(InstanceTest, OversizedTextIsRefusedAndTheListenerKeepsWorking) {
  test::TempFolder tmp;
  RealLoop loop;
  SingleInstance first(tmp.path());
  ASSERT_EQ(first.Acquire(), SingleInstance::Role::First);
  std::vector<std::string> got;
  ASSERT_TRUE(first.Listen(loop, [&](const std::string& t) { got.push_back(t); }));
  auto sent = std::async(std::launch::async, [&] {
    // A raw client that sends more than a command line can be.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, first.SocketPath().c_str());
    // A failed connection makes the future false, so the test fails at the check of sent and not
    // silently.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    const std::string big(kMaxText + 100, 'a');
    (void)::send(fd, big.data(), big.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    // The read waits until the listener has answered or closed the connection, so the oversized
    // text has been dealt with before the next one is sent. MSG_NOSIGNAL keeps an early close from
    // ending the test process with SIGPIPE.
    char c;
    (void)::recv(fd, &c, 1, 0);
    ::close(fd);
    SingleInstance second(tmp.path());
    return second.Forward("after");
  });
  RunUntil(loop, [&] { return !got.empty(); });
  EXPECT_TRUE(sent.get());
  EXPECT_EQ(got, (std::vector<std::string>{"after"}));
}

TEST(InstanceTest, AnotherUserIsNotListenedTo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  test::TempFolder tmp;
  RealLoop loop;
  SingleInstance first(tmp.path());
  ASSERT_EQ(first.Acquire(), SingleInstance::Role::First);
  std::vector<std::string> got;
  ASSERT_TRUE(first.Listen(loop, [&](const std::string& t) { got.push_back(t); }));
  // The permissions are opened wide so that the other user can really connect. The refusal then
  // has to come from the listener and not from the file system.
  const std::string path = first.SocketPath();
  ::chmod(tmp.path().c_str(), 0755);
  ::chmod(path.c_str(), 0777);
  const pid_t pid = ::fork();
  // The child leaves through _exit, so it runs none of the test framework's or the parent's
  // cleanup. Its code tells what happened: 3 for no change of user, 4 for no connection, 1 for an
  // answer, 0 for none.
  if (pid == 0) {
    if (::setuid(65534) != 0) ::_exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(4);
    (void)::send(fd, "evil.ivr", 8, MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char buf[4];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ::_exit(n > 0 ? 1 : 0);
  }
  int status = -1;
  // WNOHANG keeps waitpid from blocking, so the loop goes on serving the connection that the child
  // is waiting on.
  RunUntil(loop, [&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's connection was answered";
  EXPECT_TRUE(got.empty());
}

TEST(InstanceTest, RuntimeFolderIsPrivate) {
  test::TempFolder tmp;
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = old ? old : "";
  ::setenv("XDG_RUNTIME_DIR", tmp.path().c_str(), 1);
  // This first call also creates the folder, which the chmod below relies on.
  EXPECT_EQ(RuntimeFolder(), tmp.path() + "tavlorn/");
  // A folder others may write to could be swapped under us.
  ::chmod((tmp.path() + "tavlorn").c_str(), 0777);
  EXPECT_EQ(RuntimeFolder(), "");
  if (old) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(InstanceTest, JoinArgumentsLeavesOutWhatWouldReachTheLimit) {
  struct Case {
    std::vector<std::string> args;
    std::size_t max;
    std::string want;
  };
  // The joined text has to stay below max. With max 10, "aaaa bbbbb" would be exactly 10 bytes, so
  // the second argument is left out whole, yet the later "c" is still tried and fits. A lone first
  // argument is cut to max - 1 bytes instead of being dropped.
  const std::vector<Case> cases = {
      {{}, 260, ""},
      {{"/home/a/My", "Program.ivr"}, 260, "/home/a/My Program.ivr"},
      {{"aaaa", "bbbb", "c"}, 10, "aaaa bbbb"},  // 9 fits; " c" would make 11
      {{"aaaa", "bbbbb", "c"}, 10, "aaaa c"},
      {{"aaaa", "bbbb"}, 10, "aaaa bbbb"},
      {{std::string(300, 'x')}, 260, std::string(259, 'x')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JoinArguments(c.args, c.max), c.want) << c.args.size() << " args, max " << c.max;
  }
}

}  // namespace
}  // namespace tav::instance
