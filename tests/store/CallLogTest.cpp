// The daily call log and custom logs, byte for byte, with the clock in the test's hand.
#include "store/CallLog.h"

#include "platform/loop/VirtualLoop.h"
#include "store/CivilTime.h"
#include "store/Folders.h"
#include "support/TempFolder.h"

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace tav {
namespace {

using test::ReadBytes;

// Each header line ends with CRLF, while each entry starts with its own. That leaves a blank line
// after the header and no line break at the end of the file.
constexpr const char* kHeader0305 =
    "Tavlorn Log for 2004-03-05\r\nCreated by Tavlorn\r\nBelmora Software\r\n";

std::int64_t WallMs(int y, int mo, int d, int h, int mi, int s) {
  return CivilToLocalSeconds(y, mo, d, h, mi, s) * 1000;  // TZ=GMT0: local is UTC
}

class CallLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Loop::SetCurrent(&loop);
    UseDataFolder(dir.path());
    // Logs has to be made here because the log writers drop an entry rather than create this
    // folder.
    std::filesystem::create_directory(dir / "Logs");
  }
  // Runs before the fixture's members are destroyed, so the current loop never points at a dead
  // object.
  void TearDown() override { Loop::SetCurrent(nullptr); }

  test::TempFolder dir;
  // The clock starts at 08:00:05.250; stamps drop the fraction.
  VirtualLoop loop{WallMs(2004, 3, 5, 8, 0, 5) + 250};
};

TEST_F(CallLogTest, FirstEntryOfTheDayWritesTheHeader) {
  WriteCallLog("Tavlorn Run");
  EXPECT_EQ(ReadBytes(dir / "Logs/Log 2004-03-05.txt"),
            std::string(kHeader0305) + "\r\n08:00:05 Tavlorn Run");
  // 08:00:05.250 plus 65 s is 08:01:10.250, stamped 08:01:10. The second entry goes into the same
  // file without another header.
  loop.AdvanceMs(65'000);
  WriteCallLog("Line 1 5551234 [Answered]");
  EXPECT_EQ(ReadBytes(dir / "Logs/Log 2004-03-05.txt"),
            std::string(kHeader0305) + "\r\n08:00:05 Tavlorn Run\r\n08:01:10 Line 1 5551234 [Answered]");
}

TEST_F(CallLogTest, FirstEntryAfterMidnightStartsANewFile) {
  loop.SetWallTimeMs(WallMs(2004, 12, 31, 23, 59, 59));
  WriteCallLog("before");
  // One second after 23:59:59 the date, month and year all change, so the next entry opens a file
  // with its own header.
  loop.AdvanceMs(1000);
  WriteCallLog("after");
  EXPECT_EQ(ReadBytes(dir / "Logs/Log 2004-12-31.txt"),
            "Tavlorn Log for 2004-12-31\r\nCreated by Tavlorn\r\nBelmora Software\r\n"
            "\r\n23:59:59 before");
  EXPECT_EQ(ReadBytes(dir / "Logs/Log 2005-01-01.txt"),
            "Tavlorn Log for 2005-01-01\r\nCreated by Tavlorn\r\nBelmora Software\r\n"
            "\r\n00:00:00 after");
}

// An existing file is found regardless of case and gets no header. The CRLF that starts the entry
// also ends the unfinished "kept" line.
TEST_F(CallLogTest, AppendsToAFileWhoseNameDiffersInCase) {
  test::WriteBytes(dir / "Logs/log 2004-03-05.TXT", "kept");
  WriteCallLog("Tavlorn Exit");
  EXPECT_EQ(ReadBytes(dir / "Logs/log 2004-03-05.TXT"), "kept\r\n08:00:05 Tavlorn Exit");
  EXPECT_FALSE(std::filesystem::exists(dir / "Logs/Log 2004-03-05.txt"));
}

TEST_F(CallLogTest, MissingLogsFolderDropsTheEntry) {
  std::filesystem::remove(dir / "Logs");
  WriteCallLog("lost");
  WriteCustomLog(CustomLogFile("calls"), "lost");
  EXPECT_FALSE(std::filesystem::exists(dir / "Logs"));
}

// flock locks belong to the open file, not the process, so this descriptor blocks the writer even
// from the same thread. A writer that waited for the lock would hang here. "two" is lost, not
// queued: it is still absent after "three" is written.
TEST_F(CallLogTest, LockedFileDropsTheEntry) {
  WriteCallLog("one");
  const int fd = ::open((dir / "Logs/Log 2004-03-05.txt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  WriteCallLog("two");
  ::close(fd);
  WriteCallLog("three");
  EXPECT_EQ(ReadBytes(dir / "Logs/Log 2004-03-05.txt"),
            std::string(kHeader0305) + "\r\n08:00:05 one\r\n08:00:05 three");
}

// Custom entries get no time stamp, so the caller puts date and time into the text. An empty name
// is valid and gives ".txt".
TEST_F(CallLogTest, CustomLog) {
  EXPECT_EQ(CustomLogFile(""), dir / "Logs/.txt");
  WriteCustomLog(CustomLogFile(""), "05/03/04,08:00:05,Line 1,5551234");
  WriteCustomLog(CustomLogFile(""), "second");
  EXPECT_EQ(ReadBytes(dir / "Logs/.txt"),
            "Log\r\nCreated byTavlorn\r\nBelmora Software\r\n"
            "\r\n05/03/04,08:00:05,Line 1,5551234\r\nsecond");
}

// Subfolders below Logs are created on the first write. Names are judged by whole path components:
// "..x" is an ordinary folder, but "a/.." is refused although it would not climb above Logs.
TEST_F(CallLogTest, CustomLogsMayUseSubfoldersButNeverLeaveLogs) {
  EXPECT_EQ(CustomLogFile("sales/0"), dir / "Logs/sales/0.txt");
  WriteCustomLog(CustomLogFile("sales/0"), "first");
  EXPECT_EQ(ReadBytes(dir / "Logs/sales/0.txt"), "Log\r\nCreated byTavlorn\r\nBelmora Software\r\n\r\nfirst");
  EXPECT_EQ(CustomLogFile("a/./b"), dir / "Logs/a/./b.txt");
  EXPECT_EQ(CustomLogFile("..x/y"), dir / "Logs/..x/y.txt");
  for (const char* outside : {"../x", "../../etc/x", "sales/../../x", "a/..", "..", "/tmp/x"}) {
    EXPECT_EQ(CustomLogFile(outside), "") << outside;
  }
  // A refused name gives an empty path, and writing to that does nothing.
  WriteCustomLog(CustomLogFile("../escaped"), "no");
  EXPECT_FALSE(std::filesystem::exists(dir / "escaped.txt"));
}

// A caller ID or name with line breaks cannot forge entries of its own.
TEST_F(CallLogTest, LineBreaksInAnEntryBecomeBlanks) {
  // CR and LF each become one blank, so "\r\n" leaves two.
  WriteCallLog("Line 1 555\r\n08:00:00 Tavlorn Exit\n [Answered]");
  WriteCustomLog(CustomLogFile("calls"), "05/03/04,Line 1,\r\nforged");
  EXPECT_EQ(ReadBytes(dir / "Logs/Log 2004-03-05.txt"),
            std::string(kHeader0305) + "\r\n08:00:05 Line 1 555  08:00:00 Tavlorn Exit  [Answered]");
  EXPECT_EQ(ReadBytes(dir / "Logs/calls.txt"),
            "Log\r\nCreated byTavlorn\r\nBelmora Software\r\n\r\n05/03/04,Line 1,  forged");
}

// The year has four digits, month and day are padded to two, and the time of day does not matter.
TEST(CallLogFileName, UsesTwoDigitYears) {
  EXPECT_EQ(CallLogFileName("/d/Logs/", CivilToLocalSeconds(2004, 3, 5, 8, 0, 5)),
            "/d/Logs/Log 2004-03-05.txt");
  EXPECT_EQ(CallLogFileName("/d/Logs/", CivilToLocalSeconds(2031, 11, 30, 0, 0, 0)),
            "/d/Logs/Log 2031-11-30.txt");
}

}  // namespace
}  // namespace tav
