// The open and print verbs against stand-ins for xdg-open and lp on a PATH of the
// test's own: what the owner is told when the program is missing or fails, and that
// a program that stays is left running.
#include "platform/shell/Shell.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/TempFolder.h"

namespace tav::shell {
namespace {

using test::ReadBytes;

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
    const Outcome opened = OpenDocument("/d/a b.txt");
    EXPECT_FALSE(opened.ok);
    EXPECT_EQ(opened.message, c.openMessage);
    const Outcome printed = PrintDocument("/d/a b.txt");
    EXPECT_FALSE(printed.ok);
    EXPECT_EQ(printed.message, c.printMessage);
  }
  // A program that is there but cannot run counts as missing.
  std::filesystem::remove_all(bin);
  std::filesystem::create_directories(bin);
  std::ofstream(bin + "xdg-open") << "not a program\n";
  const Outcome opened = OpenDocument("/d/x.txt");
  EXPECT_FALSE(opened.ok);
  EXPECT_NE(opened.why.find("xdg-open is missing or cannot be run"), std::string::npos);
}

TEST_F(ShellTest, TheFileReachesTheProgramAsOneArgumentAndAStayingOpenerIsLeftRunning) {
  const std::string record = tmp / "args";
  StandIn("lp", "for a in \"$@\"; do echo \"[$a]\"; done > '" + record + "'");
  ASSERT_TRUE(PrintDocument("-n 2 x.txt").ok);
  EXPECT_EQ(ReadBytes(record), "[--]\n[-n 2 x.txt]\n");
  // An opener that stays (the desktop's program in the foreground) is not stopped.
  StandIn("xdg-open", "sleep 1; echo \"[$1]\" > '" + record + "'");
  ASSERT_TRUE(OpenDocument("-a.txt").ok);
  for (int i = 0; i < 500 && ReadBytes(record) != "[./-a.txt]\n"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ReadBytes(record), "[./-a.txt]\n");
}

}  // namespace
}  // namespace tav::shell
