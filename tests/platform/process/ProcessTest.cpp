// StartProgram in the forms the program uses: the mail hand-off (a pipe to the input,
// output discarded), systemctl (no input, output discarded), plug-ins (output
// captured), waiting with a time limit.
#include "platform/process/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <gtest/gtest.h>

#include "support/TempFolder.h"

namespace tav::process {
namespace {

const std::string kEcho = TAV_ECHO_ARGS;

std::string ReadAll(int fd) {
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

TEST(StartProgram, ChildSeesNoDescriptorOfOursBeyondTheStandardThree) {
  // Deliberately inheritable: what a socket, the SIP port or a sound card would be.
  const int file = ::open("/dev/null", O_RDONLY);
  const int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  ASSERT_GE(file, 0);
  ASSERT_GE(sock, 0);
  test::TempFolder dir;
  struct Case {
    const char* name;
    StartOptions options;
  };
  Case cases[3] = {{"mail hand-off", {}}, {"system tool", {}}, {"plug-in", {}}};
  cases[0].options.pipeStdin = true;
  cases[0].options.discardOutput = true;
  cases[1].options.nullStdin = true;
  cases[1].options.discardOutput = true;
  cases[2].options.captureStdout = true;
  cases[2].options.ownProcessGroup = true;
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.options.callerWaits = true;
    if (!c.options.captureStdout) c.options.stdoutFile = dir / "out.txt";
    const Started s = StartProgram({kEcho, "--fds"}, c.options);
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(s.stdinFd >= 0, c.options.pipeStdin);
    EXPECT_EQ(s.stdoutFd >= 0, c.options.captureStdout);
    std::string out;
    if (s.stdoutFd >= 0) {
      out = ReadAll(s.stdoutFd);
      ::close(s.stdoutFd);
    }
    if (s.stdinFd >= 0) ::close(s.stdinFd);
    EXPECT_EQ(WaitProgram(s.pid, 10'000), 0);
    if (!c.options.captureStdout) out = test::ReadBytes(dir / "out.txt");
    EXPECT_EQ(out, "fds=");
  }
  for (int fd : {file, sock, pipeFds[0], pipeFds[1]}) ::close(fd);
}

TEST(StartProgram, WaitWithATimeLimitEndsAProgramThatRunsOn) {
  StartOptions options;
  options.callerWaits = true;
  options.discardOutput = true;
  const Started s = StartProgram({"sleep", "30"}, options);
  ASSERT_TRUE(s.ok) << s.error;
  EXPECT_EQ(PollProgram(s.pid), std::nullopt) << "still running";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitProgram(s.pid, 100), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(::kill(s.pid, 0), -1) << "stopped and reaped";
  EXPECT_EQ(errno, ESRCH);

  // A stop request ends the wait the same way; a program that fails says so.
  const Started t = StartProgram({"sleep", "30"}, options);
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(WaitProgram(t.pid, -1, [] { return true; }), std::nullopt);
  const Started f = StartProgram({"false"}, options);
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(WaitProgram(f.pid, 10'000), 1);
  EXPECT_FALSE(StartProgram({"/nonexistent/program"}, options).ok);
}

}  // namespace
}  // namespace tav::process
