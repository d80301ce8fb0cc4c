// The open and print verbs against stand-ins for xdg-open and lp on a PATH of the
// test's own: what the owner is told when the program is missing or fails, and that
// a program that stays is left running, and the loop runs on while it is watched.
#include "platform/shell/Shell.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "platform/loop/RealLoop.h"
#include "support/TempFolder.h"

namespace tav::shell {
namespace {

using test::ReadBytes;

// Without a loop the outcome comes before the call returns.
Outcome Now(void (*verb)(const std::string&, Done), const std::string& path) {
  std::optional<Outcome> got;
  verb(path, [&](const Outcome& o) { got = o; });
  EXPECT_TRUE(got.has_value());
  return got.value_or(Outcome{});
}

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    std::filesystem::create_directories(bin);
    setenv("PATH", bin.c_str(), 1);
  }
  void TearDown() override { setenv("PATH", oldPath_.c_str(), 1); }
  // A stand-in named name that runs body (sh).
  void StandIn(const std::string& name, const std::string& body) {
    const std::string file = bin + name;
    std::ofstream(file) << "#!/bin/sh\nPATH=/usr/bin:/bin\n" << body << "\n";
    ::chmod(file.c_str(), 0755);
  }

  test::TempFolder tmp;
  const std::string bin = tmp / "bin/";

 private:
  std::string oldPath_;
};

TEST_F(ShellTest, MissingOrFailingProgramsSayWhy) {
  struct Case {
    const char* openBody;   // nullptr: no such program
    const char* printBody;
    const char* openMessage;
    const char* printMessage;
  };
  const Case cases[] = {
      {nullptr, nullptr,
       "Cannot open /d/a b.txt: no program to open it was found (xdg-open is missing or cannot be run).",
       "Cannot print /d/a b.txt: no printing program was found (lp is missing or cannot be run)."},
      {"exit 3", "echo 'lp: Error - no default destination available.' >&2; exit 1",
       "Cannot open /d/a b.txt: the desktop found no program to open it (xdg-open ended with code 3).",
       "Cannot print /d/a b.txt: the printing program refused it (lp ended with code 1). Is a default printer "
       "set up?"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(bin);
    std::filesystem::create_directories(bin);
    if (c.openBody) StandIn("xdg-open", c.openBody);
    if (c.printBody) StandIn("lp", c.printBody);
    const Outcome opened = Now(OpenDocument, "/d/a b.txt");
    EXPECT_FALSE(opened.ok);
    EXPECT_EQ(opened.message, c.openMessage);
    const Outcome printed = Now(PrintDocument, "/d/a b.txt");
    EXPECT_FALSE(printed.ok);
    EXPECT_EQ(printed.message, c.printMessage);
  }
  // A program that is there but cannot run counts as missing.
  std::filesystem::remove_all(bin);
  std::filesystem::create_directories(bin);
  std::ofstream(bin + "xdg-open") << "not a program\n";
  const Outcome opened = Now(OpenDocument, "/d/x.txt");
  EXPECT_FALSE(opened.ok);
  EXPECT_NE(opened.why.find("xdg-open is missing or cannot be run"), std::string::npos);
}

TEST_F(ShellTest, TheFileReachesTheProgramAsOneArgumentAndAStayingOpenerIsLeftRunning) {
  const std::string record = tmp / "args";
  StandIn("lp", "for a in \"$@\"; do echo \"[$a]\"; done > '" + record + "'");
  ASSERT_TRUE(Now(PrintDocument, "-n 2 x.txt").ok);
  EXPECT_EQ(ReadBytes(record), "[--]\n[-n 2 x.txt]\n");
  // An opener that stays (the desktop's program in the foreground) is not stopped.
  StandIn("xdg-open", "sleep 1; echo \"[$1]\" > '" + record + "'");
  ASSERT_TRUE(Now(OpenDocument, "-a.txt").ok);
  for (int i = 0; i < 500 && ReadBytes(record) != "[./-a.txt]\n"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ReadBytes(record), "[./-a.txt]\n");
}

// On the loop's thread the opener is watched by the loop's timers: a call's timer
// fires meanwhile, and the verdict comes once the opener has stayed kVerdictMs.
TEST_F(ShellTest, TheLoopRunsOnWhileAStayingOpenerIsWatched) {
  RealLoop loop;
  Loop::SetCurrent(&loop);
  StandIn("xdg-open", "exec >/dev/null 2>&1; sleep 2");  // the test's output is not held
  std::vector<std::string> events;
  std::optional<Outcome> got;
  const std::int64_t start = loop.TickMs();
  std::int64_t after = 0;
  OpenDocument("a.txt", [&](const Outcome& o) {
    got = o;
    after = loop.TickMs() - start;
    events.push_back("verdict");
    loop.Quit();
  });
  EXPECT_FALSE(got.has_value());
  Timer call(loop, [&] { events.push_back("timer"); });
  call.Start(50);
  Timer limit(loop, [&] { loop.Quit(); });
  limit.Start(5000);
  loop.Run();
  Loop::SetCurrent(nullptr);
  EXPECT_EQ(events, (std::vector<std::string>{"timer", "verdict"}));
  EXPECT_GE(after, kVerdictMs);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->ok);
}

}  // namespace
}  // namespace tav::shell
