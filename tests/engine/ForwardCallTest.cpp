// The outgoing forward call end to end: a message left in a forwarding mailbox, the
// scheduler placing the call on the first line, and the session playing
// "ForwardMessage" to whoever answers.
#include <gtest/gtest.h>

#include "support/engine/RecordingSessionFixture.h"
#include "engine/ForwardScheduler.h"
#include "mailbox/MessageFiles.h"

namespace tav {
namespace {

using test::Ops;

// The first line as the scheduler sees it.
class LineAdapter : public ForwardLine {
 public:
  explicit LineAdapter(test::ScriptLine& l) : line(l) {}
  bool IsBusy() const override { return line.inCall || placing; }
  void MakeCall(std::string_view number) override {
    calls.emplace_back(number);
    placing = true;
  }
  // The called telephone answers.
  void Answered() {
    placing = false;
    line.Connected();
  }
  test::ScriptLine& line;
  bool placing = false;
  std::vector<std::string> calls;
};

class ForwardCallTest : public test::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    adapter_ = std::make_unique<LineAdapter>(*line_);
    Ivr("press1", "mailbox");
    Ivr("press1mbx", "Sales");
    Forwarding("Sales", "0699999999");
  }
  void Forwarding(const std::string& box, const std::string& number) {
    Write(Mailbox(box), keys::mbx::kForwardTel, true);
    Write(Mailbox(box), keys::mbx::kForwardNumber, number);
  }
  // A caller leaves a 3 s message in Sales and hangs up.
  void LeaveMessage() {
    ASSERT_TRUE(line_->Answer());
    line_->Key('1');
    ASSERT_TRUE(RunTo(CallState::RecordingMessage));
    line_->Speak(3.0);
    line_->CallerHangsUp();
    loop_.RunUntilIdle();
  }
  // The scheduler runs; a call it places is answered and the main window hands the
  // scheduler's mailbox to the session.
  bool RunSchedulerAndAnswer() {
    const std::size_t before = adapter_->calls.size();
    scheduler_.Run(adapter_.get());
    if (adapter_->calls.size() == before) return false;
    notify_.forwardMailbox = scheduler_.ForwardMailbox();
    ops_.clear();
    adapter_->Answered();
    return true;
  }
  const std::string kForward = "play System Prompts/ForwardMessage.wav";
  std::unique_ptr<LineAdapter> adapter_;
  ForwardScheduler scheduler_;
};

TEST_F(ForwardCallTest, UnansweredForwardMessagePlaysSixTimesThenHangsUpAndCountsOneAttempt) {
  LeaveMessage();
  ASSERT_TRUE(RunSchedulerAndAnswer());
  EXPECT_EQ(adapter_->calls, std::vector<std::string>{"0699999999"});
  EXPECT_EQ(State(), CallState::ForwardCall);
  EXPECT_TRUE(notify_.Has("+9"));
  EXPECT_EQ(session_->mailboxFile, Mailbox("Sales"));
  line_->FinishUntil([&] { return !line_->inCall; });
  EXPECT_EQ(Count(kForward), 6);
  EXPECT_EQ(From(kForward).back(), "end");
  const Ops tail = From(kForward);
  EXPECT_EQ(tail[tail.size() - 2], "hangup");
  EXPECT_EQ(Read(Mailbox("Sales"), keys::mbx::kForwardAttempts), 1);
  EXPECT_TRUE(Read(Mailbox("Sales"), keys::mbx::kUnforwardedMessages));
}

TEST_F(ForwardCallTest, RepeatCountComesFromTheMailbox) {
  Write(Mailbox("Sales"), keys::mbx::kForwardRepeat, 0);
  LeaveMessage();
  ASSERT_TRUE(RunSchedulerAndAnswer());
  line_->FinishUntil([&] { return !line_->inCall; });
  EXPECT_EQ(Count(kForward), 1);
}

TEST_F(ForwardCallTest, PressingOnePlaysTheMessagesAndStopsFurtherCalls) {
  LeaveMessage();
  ASSERT_TRUE(RunSchedulerAndAnswer());
  line_->Key('1');
  EXPECT_EQ(State(), CallState::MessagePlaying);
  EXPECT_EQ(ops_.back(), "play MailBoxes/Sales ICM000000.wav");
  EXPECT_FALSE(Read(Mailbox("Sales"), keys::mbx::kUnforwardedMessages));
  EXPECT_FALSE(Read(SettingsFile(), keys::kStateNewMessages));
  // From here it is the message menu of remote access.
  line_->Finish();
  EXPECT_EQ(State(), CallState::MessageMenu);
  line_->Key('9');
  line_->FinishUntil([&] { return !line_->inCall; });
  // Delivered: the scheduler switches itself off.
  loop_.AdvanceMs(ForwardScheduler::kRearmMs);
  EXPECT_FALSE(scheduler_.Run(adapter_.get()));
  EXPECT_EQ(adapter_->calls.size(), 1u);
  EXPECT_FALSE(Read(SettingsFile(), keys::kStateUnforwardedMessages));
  // The call log tells the forward call's story.
  std::string logs;
  for (const fs::FindEntry& e : fs::FindFiles(TheFolders().logs + "Log *.txt")) {
    logs += test::ReadBytes(TheFolders().logs + e.name);
  }
  const std::size_t placed = logs.find("[Forward Call] Sales to ");
  const std::size_t answered = logs.find("[Forward Call Answered] Sales");
  const std::size_t delivered = logs.find("[Forward Call Delivered] Sales");
  EXPECT_NE(placed, std::string::npos) << logs;
  EXPECT_LT(placed, answered) << logs;
  EXPECT_LT(answered, delivered) << logs;
  EXPECT_NE(delivered, std::string::npos) << logs;
}

TEST_F(ForwardCallTest, KeysOnTheForwardCall) {
  struct Case {
    char key;
    bool hungUp;
  };
  const Case cases[] = {{'2', true}, {'3', false}, {'#', false}, {'*', false}};
  LeaveMessage();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Write(Mailbox("Sales"), keys::mbx::kForwardAttempts, 0);
    WriteForwardAttemptTime(Mailbox("Sales"), 0);
    ASSERT_TRUE(RunSchedulerAndAnswer());
    line_->Key(c.key);
    EXPECT_EQ(!line_->inCall, c.hungUp);
    if (!c.hungUp) {
      EXPECT_EQ(State(), CallState::ForwardCall);
    }
    EXPECT_TRUE(Read(Mailbox("Sales"), keys::mbx::kUnforwardedMessages));
    line_->HangUp();
  }
}

TEST_F(ForwardCallTest, TwoForwardingMailboxesAreCalledOneAfterTheOther) {
  Forwarding("Desk", "0611111111");
  Ivr("press2", "mailbox");
  Ivr("press2mbx", "Desk");
  LeaveMessage();
  ASSERT_TRUE(line_->Answer());
  line_->Key('2');
  ASSERT_TRUE(RunTo(CallState::RecordingMessage));
  line_->Speak(3.0);
  line_->CallerHangsUp();

  // "Desk" comes first in directory order.
  ASSERT_TRUE(RunSchedulerAndAnswer());
  EXPECT_EQ(session_->mailboxFile, Mailbox("Desk"));
  // No second call while the first runs.
  loop_.AdvanceMs(ForwardScheduler::kRearmMs);
  EXPECT_TRUE(scheduler_.Run(adapter_.get()));
  EXPECT_EQ(adapter_->calls.size(), 1u);
  line_->FinishUntil([&] { return !line_->inCall; });
  // 7 s after it ended the other mailbox is called.
  loop_.AdvanceMs(ForwardScheduler::kRearmMs);
  ASSERT_TRUE(RunSchedulerAndAnswer());
  EXPECT_EQ(adapter_->calls, (std::vector<std::string>{"0611111111", "0699999999"}));
  EXPECT_EQ(session_->mailboxFile, Mailbox("Sales"));
  EXPECT_EQ(State(), CallState::ForwardCall);
}

TEST_F(ForwardCallTest, NoForwardCallWhileTheFirstLineHasAnIncomingCall) {
  LeaveMessage();
  ASSERT_TRUE(line_->Answer());
  EXPECT_TRUE(scheduler_.Run(adapter_.get()));
  EXPECT_TRUE(adapter_->calls.empty());
  line_->HangUp();
  EXPECT_TRUE(scheduler_.Run(adapter_.get()));
  EXPECT_EQ(adapter_->calls.size(), 1u);
}

}  // namespace
}  // namespace tav
