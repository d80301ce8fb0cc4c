// Event delivery of the abstract line, the handlers' base behaviours and the rules the
// line implementations share, driven through a fake line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/telephony/FakeLine.h"
#include "telephony/LPhoneLine.h"

namespace tav::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A handler that only does what every handler must: everything else is the base's.
class BareHandler : public LCallHandler {
 public:
  void OnConnected() override {}
};

struct LineWith {
  Transcript log;
  FakeLine line{log};
  RecordingHandler* a = new RecordingHandler(log, "A");
  LineWith() { line.SetAnswerHandler(a); }
  // Connects a call and forgets what that wrote.
  void InCall() {
    line.Connect();
    log.clear();
  }
};

TEST(LPhoneLine, EmptyGenerateDigitsRaisesTheEventBeforeItReturns) {
  LineWith t;
  t.InCall();
  t.line.GenerateDigits("");
  t.log.push_back("returned");
  // The base behaviour of OnDigitsGenerated hangs up, which ends the call.
  EXPECT_THAT(t.log, ElementsAre("line:GenerateDigits ''", "A:OnDigitsGenerated", "line:HangUp",
                                 "A:OnCallEnded", "returned"));

  t.log.clear();
  t.line.GenerateDigits("");  // no call: nothing happens
  EXPECT_THAT(t.log, ElementsAre("line:GenerateDigits ''"));
}

struct EventCase {
  const char* name;
  std::function<void(LPhoneLine&)> raise;
  std::vector<std::string> delivered;  // what the recording handler writes
  std::vector<std::string> baseLine;   // what a bare handler makes the line do
};

const std::vector<EventCase>& EventCases() {
  static const std::vector<EventCase> cases = {
      {"Digit", [](LPhoneLine& l) { l.RaiseDigit('#'); }, {"A:OnDigit #"}, {}},
      {"DigitsGenerated", [](LPhoneLine& l) { l.RaiseDigitsGenerated(); },
       {"A:OnDigitsGenerated"}, {"line:HangUp"}},
      {"PlayDone", [](LPhoneLine& l) { l.RaisePlayDone(); }, {"A:OnPlayDone"}, {"line:HangUp"}},
      {"ListenDone", [](LPhoneLine& l) { l.RaiseListenDone(); }, {"A:OnListenDone"},
       {"line:HangUp"}},
      {"RecordDone", [](LPhoneLine& l) { l.RaiseRecordDone(); }, {"A:OnRecordDone"},
       {"line:HangUp"}},
      {"RecordProgress", [](LPhoneLine& l) { l.RaiseRecordProgress(4000000000u); },
       {"A:OnRecordProgress 4000000000"}, {}},
      {"RecordLevel", [](LPhoneLine& l) { l.RaiseRecordLevel(-127); }, {"A:OnRecordLevel -127"},
       {}},
      {"PlayProgress", [](LPhoneLine& l) { l.RaisePlayProgress(12345); },
       {"A:OnPlayProgress 12345"}, {}},
      {"PlayLevel", [](LPhoneLine& l) { l.RaisePlayLevel(-20); }, {"A:OnPlayLevel -20"}, {}},
      {"FaxTone", [](LPhoneLine& l) { l.RaiseFaxTone(); }, {"A:OnFaxTone"},
       {"line:HandOffToFax", "line:HangUp"}},
      {"RemoteHangUp", [](LPhoneLine& l) { l.RaiseRemoteHangUp(); }, {"A:OnRemoteHangUp"},
       {"line:HangUp"}},
  };
  return cases;
}

TEST(LPhoneLine, EventsReachTheCurrentHandlerWithTheirValues) {
  for (const EventCase& c : EventCases()) {
    SCOPED_TRACE(c.name);
    LineWith t;
    t.a->actions[std::string("On") + c.name] = [] {};  // keep the call up
    t.InCall();
    c.raise(t.line);
    ASSERT_FALSE(t.log.empty());
    EXPECT_EQ(t.log.front(), c.delivered.front());
  }
}

TEST(LPhoneLine, BaseBehavioursEndTheCallWhereTheyMust) {
  for (const EventCase& c : EventCases()) {
    SCOPED_TRACE(c.name);
    Transcript log;
    FakeLine line(log);
    line.SetAnswerHandler(new BareHandler);
    line.Connect();
    c.raise(line);
    EXPECT_EQ(log, c.baseLine);
    EXPECT_EQ(line.inCall, c.baseLine.empty());
  }
  BareHandler bare;
  EXPECT_TRUE(bare.OnRing(0));
  bare.OnPlayDone();  // not attached: nothing to hang up, and no crash
}

TEST(LPhoneLine, EventsAfterTheCallAreDroppedButALatePlayLevelHangsUp) {
  LineWith t;
  t.InCall();
  t.line.FarEndGone();
  EXPECT_THAT(t.log, ElementsAre("A:OnCallEnded"));
  t.log.clear();
  for (const EventCase& c : EventCases()) {
    if (std::string(c.name) == "PlayLevel") continue;
    c.raise(t.line);
  }
  EXPECT_THAT(t.log, IsEmpty());
  t.line.RaisePlayLevel(-40);
  EXPECT_THAT(t.log, ElementsAre("line:HangUp"));
  EXPECT_EQ(t.line.CurrentHandler(), nullptr);
}

TEST(LPhoneLine, RingsGoToTheAnswerHandlerOnly) {
  Transcript log;
  FakeLine line(log);
  EXPECT_FALSE(line.DeliverRing(0));  // nobody to answer

  auto* a = new RecordingHandler(log, "A");
  a->answerAtRing = 2;
  line.SetAnswerHandler(a);
  EXPECT_EQ(a->line, &line);
  EXPECT_TRUE(line.RingAndAnswer());
  EXPECT_THAT(log, ElementsAre("A:OnRing 0", "A:OnRing 1", "A:OnRing 2", "A:OnConnected"));

  // A new answer handler during A's call: rings go to it, call events stay with A.
  auto* b = new RecordingHandler(log, "B");
  line.SetAnswerHandler(b);
  log.clear();
  EXPECT_TRUE(line.DeliverRing(0));
  line.RaiseDigit('7');
  EXPECT_THAT(log, ElementsAre("B:OnRing 0", "A:OnDigit 7"));
  EXPECT_EQ(line.AnswerHandler(), b);
  EXPECT_EQ(line.CurrentHandler(), a);
}

TEST(LPhoneLine, ReplacedAnswerHandlersAreDeletedOnceTheirCallIsOver) {
  LineWith t;
  // Idle: the old handler goes at once.
  auto* b = new RecordingHandler(t.log, "B");
  t.line.SetAnswerHandler(b);
  EXPECT_THAT(t.log, ElementsAre("A:deleted"));
  t.line.SetAnswerHandler(b);  // the same one again is kept
  EXPECT_THAT(t.log, ElementsAre("A:deleted"));

  // In a call: the old handler keeps its call until the next connection...
  t.InCall();
  t.line.SetAnswerHandler(new RecordingHandler(t.log, "C"));
  EXPECT_THAT(t.log, IsEmpty());
  t.line.BeginCall();
  EXPECT_THAT(t.log, ElementsAre("B:OnCallEnded", "B:deleted", "C:OnConnected"));

  // ...or until its call ends.
  t.line.SetAnswerHandler(new RecordingHandler(t.log, "D"));
  t.log.clear();
  t.line.FarEndGone();
  EXPECT_THAT(t.log, ElementsAre("C:OnCallEnded", "C:deleted"));
  EXPECT_EQ(t.line.CurrentHandler(), nullptr);
}

TEST(LPhoneLine, AHandlerDroppedInsideItsOwnEventLivesUntilTheEventReturns) {
  LineWith t;
  t.InCall();
  t.line.SetAnswerHandler(new RecordingHandler(t.log, "B"));
  // A's digit makes the line connect anew, which ends and drops A.
  t.a->actions["OnDigit"] = [&] { t.line.BeginCall(); };
  t.line.RaiseDigit('5');
  EXPECT_THAT(t.log, ElementsAre("A:OnDigit 5", "A:OnCallEnded", "B:OnConnected", "A:OnDigit end",
                                 "A:deleted"));
}

TEST(LPhoneLine, EndingACallFromInsideOnCallEndedEndsItOnce) {
  LineWith t;
  t.InCall();
  t.a->actions["OnCallEnded"] = [&] {
    t.line.EndCall();
    t.line.HangUp();
  };
  t.line.EndCall();
  EXPECT_THAT(t.log, ElementsAre("A:OnCallEnded", "line:HangUp", "A:OnCallEnded end"));
}

TEST(LPhoneLine, DestroyingTheLineDeletesBothHandlers) {
  Transcript log;
  {
    FakeLine line(log);
    line.SetAnswerHandler(new RecordingHandler(log, "A"));
    line.Connect();
    line.SetAnswerHandler(new RecordingHandler(log, "B"));
    log.clear();
  }
  EXPECT_THAT(log, ElementsAre("A:deleted", "B:deleted", "line:destroyed"));
}

TEST(LPhoneLine, ListenAppliesTheSharedRules) {
  struct Case {
    int silence, threshold, max;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {30000, -30, 50000, {"line:Listen silence=30000 threshold=-30 max=50000"}},
      // No silence detection: a silence that every sound breaks, for the whole time.
      {0, -30, 50000, {"line:Listen silence=100000 threshold=-127 max=50000"}},
      {-1, 10, 50000, {"line:Listen silence=100000 threshold=-127 max=50000"}},
      // No time: done at once, from inside the call (the base then hangs up).
      {30000, -30, 0,
       {"line:Listen silence=30000 threshold=-30 max=0", "A:OnListenDone", "line:HangUp",
        "A:OnCallEnded"}},
      {0, -30, -5,
       {"line:Listen silence=100000 threshold=-127 max=-5", "A:OnListenDone", "line:HangUp",
        "A:OnCallEnded"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.front());
    LineWith t;
    t.InCall();
    t.line.Listen(c.silence, static_cast<std::int8_t>(c.threshold), c.max);
    EXPECT_EQ(t.log, c.expected);
    EXPECT_EQ(t.line.listening, c.max > 0);
  }
}

TEST(LPhoneLine, CallerTextsAreCutTo31Bytes) {
  Transcript log;
  FakeLine line(log);
  EXPECT_STREQ(line.CallerNumber(), "");
  EXPECT_STREQ(line.CallerName(), "");

  line.SetCallerNumber("0123456789012345678901234567890123456789");
  EXPECT_STREQ(line.CallerNumber(), "0123456789012345678901234567890");
  line.SetCallerNumber("Out Of Area");
  EXPECT_STREQ(line.CallerNumber(), "Out Of Area");
  line.SetCallerNumber(std::string_view("12\0" "34", 5));
  EXPECT_STREQ(line.CallerNumber(), "12");

  // 30 letters and a two-byte character: the character does not fit and is left out.
  const std::string name = std::string(30, 'x') + "\xC3\xA9" + "z";
  line.SetCallerName(name);
  EXPECT_EQ(std::string(line.CallerName()), std::string(30, 'x'));
  line.SetCallerName(std::string(29, 'x') + "\xC3\xA9");
  EXPECT_EQ(std::string(line.CallerName()), std::string(29, 'x') + "\xC3\xA9");
}

// Control characters never reach a log line, an INI value, a mail header or a file
// name: C0, DEL and C1 (U+0080 to U+009F, two bytes in UTF-8) are dropped; the
// characters around them stay, U+00A0 and up too.
TEST(LPhoneLine, CallerTextsLoseControlCharacters) {
  Transcript log;
  FakeLine line(log);
  const struct {
    std::string in, out;
  } cases[] = {
      {"555\r\n1234", "5551234"},
      {"Ann\tLee\x7f", "AnnLee"},
      {"Bob\xC2\x85" "Evil\xC2\x9F", "BobEvil"},
      {"Jos\xC3\xA9 \xC2\xA0x", "Jos\xC3\xA9 \xC2\xA0x"},
      {std::string(30, '\n') + "12345", "12345"},
  };
  for (const auto& c : cases) {
    line.SetCallerNumber(c.in);
    EXPECT_EQ(std::string(line.CallerNumber()), c.out);
    line.SetCallerName(c.in);
    EXPECT_EQ(std::string(line.CallerName()), c.out);
  }
}

}  // namespace
}  // namespace tav::test
