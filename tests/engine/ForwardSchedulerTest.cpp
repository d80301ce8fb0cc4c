// The forward scheduler over real mailbox files, in virtual time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ForwardScheduler.h"
#include "mailbox/MailboxKeys.h"
#include "platform/fs/Fs.h"
#include "platform/loop/VirtualLoop.h"
#include "store/Clock.h"
#include "store/Folders.h"
#include "support/TempFolder.h"

namespace tav {
namespace {

using test::TempFolder;

// Placing a call does not make this line busy; a test sets busy itself to stand for a call in
// progress.
class FakeLine : public ForwardLine {
 public:
  bool IsBusy() const override { return busy; }
  void MakeCall(std::string_view number) override { calls.emplace_back(number); }
  bool busy = false;
  std::vector<std::string> calls;
};

class ForwardSchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Makes the virtual loop current, so AdvanceMs moves the time that LocalNowSeconds reports and
    // twenty minutes pass without waiting.
    Loop::SetCurrent(&loop_);
    UseDataFolder(dir_.path());
    fs::CreateDirectory(TheFolders().mailboxes);
    fs::CreateDirectory(TheFolders().logs);
    // The global switch: while it is false, Run returns false whatever the mailboxes hold.
    Write(SettingsFile(), keys::kStateUnforwardedMessages, true);
  }
  // loop_ is destroyed with the fixture, so the current-loop pointer must not outlive it.
  void TearDown() override { Loop::SetCurrent(nullptr); }

  // A forwarding mailbox with a new message, as the recorder leaves it.
  std::string Mailbox(const std::string& name, const std::string& number) {
    const std::string mbx = TheFolders().mailboxes + name + ".mbx";
    Write(mbx, keys::mbx::kForwardTel, true);
    Write(mbx, keys::mbx::kForwardNumber, number);
    Write(mbx, keys::mbx::kUnforwardedMessages, true);
    // No attempts and an attempt time of 0 put the last try far in the past, so a call is due at
    // once.
    Write(mbx, keys::mbx::kForwardAttempts, 0);
    Write(mbx, keys::mbx::kForwardedAttemptTime, 0);
    return mbx;
  }
  bool StateFlag() { return Read(SettingsFile(), keys::kStateUnforwardedMessages); }

  VirtualLoop loop_;
  TempFolder dir_;
  FakeLine line_;
  ForwardScheduler scheduler_;
};

TEST_F(ForwardSchedulerTest, WithTheDefaultsCallsAtOnceThenOnceMoreTwentyMinutesLaterThenNoMore) {
  const std::string mbx = Mailbox("Sales", "0612345678");
  // True means something is still pending, not that a call was placed; later runs return true
  // without calling.
  EXPECT_TRUE(scheduler_.Run(&line_));
  EXPECT_EQ(line_.calls, std::vector<std::string>{"0612345678"});
  EXPECT_EQ(scheduler_.ForwardMailbox(), mbx);
  // The attempt is counted when the call is placed; nobody has answered here.
  EXPECT_EQ(Read(mbx, keys::mbx::kForwardAttempts), 1);
  EXPECT_EQ(ReadForwardAttemptTime(mbx), LocalNowSeconds());

  // Not answered: every 7 s the scheduler looks again, but waits the 20 minutes.
  const std::int64_t first = LocalNowSeconds();
  int runs = 0;
  // The cap of 1000 runs ends the loop even if the clock stood still. At 7 s a run, 171 runs reach
  // 1197 s and the 172nd reaches 1204 s, the first past 1200, where the second call is expected.
  while (LocalNowSeconds() - first <= 20 * 60 && runs < 1000) {
    loop_.AdvanceMs(ForwardScheduler::kRearmMs);
    EXPECT_TRUE(scheduler_.Run(&line_));
    ++runs;
    if (line_.calls.size() > 1) break;
  }
  ASSERT_EQ(line_.calls.size(), 2u);
  EXPECT_GT(LocalNowSeconds() - first, 20 * 60);
  // The call may lag the end of the wait by one timer period at most.
  EXPECT_LE(LocalNowSeconds() - first, 20 * 60 + 7);
  EXPECT_EQ(Read(mbx, keys::mbx::kForwardAttempts), 2);

  // Exhausted: pending for ever (the timer keeps running), no third call.
  loop_.AdvanceMs(3 * 3600 * 1000);
  // Three hours are far beyond the 20 minute wait, so only the limit on attempts can be holding
  // back a third call.
  EXPECT_TRUE(scheduler_.Run(&line_));
  EXPECT_EQ(line_.calls.size(), 2u);
  EXPECT_TRUE(StateFlag());
  EXPECT_TRUE(Read(mbx, keys::mbx::kUnforwardedMessages));
  // Each call placed is in the call log.
  std::string logs;
  // The wildcard gathers every log file, so the check does not depend on the name of a particular
  // one.
  for (const fs::FindEntry& e : fs::FindFiles(TheFolders().logs + "Log *.txt")) {
    logs += test::ReadBytes(TheFolders().logs + e.name);
  }
  EXPECT_NE(logs.find("[Forward Call] Sales to 0612345678, attempt 1 of 2"), std::string::npos) << logs;
  EXPECT_NE(logs.find("[Forward Call] Sales to 0612345678, attempt 2 of 2"), std::string::npos) << logs;
}

TEST_F(ForwardSchedulerTest, NothingHappensWhileOffWithoutLinesOrWhileTheFirstLineIsBusy) {
  const std::string mbx = Mailbox("Sales", "1");
  Write(SettingsFile(), keys::kStateUnforwardedMessages, false);
  EXPECT_FALSE(scheduler_.Run(&line_));
  Write(SettingsFile(), keys::kStateUnforwardedMessages, true);
  // Having no line is not a reason to switch off: the message stays pending.
  EXPECT_TRUE(scheduler_.Run(nullptr));
  line_.busy = true;
  EXPECT_TRUE(scheduler_.Run(&line_));
  EXPECT_TRUE(line_.calls.empty());
  // Runs that could not call must not use up an attempt.
  EXPECT_EQ(Read(mbx, keys::mbx::kForwardAttempts), 0);
  line_.busy = false;
  // The clock has not moved since the busy run, so being turned away starts no waiting time.
  EXPECT_TRUE(scheduler_.Run(&line_));
  EXPECT_EQ(line_.calls.size(), 1u);
}

TEST_F(ForwardSchedulerTest, FlagsDecideWhetherAMailboxIsPending) {
  struct Case {
    bool forwardTel, unforwarded;
    bool pending;
  };
  const Case cases[] = {
      {true, true, true},
      {true, false, false},
      {false, true, false},
      {false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "forwardtel " << c.forwardTel << " unforwarded " << c.unforwarded);
    // Writing the same mailbox again also resets its attempts and attempt time, so a call from an
    // earlier case cannot hold back this one.
    const std::string mbx = Mailbox("Box", "5");
    Write(mbx, keys::mbx::kForwardTel, c.forwardTel);
    Write(mbx, keys::mbx::kUnforwardedMessages, c.unforwarded);
    // Set again for each case, because a case with nothing pending clears it and the next Run
    // would then return false without regard to the mailbox flags.
    Write(SettingsFile(), keys::kStateUnforwardedMessages, true);
    line_.calls.clear();
    EXPECT_EQ(scheduler_.Run(&line_), c.pending);
    EXPECT_EQ(line_.calls.size(), c.pending ? 1u : 0u);
    // Nothing pending switches the scheduler off.
    EXPECT_EQ(StateFlag(), c.pending);
  }
}

TEST_F(ForwardSchedulerTest, TwoForwardingMailboxesAreCalledOneAfterTheOtherInDirectoryOrder) {
  // bravo is created first, so calling Alpha first shows that the order does not come from
  // creation.
  const std::string b = Mailbox("bravo", "222");
  const std::string a = Mailbox("Alpha", "111");
  EXPECT_TRUE(scheduler_.Run(&line_));
  EXPECT_EQ(line_.calls, std::vector<std::string>{"111"});
  EXPECT_EQ(scheduler_.ForwardMailbox(), a);
  // The call runs: nothing more.
  line_.busy = true;
  loop_.AdvanceMs(ForwardScheduler::kRearmMs);
  EXPECT_TRUE(scheduler_.Run(&line_));
  EXPECT_EQ(line_.calls.size(), 1u);
  // 7 s after it ended, the second mailbox gets its call.
  line_.busy = false;
  loop_.AdvanceMs(ForwardScheduler::kRearmMs);
  // Alpha also still has its message, but its attempt is only seconds old and inside the waiting
  // time, so the turn passes to bravo.
  EXPECT_TRUE(scheduler_.Run(&line_));
  EXPECT_EQ(line_.calls, (std::vector<std::string>{"111", "222"}));
  EXPECT_EQ(scheduler_.ForwardMailbox(), b);
}

TEST_F(ForwardSchedulerTest, AttemptTimeIsComparedStrictlyAndReadBeyondTheRangeOfAnInt) {
  const std::string mbx = Mailbox("Sales", "1");
  // One minute of waiting puts the limit at 60 s: an attempt exactly 60 s old still blocks the
  // call, one of 61 s no longer does.
  Write(mbx, keys::mbx::kForwardFailWaitMins, 1);
  WriteForwardAttemptTime(mbx, LocalNowSeconds() - 60);
  EXPECT_TRUE(scheduler_.Run(&line_));
  EXPECT_TRUE(line_.calls.empty());
  WriteForwardAttemptTime(mbx, LocalNowSeconds() - 61);
  EXPECT_TRUE(scheduler_.Run(&line_));
  EXPECT_EQ(line_.calls.size(), 1u);

  // After 2038 the seconds no longer fit an int; a recent attempt must still count.
  loop_.SetWallTimeMs(2'200'000'000'000);
  // Attempts go back to 0 so that only the attempt time can prevent a call. The clock now reads
  // 2,200,000,000 s, above the 2,147,483,647 a 32-bit int can hold.
  Write(mbx, keys::mbx::kForwardAttempts, 0);
  WriteForwardAttemptTime(mbx, LocalNowSeconds() - 30);
  EXPECT_TRUE(scheduler_.Run(&line_));
  // Still the one call from before: 30 s is less than the minute to wait.
  EXPECT_EQ(line_.calls.size(), 1u);
  // The large value reads back whole, and a run that places no call leaves it unchanged.
  EXPECT_EQ(ReadForwardAttemptTime(mbx), LocalNowSeconds() - 30);
}

}  // namespace
}  // namespace tav
