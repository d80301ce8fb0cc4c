// Blind and confirmed transfers through a whole session: the dial strings, the
// question to the called party, refusals and the conference wait.
#include <gtest/gtest.h>

#include "support/engine/RecordingSessionFixture.h"

namespace tav {
namespace {

using test::Ops;

// Runs whole calls on a scripted phone line and compares the recorded operations with the exact
// list expected. A test writes the transfer settings and the action of key 1, then answers the
// call and presses 1, which sets off the transfer. The session waits on one line step at a time,
// and the test finishes that step to let the next begin. State changes stand in the same log as
// entries starting with "state ", so the tables filter them out and clear the log just before the
// part they compare.
class TransferTest : public test::SessionFixture {
 protected:
  void Transfer(const std::string& word, const std::string& number) {
    Ivr("press1", word);
    Ivr("press1transfer", number);
  }
  void AnswerAndPress1() {
    ASSERT_TRUE(line_->Answer());
    ASSERT_EQ(State(), CallState::OgmPlaying);
    line_->Key('1');
  }
  const std::string kQuery = "play System Prompts/TransferQuery.wav";
};

TEST_F(TransferTest, BlindTransferDialStrings) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> transfer;  // [transfer] keys
    std::string number;
    Ops expected;  // from the first dial on; each step is finished by the test
  };
  const std::string tooLong(70, '5');
  // Each comma in the prefix is a listen of 7500, so "!,," waits 2 * 7500 = 15000 between the
  // flash and the number. With blindtapi the prefix goes unsplit into one transfer operation, and
  // no hangup follows. A number that is too long, here 70 characters, suppresses the prefix as
  // well and leaves just the hangup.
  const Case cases[] = {
      {"defaults: flash, pause, number, hang up", {}, "201", {"dial !", "listen 7500", "dial 201", "hangup", "end"}},
      {"two pauses and a suffix", {{"blindprefix", "!,,"}, {"blindsuffix", "#"}},
       "201", {"dial !", "listen 15000", "dial 201#", "hangup", "end"}},
      {"no prefix; the number entered earlier", {{"blindprefix", ""}}, "9%number%", {"dial 942", "hangup", "end"}},
      {"the telephony service transfers", {{"blindtapi", "true"}}, "201", {"transfer !,201", "end"}},
      {"64 characters and more are not dialled", {}, tooLong, {"hangup", "end"}},
      {"conference wait, then hang up",
       {{"useconferencecall", "true"}},
       "201",
       {"dial !", "listen 7500", "dial 201", "listen 36000000 silence=250000 threshold=-20", "hangup", "end"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Keys left from the case before would change this one: blindtapi, for example, would still be
    // true in the case of the long number.
    DeleteSection(SettingsFile(), "transfer");
    for (const auto& [k, v] : c.transfer) SetString(SettingsFile(), "transfer", k, v);
    Transfer("transfer", c.number);
    ASSERT_TRUE(line_->Answer());
    // The number is expanded after this point, so "9%number%" becomes 942.
    session_->variables.SetVariable("number", "42");
    ops_.clear();
    line_->Key('1');
    EXPECT_EQ(ops_.front(), "state BlindTransfer");
    // Keys of the caller while it dials change nothing.
    line_->Key('1');
    line_->FinishUntil([&] { return !line_->inCall; });
    Ops got;
    for (const std::string& op : ops_)
      if (op.rfind("state ", 0) != 0) got.push_back(op);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(State(), CallState::Idle);
  }
}

TEST_F(TransferTest, ConferenceWaitEndsAfterSilenceWithTheCallHungUp) {
  SetString(SettingsFile(), "transfer", "useconferencecall", "true");
  // Differs from the -20 in the table above, which shows that the listen takes its threshold from
  // this setting.
  Write(SettingsFile(), keys::kRecThres, -30);
  Transfer("transfer", "201");
  AnswerAndPress1();
  // The pause after the flash is a listen too, so the length 36000000 is what tells the conference
  // wait from it. Stopping here leaves the wait unfinished, and the checks below see the call
  // still up.
  ASSERT_TRUE(line_->FinishUntil([&] { return line_->op == test::ScriptLine::Op::Listen && ops_.back().find("36000000") != std::string::npos; }));
  EXPECT_EQ(ops_.back(), "listen 36000000 silence=250000 threshold=-30");
  EXPECT_TRUE(line_->inCall);
  EXPECT_EQ(State(), CallState::BlindTransfer);
  line_->Finish();  // the parties fell silent
  EXPECT_EQ(From("hangup"), (Ops{"hangup", "end"}));
}

TEST_F(TransferTest, ConfirmedTransferNobodyAnswersQuestionPlaysEightTimesThenFailAction) {
  Transfer("transferconfirmed", "202");
  Ivr("press1transferfail", "goodbye");
  AnswerAndPress1();
  EXPECT_EQ(State(), CallState::Dialling);
  ASSERT_TRUE(RunTo(CallState::TransferQuery));
  EXPECT_EQ(From("dial !"), (Ops{"dial !", "listen 7500", "dial 202", kQuery}));
  ASSERT_TRUE(RunTo(CallState::GoodBye));
  EXPECT_EQ(Count(kQuery), 8);
  // The caller is fetched back with a flash and a pause, then hears the fail action.
  Ops afterQuery;
  const Ops all = From("dial 202");
  // Index 0 is "dial 202" and indexes 1 to 8 are the eight questions, so the rest begins at 9.
  for (std::size_t i = 1 + 8; i < all.size(); ++i) afterQuery.push_back(all[i]);
  EXPECT_EQ(afterQuery, (Ops{"dial !", "listen 7500", "play System Prompts/GoodBye.wav"}));
}

TEST_F(TransferTest, ConfirmedTransferOutcomes) {
  struct Case {
    const char* name;
    std::function<void(test::ScriptLine&)> calledParty;
    std::string complete;  // [transfer] confirmedcomplete
    Ops expectedAfterQuery;
    // Limit of the steps to finish. The case of ignored keys uses 0, because finishing the
    // question would play it again and hide whether the keys themselves did anything.
    int finishes = 10;
  };
  const Case cases[] = {
      {"1 accepts; nothing to dial, hang up", [](test::ScriptLine& l) { l.Key('1'); }, "", {"hangup", "end"}},
      {"1 accepts; completion digits first", [](test::ScriptLine& l) { l.Key('1'); }, "#", {"dial #", "hangup", "end"}},
      {"2 refuses: flash back, no fail action, the OGM again",
       [](test::ScriptLine& l) { l.Key('2'); }, "",
       {"dial !", "listen 7500", "play OGMs/Default Answering Message.wav"}},
      {"hanging up refuses", [](test::ScriptLine& l) { l.CalledPartyHangsUp(); }, "",
       {"dial !", "listen 7500", "play OGMs/Default Answering Message.wav"}},
      {"other keys are ignored", [](test::ScriptLine& l) { l.Key('5'); l.Key('#'); }, "", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written in each case, even when empty, so that the "#" of the second case does not carry
    // over to the refusals.
    SetString(SettingsFile(), "transfer", "confirmedcomplete", c.complete);
    Transfer("transferconfirmed", "202");
    ops_.clear();
    AnswerAndPress1();
    ASSERT_TRUE(RunTo(CallState::TransferQuery));
    // Drops the dialling and the first question, leaving only what the called party's act brings
    // about.
    ops_.clear();
    c.calledParty(*line_);
    // Stops on either outcome: the call is down after an acceptance, or the OGM plays again after
    // a refusal.
    line_->FinishUntil([&] { return !line_->inCall || State() == CallState::OgmPlaying; }, c.finishes);
    Ops got;
    for (const std::string& op : ops_)
      if (op.rfind("state ", 0) != 0) got.push_back(op);
    EXPECT_EQ(got, c.expectedAfterQuery);
    // After a refusal or ignored keys the call is still up, and the next case has to answer a new
    // one.
    line_->HangUp();
  }
}

}  // namespace
}  // namespace tav
