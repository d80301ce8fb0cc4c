/*
 * Runs real child processes through ProgramRunner, with the argument-echoing plug-in as the usual
 * target. When Start is told to capture, a test waits for OutputReady and then takes Output;
 * without capture it looks for the program's effect on disk. Output in form data goes through
 * ParseFormData, so the arguments the child received can be compared exactly.
 */
#include "platform/process/ProgramRunner.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process/CommandLine.h"
#include "platform/process/FormData.h"
#include "support/TempFolder.h"

namespace tav::process {
namespace {

// Pasted unquoted into command lines, so this path must hold no blanks.
const std::string kEcho = TAV_ECHO_ARGS;

// Real time, bounded: the plug-in is a real process.
bool WaitReady(const ProgramRunner& runner) {
  // 500 rounds of 10 ms give up after about 5 seconds, so a hung plug-in fails the test instead of
  // blocking it.
  for (int i = 0; i < 500 && !runner.OutputReady(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return runner.OutputReady();
}

std::string Value(const FormPairs& pairs, const std::string& name) {
  for (const auto& [n, v] : pairs)
    if (n == name) return v;
  // Keeps an absent name apart from one with an empty value.
  return "<missing>";
}

TEST(ProgramRunner, HostileCallerNameIsOneArgumentAndNeverRunsAShell) {
  test::TempFolder dir;
  const std::string trap = dir / "pwned";
  // Closing quote, $(), backticks and redirection would each create the trap file if a shell read
  // the line.
  const std::string name = "\"; touch " + trap + "; echo \" $(touch " + trap + ") `touch " +
                           trap + "` 'x' > " + trap;
  ProgramRunner runner;
  ASSERT_TRUE(runner.Start(kEcho + " " + QuoteArgument(name) + " second", true));
  EXPECT_TRUE(runner.Running());
  ASSERT_TRUE(WaitReady(runner));
  const FormPairs pairs = ParseFormData(runner.Output());
  EXPECT_EQ(Value(pairs, "n"), "2");
  std::string unquoted;
  for (char c : name)
    if (c != '"') unquoted.push_back(c);
  EXPECT_EQ(Value(pairs, "a1"), unquoted);
  EXPECT_EQ(Value(pairs, "a2"), "second");
  EXPECT_FALSE(std::filesystem::exists(trap));
}

TEST(ProgramRunner, ChildGetsNoDescriptorsOfOurs) {
  const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately inheritable
  ASSERT_GE(leaked, 0);
  ProgramRunner runner;
  ASSERT_TRUE(runner.Start(kEcho + " --fds", true));
  ASSERT_TRUE(WaitReady(runner));
  // The plug-in lists descriptors above 2, so nothing after the equals sign means none was
  // inherited.
  EXPECT_EQ(runner.Output(), "fds=");
  ::close(leaked);
}

TEST(ProgramRunner, ReadsOnceAtMost255Bytes) {
  ProgramRunner runner;
  ASSERT_TRUE(runner.Start(kEcho + " --bytes 300", true));
  ASSERT_TRUE(WaitReady(runner));
  // The last 45 of the 300 bytes do not appear.
  EXPECT_EQ(runner.Output(), std::string(255, 'x'));
}

TEST(ProgramRunner, SilentPluginGivesEmptyOutput) {
  test::TempFolder dir;
  ProgramRunner runner;
  ASSERT_TRUE(runner.Start(kEcho + " --touch \"" + (dir / "ran") + "\"", true));
  // The end of the output must count as ready even when no byte came.
  ASSERT_TRUE(WaitReady(runner));
  EXPECT_EQ(runner.Output(), "");
}

TEST(ProgramRunner, OrdinaryProgramIsStartedWithoutCapture) {
  test::TempFolder dir;
  const std::string mark = dir / "with blank";
  ProgramRunner runner;
  ASSERT_TRUE(runner.Start(kEcho + " --touch \"" + mark + "\"", false));
  // Both stay false after a successful start, since nothing is captured.
  EXPECT_FALSE(runner.Running());
  EXPECT_FALSE(runner.OutputReady());
  for (int i = 0; i < 500 && !std::filesystem::exists(mark); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(std::filesystem::exists(mark));
}

TEST(ProgramRunner, RestartDropsThePreviousOutput) {
  ProgramRunner runner;
  ASSERT_TRUE(runner.Start(kEcho + " first", true));
  ASSERT_TRUE(WaitReady(runner));
  // This run writes nothing, so any text left from the first would show.
  ASSERT_TRUE(runner.Start(kEcho + " --bytes 0", true));
  EXPECT_TRUE(WaitReady(runner));
  EXPECT_EQ(runner.Output(), "");
}

TEST(ProgramRunner, MissingProgramStartsNothing) {
  ProgramRunner runner;
  EXPECT_FALSE(runner.Start("/nonexistent/plugin arg", true));
  EXPECT_FALSE(runner.Running());
  EXPECT_FALSE(runner.Start("   ", true));
  EXPECT_FALSE(runner.Start("no-such-program-on-path-xyz", false));
}

}  // namespace
}  // namespace tav::process
