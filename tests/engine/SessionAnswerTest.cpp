// The answer decision: at which ring a call is answered, with which OGM, what is
// logged, the caller-ID pop-up and the variables of an answered call.
#include <gtest/gtest.h>

#include "support/engine/SessionHarness.h"
#include "store/CallLog.h"

namespace tav::test {
namespace {

// One row of the table: the clock and settings that go in, then the ring, log lines and greeting
// expected out. ogm is compared only when answeredAt is 0 or more, so rows that never answer leave
// it empty.
struct AnswerCase {
  const char* name;
  std::int64_t wallMs;
  SessionHarness::Keys settings;  // "section/key" = value
  int answeredAt;                 // -1: never (12 rings)
  std::vector<std::string> logged;
  std::string ogm;                // the answering OGM
};

// A log line starts with the line's name, which is "line0" as long as no line0/name is set.
const std::string kAnswered = "line0 5551234 [Answered]";
const std::string kNotAnswered = "line0 5551234 [Not Answered]";

TEST(SessionAnswer, RingsAndBusinessHours) {
  // 14 December 2026 is a Monday and the 19th a Saturday, so the three times cover a weekday
  // inside hours, a weekday after hours and a weekend.
  const std::int64_t monday10 = WallMs(2026, 12, 14, 10);
  const std::int64_t monday18 = WallMs(2026, 12, 14, 18);
  const std::int64_t saturday10 = WallMs(2026, 12, 19, 10);
  const std::string def = "Default Answering Message";
  // The expected rings build on the default of 3: toll saver without new messages waits 2 more
  // (5), and hours mode 3 waits 5 more (8). That last row expects two log lines for one call, [Not
  // Answered] first and then [Answered].
  const AnswerCase cases[] = {
      {"defaults", monday10, {}, 3, {kAnswered}, def},
      {"switched off", monday10, {{"state/on", "false"}}, -1, {kNotAnswered}, ""},
      {"nrings 0", monday10, {{"settings/nrings", "0"}}, 0, {kAnswered}, def},
      {"toll saver, no new messages", monday10, {{"settings/tollsaver", "true"}}, 5,
       {kAnswered}, def},
      {"toll saver, new messages", monday10,
       {{"settings/tollsaver", "true"}, {"state/newmessages", "true"}}, 3, {kAnswered}, def},
      {"hours, weekday 10:00 (during: do not answer)", monday10, {{"autohours/enabled", "true"}},
       -1, {kNotAnswered}, ""},
      {"hours, weekday 18:00 (after: answer)", monday18, {{"autohours/enabled", "true"}}, 3,
       {kAnswered}, def},
      {"hours, Saturday 10:00 is outside hours", saturday10, {{"autohours/enabled", "true"}}, 3,
       {kAnswered}, def},
      {"hours mode 1 answers with the mode's OGM", monday10,
       {{"autohours/enabled", "true"}, {"autohours/duringmode", "1"},
        {"autohours/duringogm", "Day"}},
       3, {kAnswered}, "Day"},
      {"line override beats business hours mode 1", monday10,
       {{"autohours/enabled", "true"}, {"autohours/duringmode", "1"},
        {"autohours/duringogm", "Day"}, {"line0/ogmoverride", "true"}, {"line0/ogm", "Line"}},
       3, {kAnswered}, "Line"},
      {"hours mode 3 answers 5 rings later", monday10,
       {{"autohours/enabled", "true"}, {"autohours/duringmode", "3"}}, 8,
       {kNotAnswered, kAnswered}, def},
      {"hours mode 3 with the switch off", monday10,
       {{"autohours/enabled", "true"}, {"autohours/duringmode", "3"}, {"state/on", "false"}},
       -1, {kNotAnswered}, ""},
      {"missing OGM", monday10, {{"settings/ogm", "Nowhere"}}, -1, {kNotAnswered}, ""},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for each row, so the log and session state compared below come from this row's
    // call alone.
    SessionHarness h(c.wallMs);
    // Both extra greetings exist in every row, so a row that expects the default message shows it
    // was chosen while others were there. "Nowhere" is never created, which is what the missing
    // OGM row relies on.
    h.Ogm("Day", 1000, {});
    h.Ogm("Line", 1000, {});
    for (const auto& [sk, v] : c.settings) {
      // "autohours/duringogm" splits at the first slash into section "autohours" and key
      // "duringogm".
      const auto slash = sk.find('/');
      h.Set(sk.substr(0, slash), sk.substr(slash + 1), v);
    }
    EXPECT_EQ(h.Call(), c.answeredAt);
    EXPECT_EQ(h.tracer->logged, c.logged);
    if (c.answeredAt >= 0) {
      EXPECT_EQ(h.session->ogmFile, h.OgmIni(c.ogm));
      EXPECT_EQ(h.session->state, CallState::OgmPlaying);
    } else {
      // A call nobody answered must also leave the session ready for the next one.
      EXPECT_EQ(h.session->state, CallState::Idle);
    }
  }
}

TEST(SessionAnswer, EntriesReachTheDailyLog) {
  SessionHarness h;
  h.Set("line0", "name", "Front Desk");
  ASSERT_EQ(h.Call("0301234", "Ann"), 3);
  // The name is built from a time in seconds, hence the division of the millisecond value by 1000.
  const std::string log = ReadBytes(CallLogFileName(h.data + "Logs/", WallMs(2026, 12, 14, 10) / 1000));
  EXPECT_NE(log.find("Front Desk 0301234 [Answered]"), std::string::npos) << log;
}

// Whole lists of pop-ups are compared, so a second pop-up for the same call fails the test just as
// a missing one does.
TEST(SessionAnswer, CallerIdPopupOnceOnRingTwo) {
  struct Case {
    const char* name;
    SessionHarness::Keys settings;
    std::vector<std::string> popups;
  } cases[] = {
      {"answered call", {}, {"+10 line0\r\n5551234\r\nJohn"}},
      {"unanswered call", {{"state/on", "false"}}, {"+10 line0\r\n5551234\r\nJohn"}},
      {"named line", {{"line0/name", "Sales"}}, {"+10 Sales\r\n5551234\r\nJohn"}},
      {"pop-up off for the line", {{"line0/cidflash", "false"}}, {}},
      // Answered on the first ring: the pop-up comes then, once.
      {"one ring", {{"settings/nrings", "1"}}, {"+10 line0\r\n5551234\r\nJohn"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionHarness h;
    for (const auto& [sk, v] : c.settings) {
      const auto slash = sk.find('/');
      h.Set(sk.substr(0, slash), sk.substr(slash + 1), v);
    }
    h.Call();
    EXPECT_EQ(h.notify.calls, c.popups);
  }
  // Without a receiver nothing is sent and the call goes on.
  SessionHarness h;
  SetEngineNotify(nullptr);
  EXPECT_EQ(h.Call(), 3);
}

TEST(SessionAnswer, VariablesAndSequenceNumbersAcrossRestarts) {
  // Declared outside the lambda so the folder outlives each harness: every answer() call builds a
  // new one on the same settings.ini, which stands for a restart.
  TempFolder shared;
  auto answer = [&](const SessionHarness::Keys& settings) {
    // The clock starts at 09:05:09; three rings of 6 s add 18 s, which gives the 09:05:27 expected
    // below.
    SessionHarness h(WallMs(2026, 12, 14, 9, 5) + 9000, shared.path());
    h.Set("line0", "name", "Main");
    for (const auto& [sk, v] : settings) {
      const auto slash = sk.find('/');
      h.Set(sk.substr(0, slash), sk.substr(slash + 1), v);
    }
    // "-" marks a call that was not answered, distinct from the empty text returned if
    // callsequenceno were not set.
    std::string seq = "-";
    if (h.Call() >= 0) {
      const engine::CallVariables& v = h.session->variables;
      // Answered after 3 rings of 6 s.
      EXPECT_EQ(v.GetVariable("time", ""), "09:05:27");
      EXPECT_EQ(v.GetVariable("linenumber", ""), "0");
      EXPECT_EQ(v.GetVariable("linename", ""), "Main");
      EXPECT_FALSE(v.GetVariable("date", "").empty());
      seq = v.GetVariable("callsequenceno", "");
    }
    return seq;
  };
  EXPECT_EQ(answer({}), "0");
  EXPECT_EQ(answer({}), "1");
  EXPECT_EQ(answer({{"state/on", "false"}}), "-");  // not answered: not counted
  // The switch has to be turned on again explicitly, because the "false" of the step before is
  // still in the shared settings.
  EXPECT_EQ(answer({{"state/on", "true"}}), "2");
  // The file holds the next number to give out: the answered calls took 0, 1 and 2, so 3 is
  // stored.
  EXPECT_EQ(GetString(shared.path() + "settings.ini", "state", "callsequenceno", ""), "3");
}

TEST(SessionAnswer, VariablesOfThePreviousCallAreReplaced) {
  SessionHarness h;
  ASSERT_EQ(h.Call(), 3);
  h.session->variables.SetVariable("account", "1234");
  h.line->CallerHangsUp();
  // The hang-up takes effect through the loop, so it has to run before the state is checked.
  h.loop.RunUntilIdle();
  EXPECT_EQ(h.session->state, CallState::Idle);
  EXPECT_EQ(h.session->mode, CallMode::None);
  // Kept until the next call answers.
  EXPECT_EQ(h.session->variables.GetVariable("account", "-"), "1234");
  ASSERT_EQ(h.Call(), 3);
  // Getting the default back shows that "account" is gone, not merely emptied.
  EXPECT_EQ(h.session->variables.GetVariable("account", "-"), "-");
}

}  // namespace
}  // namespace tav::test
