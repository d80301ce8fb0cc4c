/*
 * Runs FolderWatcher on a VirtualLoop against a real temporary folder. File changes reach the
 * watcher through a real descriptor, while its delays run on virtual time, so a test writes files,
 * then advances the loop before it reads the report count.
 */
#include "platform/fs/FolderWatcher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/loop/VirtualLoop.h"
#include "support/TempFolder.h"

namespace tav::fs {
namespace {

class FolderWatcherTest : public ::testing::Test {
 protected:
  void Write(const std::string& name) { std::ofstream(tmp_.path() + name) << "x"; }
  // Serves the watch (real fds are polled at every turn) while virtual time passes.
  void Pass(int ms) {
    // Steps of 10 ms round up: Pass(15) advances 20 ms.
    for (int t = 0; t < ms; t += 10) loop_.AdvanceMs(10);
  }

  test::TempFolder tmp_;
  VirtualLoop loop_;
  int reports_ = 0;
  // Declared last, so it is destroyed before the loop, folder and counter it uses.
  FolderWatcher watcher_{loop_, tmp_.path(), [](const std::string& name) { return EndsWithNoCase(name, ".ini"); },
                         [this] { ++reports_; }};
};

TEST_F(FolderWatcherTest, BurstOfChangesMakesOneReportAfterItSettles) {
  ASSERT_TRUE(watcher_.Watching());
  Write("Default ICM000001.ini");
  Write("Default ICM000001.INI");
  Pass(FolderWatcher::kSettleMs - 20);
  EXPECT_EQ(reports_, 0);
  Write("Default ICM000002.ini");  // within the settle time: the same report
  // Ends kSettleMs + 20 ms after the first write, so the later write must not restart the wait.
  Pass(40);
  EXPECT_EQ(reports_, 1);
  Pass(2 * FolderWatcher::kSettleMs);
  EXPECT_EQ(reports_, 1);
  // A deletion counts as a change too.
  std::remove((tmp_.path() + "Default ICM000001.ini").c_str());
  Pass(FolderWatcher::kSettleMs + 20);
  EXPECT_EQ(reports_, 2);
}

TEST_F(FolderWatcherTest, FilesTheOwnerIgnoresMakeNoReport) {
  // A recording's audio is written all the time.
  for (int i = 0; i < 20; ++i) {
    Write("Default ICM000001.wav");
    Pass(50);
  }
  EXPECT_EQ(reports_, 0);
}

TEST(FolderWatcher, MissingFolderIsLookedAtNowAndThen) {
  VirtualLoop loop;
  int reports = 0;
  FolderWatcher watcher(loop, "/nonexistent-folder-for-test/", nullptr, [&] { ++reports; });
  EXPECT_FALSE(watcher.Watching());
  // Two poll periods give two reports, though the folder never appears.
  loop.AdvanceMs(2 * FolderWatcher::kPollMs);
  EXPECT_EQ(reports, 2);
}

TEST(EndsWithNoCase, Cases) {
  EXPECT_TRUE(EndsWithNoCase("Sales.MBX", ".mbx"));
  EXPECT_TRUE(EndsWithNoCase(".ini", ".ini"));
  // The name is shorter than the suffix: 3 characters against 4.
  EXPECT_FALSE(EndsWithNoCase("ini", ".ini"));
  EXPECT_FALSE(EndsWithNoCase("Sales.mbx.wav", ".mbx"));
}

}  // namespace
}  // namespace tav::fs
