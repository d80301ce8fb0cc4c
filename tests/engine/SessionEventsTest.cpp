// Event dispatch outside the OGM itself: dialling with pauses (through the fax
// tone), the end of a "record" action and its nested follow-up keys, keys during a
// recording, hang-ups, the play chain's stages, and the notification messages.
#include <gtest/gtest.h>

#include "support/engine/SessionHarness.h"

namespace tav::test {
namespace {

// The mark is the log's size taken before the step under test. It must not be larger than the log,
// as nothing here clamps it.
Transcript After(const Transcript& log, std::size_t mark) {
  return Transcript(log.begin() + static_cast<std::ptrdiff_t>(mark), log.end());
}

// Times follow from the dial string: 100 ms for a dialled character, 750 ms for a comma. With
// "!,22" the flash ends at 19.100, the pause at 19.850 and the two digits at 20.050, where the
// call is dropped. A run of commas is one pause, so ",," is 1500 ms. The logged listen length is
// ten times the pause and is cut short when the pause is over.
TEST(SessionEvents, FaxToneDialsWithPausesOrHandsOff) {
  struct Case {
    const char* name;
    SessionHarness::Keys settings;
    // Milliseconds on the harness clock, not since the answer: 19000 is one second after the
    // answer at 18 s.
    std::vector<int> tonesAtMs;
    Transcript after;
  } cases[] = {
      {"defaults hand the call off", {}, {19000}, {"19.000 faxhandoff"}},
      {"fax on without digits hands off", {{"fax", "true"}}, {19000}, {"19.000 faxhandoff"}},
      {"flash, pause, extension, drop", {{"fax", "true"}, {"faxdial", "!,22"}}, {19000},
       {"19.000 dial !", "19.100 listen 7500", "19.850 dial 22", "20.050 hangup"}},
      {"a second tone while dialling changes nothing", {{"fax", "true"}, {"faxdial", "!,22"}},
       {19000, 19500},
       {"19.000 dial !", "19.100 listen 7500", "19.850 dial 22", "20.050 hangup"}},
      {"runs of commas", {{"fax", "true"}, {"faxdial", "!,123,,456"}}, {19000},
       {"19.000 dial !", "19.100 listen 7500", "19.850 dial 123", "20.150 listen 15000",
        "21.650 dial 456", "21.950 hangup"}},
      {"leading and trailing pauses", {{"fax", "true"}, {"faxdial", ",,9,"}}, {19000},
       {"19.000 listen 15000", "20.500 dial 9", "20.600 listen 7500", "21.350 hangup"}},
      {"64 characters are not dialled", {{"fax", "true"}, {"faxdial", std::string(64, '1')}},
       {19000}, {"19.000 hangup"}},
      {"63 characters are", {{"fax", "true"}, {"faxdial", std::string(63, '1')}}, {19000},
       {"19.000 dial " + std::string(63, '1'), "25.300 hangup"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionHarness h;
    for (const auto& [k, v] : c.settings) h.Set("settings", k, v);
    ASSERT_EQ(h.Call(), 3);
    // Taken after the answer, so that the entries of ringing and answering stay out of the
    // comparison.
    const std::size_t mark = h.log.size();
    for (int at : c.tonesAtMs) {
      h.At(at);
      h.line->RaiseFaxTone();
      // The tone is delivered through the loop, so it must run before the clock moves on to the
      // next tone.
      h.loop.RunUntilIdle();
    }
    // Longer than the slowest row, 63 digits in 6.3 s, so the final hang-up is in the log.
    h.RunFor(60000);
    EXPECT_EQ(After(h.log, mark), c.after);
    // Holds for the handed-off rows as well: the line has left the call there too.
    EXPECT_FALSE(h.line->inCall);
  }
}

TEST(SessionEvents, DialReturnsToTheCallingState) {
  SessionHarness h;
  ASSERT_EQ(h.Call(), 3);
  // OgmPlaying ignores the end of the dialling, so the state stays visible.
  h.session->Dial("1,2");
  EXPECT_EQ(h.session->state, CallState::Dialling);
  EXPECT_EQ(h.session->savedState, CallState::OgmPlaying);
  EXPECT_EQ(h.session->remainingDial, ",2");
  // The dialling needs 100 + 750 + 100 ms and is over at 18.950, just before this point.
  h.At(19000);
  EXPECT_EQ(h.session->state, CallState::OgmPlaying);
  // Unlike the dialling after a fax tone, this one does not drop the call when it ends.
  EXPECT_TRUE(h.line->inCall);
  h.session->Dial("");  // nothing to dial: done at once, in the same state
  EXPECT_EQ(h.session->state, CallState::OgmPlaying);
}

// A "record" action's recording ended by itself: the follow-up action is the key
// returnKey, whose own details nest under its name (press1recstop -> press1recstopgo).
TEST(SessionEvents, RecordingEndThenFollowUpAction) {
  struct Case {
    const char* name;
    SessionHarness::Keys ivr;
    CallState state;
    Transcript after;
  } cases[] = {
      {"press1recstop go", {{"press1recstop", "go"}, {"press1recstopgo", "After"}},
       CallState::RecordingFile, {"18.000 play OGMs/After.wav"}},
      {"press1recstop hangup", {{"press1recstop", "hangup"}}, CallState::RecordingFile,
       {"18.000 hangup"}},
      {"no follow-up action", {}, CallState::RecordingFile,
       {"18.000 play System Prompts/GoodBye.wav"}},
      {"follow-up to a missing OGM", {{"press1recstop", "go"}, {"press1recstopgo", "Gone"}},
       CallState::RecordingFile, {"18.000 play System Prompts/GoodBye.wav"}},
      {"a message ends with GoodBye whatever the key says",
       {{"press1recstop", "go"}, {"press1recstopgo", "After"}}, CallState::RecordingMessage,
       {"18.000 play System Prompts/GoodBye.wav"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionHarness h;
    h.Ogm("Default Answering Message", 2000, c.ivr);
    h.Ogm("After", 2000, {});
    ASSERT_EQ(h.Call(), 3);
    LCallSession& s = *h.session;
    s.SetReturnFile(s.ogmFile);
    s.returnSection = "ivr";
    s.returnKey = "press1recstop";
    // Set last, since the state decides how the end of the recording is read: a file follows
    // returnKey, a message does not.
    s.SetState(c.state);
    const std::size_t mark = h.log.size();
    h.line->RaiseRecordDone();
    // The loop is not run in between: the follow-up starts inside the RecordDone call itself,
    // still at 18.000.
    EXPECT_EQ(After(h.log, mark), c.after);
  }
}

// A key ends a recording in either state. Without an action for it the call is hung up, whereas
// the same key during an OGM would be ignored.
TEST(SessionEvents, KeyDuringARecording) {
  struct Case {
    const char* name;
    SessionHarness::Keys ivr;
    Transcript after;
  } cases[] = {
      {"the key's action", {{"press2", "go"}, {"press2go", "After"}},
       {"18.000 play OGMs/After.wav"}},
      {"no action: hang up", {}, {"18.000 hangup"}},
  };
  for (CallState recording : {CallState::RecordingMessage, CallState::RecordingFile}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " in " + ToString(recording));
      SessionHarness h;
      h.Ogm("Default Answering Message", 2000, c.ivr);
      h.Ogm("After", 2000, {});
      ASSERT_EQ(h.Call(), 3);
      // Only the state is forced and no recorder is started, so the log holds nothing but the
      // key's effect.
      h.session->SetState(recording);
      const std::size_t mark = h.log.size();
      h.Key('2');
      EXPECT_EQ(After(h.log, mark), c.after);
    }
  }
}

TEST(SessionEvents, KeysIgnoredWhereTheyMeanNothing) {
  for (CallState s : {CallState::Answered, CallState::BlindTransfer, CallState::ConfirmedDialling,
                      CallState::TransferRejected, CallState::TransferAccepted, CallState::FaxDial,
                      CallState::Dialling, CallState::GoodBye}) {
    SCOPED_TRACE(ToString(s));
    SessionHarness h;
    // The action is one that would leave a trace: if a state did act on the key, a hang-up would
    // show in the log.
    h.Ogm("Default Answering Message", 2000, {{"press1", "hangup"}});
    ASSERT_EQ(h.Call(), 3);
    h.session->SetState(s);
    const std::size_t mark = h.log.size();
    h.Key('1');
    EXPECT_EQ(h.log.size(), mark);
  }
}

TEST(SessionEvents, HangUpsAndTheEndOfTheCall) {
  SessionHarness h;
  ASSERT_EQ(h.Call(), 3);
  const std::size_t mark = h.log.size();
  h.line->CallerHangsUp();
  h.loop.RunUntilIdle();
  // A hang-up by the caller plays no GoodBye; the line is closed straight away.
  EXPECT_EQ(After(h.log, mark), (Transcript{"18.000 hangup"}));
  EXPECT_EQ(h.session->state, CallState::Idle);
  EXPECT_EQ(h.session->mode, CallMode::None);
  // Kept for the next call.
  EXPECT_EQ(h.session->ogmFile, h.OgmIni("Default Answering Message"));
}

TEST(SessionEvents, MissingPromptEndsAtOnce) {
  SessionHarness h;
  // Removed before the prompt is asked for. The play is still logged, but it ends with no time
  // passing and the hang-up follows at the same 18.000.
  std::filesystem::remove(h.data + "System Prompts/GoodBye.wav");
  ASSERT_EQ(h.Call(), 3);
  const std::size_t mark = h.log.size();
  h.session->GoodBye();
  EXPECT_EQ(After(h.log, mark),
            (Transcript{"18.000 play System Prompts/GoodBye.wav", "18.000 hangup"}));
}

// The ratio is 10^(dB/20): 6 dB gives 1.995 and -6 dB gives 0.501. One dB would give 1.122, far
// outside the tolerance of 0.02, so the row does prove that it is ignored.
TEST(SessionEvents, PlayChainAppliesTheSettingsStages) {
  struct Case {
    const char* name;
    SessionHarness::Keys settings;
    double ratio;  // output sample / file sample, at a steady tone
  } cases[] = {
      {"no stages", {}, 1.0},
      {"gain of 1 dB is ignored", {{"audiogain", "1dB"}}, 1.0},
      {"gain of 6 dB", {{"audiogain", "6dB"}}, 1.995},
      {"gain of -6 dB", {{"audiogain", "-6dB"}}, 0.501},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionHarness h;
    for (const auto& [k, v] : c.settings) h.Set("settings", k, v);
    // 0x10000 is 65536, the value the result is divided by below.
    WriteWav(h.data + "Tone.wav", 1000, 0x10000);
    h.session->PlayChain(OpenAudioReader(h.data + "Tone.wav"), "Tone.wav");
    ASSERT_TRUE(h.line->lastSource);
    std::vector<std::int32_t> buffer(4000);
    // The source is read directly instead of being played, and only the last of the 4000 samples
    // is judged, once the level has settled.
    h.line->lastSource->Read(buffer.data(), 4000);
    EXPECT_NEAR(buffer[3999] / 65536.0, c.ratio, 0.02);
  }
}

TEST(SessionEvents, PostedMessagesGoThroughTheLoop) {
  SessionHarness h;
  PostEngineNotify(&EngineNotify::NewMessageStored);
  PostEngineNotify(&EngineNotify::MessagesAwaitDispatch);
  // Posting only queues the message; the receiver is called when the loop runs, in the order of
  // posting.
  EXPECT_TRUE(h.notify.calls.empty());
  h.loop.RunUntilIdle();
  EXPECT_EQ(h.notify.calls, (std::vector<std::string>{"+11", "+7"}));
  // A receiver that went away before delivery gets nothing.
  PostEngineNotify(&EngineNotify::MessagesAwaitForwarding);
  // Cleared between posting and delivery: the receiver is looked up when the message is delivered,
  // so the count stays at two.
  SetEngineNotify(nullptr);
  h.loop.RunUntilIdle();
  EXPECT_EQ(h.notify.calls.size(), 2u);
}

TEST(SessionEvents, StateNamesForTranscripts) {
  EXPECT_STREQ(ToString(CallState::Idle), "Idle");
  EXPECT_STREQ(ToString(CallState::TransferQuery), "TransferQuery");
  EXPECT_STREQ(ToString(CallState::GoodBye), "GoodBye");
  // 26 is one past GoodBye, the last state, so it must get the fallback text. A state added at the
  // end needs this test changed.
  EXPECT_STREQ(ToString(static_cast<CallState>(26)), "State?");
  EXPECT_EQ(static_cast<int>(CallState::GoodBye), 25);
}

}  // namespace
}  // namespace tav::test

namespace tav::test {
namespace {

// Steps that all end at once (no audio, no wait) call back into the session from
// inside its own line operations; an endless program must end the call, not the
// stack.
TEST(SessionEvents, ProgramThatNeverWaitsIsHungUp) {
  // Each row has a wait of 0 and no audio, so a step ends inside the call that began it. The first
  // two rows never reach an end of their own and must be cut off with the clock still at 18.000.
  // The third has a finite count: its 20 repeats take no time, and the GoodBye prompt then lasts
  // one second.
  struct Case {
    const char* name;
    SessionHarness::Keys ivr;
    std::string last;
  } cases[] = {
      {"repeat for ever", {{"wait", "0"}, {"playcomplete", "repeat"}}, "18.000 hangup"},
      {"invalid for ever", {{"wait", "0"}, {"playcomplete", "invalid"}}, "18.000 hangup"},
      {"many repeats still end in playcomplete",
       {{"wait", "0"}, {"repeat", "20"}, {"playcomplete", "goodbye"}}, "19.000 hangup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionHarness h;
    // With this prompt gone "invalid" also ends at once; otherwise its second of audio would break
    // the chain.
    std::filesystem::remove(h.data + "System Prompts/InvalidOption.wav");
    // Done before the Ogm call, which passes 0 ms of audio, so that no longer greeting is left to
    // play.
    std::filesystem::remove(h.data + "OGMs/Default Answering Message.wav");
    h.Ogm("Default Answering Message", 0, c.ivr);
    ASSERT_EQ(h.Call(), 3);
    h.RunFor(5000);
    EXPECT_FALSE(h.line->inCall);
    EXPECT_EQ(h.log.back(), c.last);
    // Cutting the program off must not hang up a second time while the nested calls return.
    EXPECT_EQ(h.Matching("hangup").size(), 1u);
  }
}

}  // namespace
}  // namespace tav::test
