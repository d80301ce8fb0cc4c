// Leaving messages and the "record" action through a whole session: file names and
// numbering, the short-message rule, keys and hang-ups during a recording, the
// notification flags, appending, and what goes to level processing.
#include <gtest/gtest.h>

#include "support/engine/RecordingSessionFixture.h"
#include "engine/ForwardScheduler.h"
#include "mailbox/MessageFiles.h"

namespace tav {
namespace {

using test::Ops;

// Drives a scripted telephone line through calls that record, then checks what each call leaves
// behind: sound and property files, settings, notifications and the operations logged in ops_. A
// test answers, presses a key, runs until the recording state is reached, speaks for some seconds
// and ends the recording by a key, a hang-up or the line itself. The first fixture covers numbered
// messages in the Sales mailbox, the second the "record" action, which writes to a file named in
// the menu settings. Table tests repeat calls on one fixture, so files and settings carry over
// between rows unless a row resets them.
class RecordingTest : public test::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    Ivr("press1", "mailbox");
    Ivr("press1mbx", "Sales");
    mbx_ = Mailbox("Sales");
    // The next message takes this number, so the first recording of a test becomes 41, the second
    // 42 and so on.
    Write(mbx_, keys::mbx::kMsgNo, 41);
    line_->SetCallerNumber("0612345678");
    line_->SetCallerName("Ann Smith");
  }
  // Answers, presses 1 and finishes the greeting and tone: the message records.
  void StartMessage() {
    // A failed ASSERT here returns from this helper only; the calling test carries on with its
    // next line.
    ASSERT_TRUE(line_->Answer());
    line_->Key('1');
    ASSERT_TRUE(RunTo(CallState::RecordingMessage));
    ASSERT_EQ(line_->op, test::ScriptLine::Op::Record);
  }
  std::string Wav(int n) { return MessageWavPath(TheFolders().mailboxes, "Sales", n); }
  std::string Ini(int n) { return MessageIniPath(TheFolders().mailboxes, "Sales", n); }
  std::string mbx_;
};

TEST_F(RecordingTest, MessageGoesToTheNextNumberAfterGreetingAndTone) {
  StartMessage();
  // There is no greeting file for Sales here, so the general prompt plays. The silence, threshold
  // and maximum are the values used when no setting gives others.
  EXPECT_EQ(From("play System Prompts/LeaveMessage.wav"),
            (Ops{"play System Prompts/LeaveMessage.wav", "play System Prompts/RecordTone.wav",
                 "record MailBoxes/Sales ICM000041.wav", "recordfile silence=50000 threshold=-20 max=300000"}));
  // The counter moves on when recording starts, not when the message is stored, so a message that
  // is later discarded still uses up its number.
  EXPECT_EQ(Read(mbx_, keys::mbx::kMsgNo), 42);
  EXPECT_EQ(session_->mailboxFile, mbx_);
  // The properties are there while it records, and the main window is told.
  EXPECT_EQ(Read(Ini(41), keys::msg::kCid), "0612345678");
  EXPECT_EQ(notify_.seen, (std::vector<std::string>{"+4 0 " + Ini(41)}));
}

// What plays before the message depends on two things: whether the mailbox has its own greeting
// file, and the mbxmessage key, where "false" leaves just the tone even though a greeting file
// exists.
TEST_F(RecordingTest, GreetingChoice) {
  struct Case {
    const char* name;
    bool greetingFile;
    const char* mbxmessage;  // nullptr: key missing
    Ops expected;
  };
  const Case cases[] = {
      {"own greeting", true, nullptr, {"play MailBoxes/Sales OGM.wav", "play System Prompts/RecordTone.wav"}},
      {"no greeting file", false, nullptr, {"play System Prompts/LeaveMessage.wav", "play System Prompts/RecordTone.wav"}},
      {"greeting switched off", true, "false", {"play System Prompts/RecordTone.wav"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string greeting = TheFolders().mailboxes + "Sales OGM.wav";
    // Rows share one fixture, so the file and the key are put back to missing unless the row asks
    // for them.
    fs::DeleteFile(greeting);
    if (c.greetingFile) test::WriteToneWav(greeting, 1.0);
    if (c.mbxmessage) Ivr("press1mbxmessage", c.mbxmessage);
    else DeleteKey(ogm_, "ivr", "press1mbxmessage");
    ASSERT_TRUE(line_->Answer());
    ops_.clear();
    line_->Key('1');
    ASSERT_TRUE(RunTo(CallState::RecordingMessage));
    Ops plays;
    for (const std::string& op : ops_)
      if (op.rfind("play ", 0) == 0) plays.push_back(op);
    EXPECT_EQ(plays, c.expected);
    line_->HangUp();
  }
}

// The limit lies just above 2.5 seconds: exactly 2.5 is still discarded and 2.6 is kept. Both
// files of a short message go, the new-messages flag stays off, and "+6" is sent but no "+11".
TEST_F(RecordingTest, ShortRecordingsAreDiscardedLongerOnesKept) {
  struct Case {
    double seconds;
    bool kept;
  };
  const Case cases[] = {{2.0, false}, {2.5, false}, {2.6, true}, {3.0, true}};
  int n = 41;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    Write(SettingsFile(), keys::kStateNewMessages, false);
    notify_.seen.clear();
    StartMessage();
    line_->Speak(c.seconds);
    line_->CallerHangsUp();
    loop_.RunUntilIdle();
    EXPECT_EQ(State(), CallState::Idle);
    EXPECT_EQ(fs::Exists(Wav(n)), c.kept);
    EXPECT_EQ(fs::Exists(Ini(n)), c.kept);
    EXPECT_EQ(Read(SettingsFile(), keys::kStateNewMessages), c.kept);
    if (c.kept) {
      EXPECT_TRUE(Has("message MailBoxes/Sales ICM0000" + std::to_string(n) + ".ini"));
      EXPECT_NEAR(test::WavSeconds(Wav(n)), c.seconds, 0.01);
      EXPECT_TRUE(notify_.Has("+11"));
    } else {
      EXPECT_TRUE(Has("discarded MailBoxes/Sales ICM0000" + std::to_string(n) + ".ini"));
      EXPECT_TRUE(notify_.Has("+6 " + Ini(n)));
      EXPECT_FALSE(notify_.Has("+11"));
    }
    // Discarded messages count too: the first two rows use up 41 and 42, so the kept ones are 43
    // and 44.
    ++n;
  }
  // Only the kept ones are level-processed.
  EXPECT_EQ(Levelled(), (std::vector<std::string>{Wav(43), Wav(44)}));
}

TEST_F(RecordingTest, StoredMessageProperties) {
  StartMessage();
  line_->Speak(3.0);
  line_->CallerHangsUp();
  const std::string ini = Ini(41);
  EXPECT_EQ(Read(ini, keys::msg::kMailboxName), "Sales");
  // Read as text with an empty default, so a missing key fails the check instead of passing for
  // false.
  EXPECT_EQ(GetString(ini, "message", "read", ""), "false");
  EXPECT_EQ(Read(ini, keys::msg::kCid), "0612345678");
  EXPECT_EQ(Read(ini, keys::msg::kCallerName), "Ann Smith");
  // The call variables come first, as the answer set them.
  EXPECT_EQ(GetString(ini, "message", "linenumber", ""), "0");
  EXPECT_EQ(GetString(ini, "message", "linename", ""), "line0");
  EXPECT_FALSE(GetString(ini, "message", "time", "").empty());
  // Nothing to send: no notification flags.
  EXPECT_FALSE(profile::Find(ini, "message", "sentemail"));
  // Checks that the key is absent, which differs from a stored "false": that value marks a message
  // still to be sent.
  EXPECT_FALSE(profile::Find(ini, "message", "sentftp"));
}

// A key ends and stores the recording and also runs its menu action: 2 says goodbye, while 7,
// which has no action, hangs up.
TEST_F(RecordingTest, KeyDuringMessageEndsItAndRunsThatKeysAction) {
  struct Case {
    char key;
    Ops after;  // operations after the key, without states
  };
  Ivr("press2", "goodbye");
  const Case cases[] = {
      {'2', {"play System Prompts/GoodBye.wav"}},
      {'7', {"hangup", "end"}},  // no action for 7
  };
  int n = 41;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    StartMessage();
    line_->Speak(3.0);
    // Cleared after speaking, so ops_ holds only what the key sets off.
    ops_.clear();
    line_->Key(c.key);
    Ops got;
    for (const std::string& op : ops_)
      if (op.rfind("state ", 0) != 0 && op.rfind("message ", 0) != 0) got.push_back(op);
    EXPECT_EQ(got, c.after);
    EXPECT_TRUE(fs::Exists(Wav(n)));
    EXPECT_TRUE(Has("message MailBoxes/Sales ICM0000" + std::to_string(n) + ".ini"));
    line_->HangUp();
    ++n;
  }
}

TEST_F(RecordingTest, MessageEndingByItselfIsFollowedByGoodBye) {
  StartMessage();
  line_->Speak(4.0);
  line_->Finish();  // silence or the maximum time
  EXPECT_EQ(State(), CallState::GoodBye);
  EXPECT_TRUE(fs::Exists(Ini(41)));
  EXPECT_TRUE(Has("message MailBoxes/Sales ICM000041.ini"));
  line_->Finish();
  EXPECT_FALSE(line_->inCall);
}

TEST_F(RecordingTest, NotificationFlagsOfAStoredMessage) {
  struct Case {
    const char* name;
    bool email, emailAudio, emailDelete, ftp, forward;
    // The expected results. sentEmailFalse and sentFtpFalse are true when the key is stored as
    // "false"; a missing key counts as not set.
    bool newMessages, unsent, sentEmailFalse, sentFtpFalse, unforwarded;
    std::vector<std::string> posted;
  };
  // "+11" goes with the new-messages flag, "+7" with unsent messages and "+8" with unforwarded
  // ones. In the third row e-mail, audio and deletion are all on, so the message is not flagged as
  // new and just "+7" is sent. The fourth row deletes without sending the audio, and there the
  // message still counts as new.
  const Case cases[] = {
      {"nothing to send", false, true, false, false, false, true, false, false, false, false, {"+11"}},
      {"e-mail", true, true, false, false, false, true, true, true, false, false, {"+11", "+7"}},
      {"e-mail with audio, then deleted", true, true, true, false, false, false, true, true, false, false, {"+7"}},
      {"e-mail without audio, deleted", true, false, true, false, false, true, true, true, false, false, {"+11", "+7"}},
      {"ftp", false, true, false, true, false, true, true, false, true, false, {"+11", "+7"}},
      {"forward", false, true, false, false, true, true, false, false, false, true, {"+11", "+8"}},
      {"all", true, true, false, true, true, true, true, true, true, true, {"+11", "+7", "+8"}},
  };
  int n = 41;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(mbx_, keys::mbx::kSendEmail, c.email);
    Write(mbx_, keys::mbx::kSendEmailAudio, c.emailAudio);
    Write(mbx_, keys::mbx::kSendEmailDelete, c.emailDelete);
    Write(mbx_, keys::mbx::kSendFtp, c.ftp);
    Write(mbx_, keys::mbx::kForwardTel, c.forward);
    Write(mbx_, keys::mbx::kUnsentMessages, false);
    Write(mbx_, keys::mbx::kUnforwardedMessages, false);
    // Starts at values other than 0, so that the reset in a forwarding row, and its absence in the
    // others, can be seen.
    Write(mbx_, keys::mbx::kForwardAttempts, 2);
    WriteForwardAttemptTime(mbx_, 1234567);
    Write(SettingsFile(), keys::kStateNewMessages, false);
    Write(SettingsFile(), keys::kStateUnforwardedMessages, false);
    StartMessage();
    line_->Speak(3.0);
    // Drops the notification sent when recording began; the list then holds just those for the
    // stored message, compared in order.
    notify_.seen.clear();
    line_->CallerHangsUp();
    loop_.RunUntilIdle();
    const std::string ini = Ini(n++);
    EXPECT_EQ(Read(SettingsFile(), keys::kStateNewMessages), c.newMessages);
    EXPECT_EQ(Read(mbx_, keys::mbx::kUnsentMessages), c.unsent);
    EXPECT_EQ(GetString(ini, "message", "sentemail", "-") == "false", c.sentEmailFalse);
    EXPECT_EQ(GetString(ini, "message", "sentftp", "-") == "false", c.sentFtpFalse);
    EXPECT_EQ(Read(mbx_, keys::mbx::kUnforwardedMessages), c.unforwarded);
    EXPECT_EQ(Read(SettingsFile(), keys::kStateUnforwardedMessages), c.unforwarded);
    // A new message in a forwarding mailbox makes the next forward call due at once.
    EXPECT_EQ(Read(mbx_, keys::mbx::kForwardAttempts), c.forward ? 0 : 2);
    EXPECT_EQ(ReadForwardAttemptTime(mbx_), c.forward ? 0 : 1234567);
    EXPECT_EQ(notify_.seen, c.posted);
  }
}

// Key 3 runs the "record" action into the file named by recfile. The caller's number 12/34 becomes
// 1234 in that name, which is why Rec() expects "rec 1234.wav".
class RecordActionTest : public test::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    Ivr("press3", "record");
    Ivr("press3recfile", dir_.path() + "rec %cid%.wav");
    Ivr("press3recstop", "goodbye");
    line_->SetCallerNumber("12/34");
  }
  // Answers, presses 3, speaks and lets the recording end by itself.
  void RecordFor(double seconds) {
    ASSERT_TRUE(line_->Answer());
    line_->Key('3');
    ASSERT_TRUE(RunTo(CallState::RecordingFile));
    line_->Speak(seconds);
    // The line ends the recording here, not a key or a hang-up, so the recstop action runs next.
    line_->Finish();
  }
  std::string Rec() { return dir_.path() + "rec 1234.wav"; }
};

TEST_F(RecordActionTest, RecordsIntoTheSubstitutedFileWithItsTimesThenRunsRecstop) {
  SetString(ogm_, "ivr", "press3maxtime", FormatTimePosition(100000));
  SetString(ogm_, "ivr", "press3silencedetect", FormatTimePosition(30000));
  RecordFor(2.0);
  // The caller's number loses the '/' that would make it a folder.
  EXPECT_TRUE(Has("record rec 1234.wav"));
  EXPECT_TRUE(Has("recordfile silence=30000 threshold=-20 max=100000"));
  EXPECT_EQ(State(), CallState::GoodBye);
  EXPECT_NEAR(test::WavSeconds(Rec()), 2.0, 0.01);
  // This test sets no recalc key, so level processing is on by default.
  EXPECT_EQ(Levelled(), std::vector<std::string>{Rec()});
}

TEST_F(RecordActionTest, DefaultsComeFromTheSettings) {
  Write(SettingsFile(), keys::kMaxRecTime, 600000);
  Write(SettingsFile(), keys::kRecThres, -30);
  RecordFor(1.0);
  // The menu gives no times here, so maximum and threshold come from the settings; silence is not
  // set there and keeps its 50000.
  EXPECT_TRUE(Has("recordfile silence=50000 threshold=-30 max=600000"));
}

TEST_F(RecordActionTest, ReccatAppendsAndIsNotLevelProcessed) {
  struct Case {
    const char* reccat;
    const char* recalc;
    double expectSeconds;
    bool levelled;
  };
  // Each row starts with a one-second file and records two seconds: appending gives 1.0 + 2.0 =
  // 3.0, replacing gives 2.0. An appended file is not levelled even with recalc on.
  const Case cases[] = {
      {"true", "true", 3.0, false},
      {"false", "true", 2.0, true},
      {"false", "false", 2.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("reccat ") + c.reccat + " recalc " + c.recalc);
    levelled_.clear();
    test::WriteToneWav(Rec(), 1.0);
    Ivr("press3reccat", c.reccat);
    Ivr("press3recalc", c.recalc);
    RecordFor(2.0);
    EXPECT_NEAR(test::WavSeconds(Rec()), c.expectSeconds, 0.01);
    EXPECT_EQ(!Levelled().empty(), c.levelled);
    line_->HangUp();
  }
}

TEST_F(RecordActionTest, WithoutAFileTheCallIsHungUp) {
  Ivr("press3recfile", "");
  ASSERT_TRUE(line_->Answer());
  line_->Key('3');
  line_->Finish();  // the tone
  EXPECT_FALSE(line_->inCall);
  EXPECT_TRUE(Has("hangup"));
}

// A key during the record tone runs its action before anything was recorded: the
// file named by the "record" action is left as it is (an owner's file must not be
// level-processed again, nor taken for a message and deleted as too short).
TEST_F(RecordActionTest, KeyDuringTheToneLeavesTheFileAlone) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> ivr;  // press2's action
    bool message;              // a message is left after the key
  };
  const Case cases[] = {
      {"goodbye", {{"press2", "goodbye"}}, false},
      {"a message instead", {{"press2", "mailbox"}, {"press2mbx", "Sales"}, {"press2mbxmessage", "false"}}, true},
      {"no action: the recording still starts", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    levelled_.clear();
    ops_.clear();
    test::WriteToneWav(Rec(), 1.0);
    // The last row needs press2 to be missing; an action left by the row before would answer the
    // key.
    DeleteKey(ogm_, "ivr", "press2");
    for (const auto& [k, v] : c.ivr) Ivr(k, v);
    ASSERT_TRUE(line_->Answer());
    line_->Key('3');
    ASSERT_EQ(State(), CallState::RecordPrompt);
    line_->Key('2');
    if (c.ivr.empty()) {
      // A key without an action is ignored during the tone, whereas during a message recording it
      // hangs up.
      EXPECT_EQ(State(), CallState::RecordPrompt);
      line_->Finish();  // the tone
      EXPECT_EQ(State(), CallState::RecordingFile);
      EXPECT_TRUE(Has("record rec 1234.wav"));
      line_->HangUp();
      continue;
    }
    if (c.message) {
      ASSERT_TRUE(RunTo(CallState::RecordingMessage));
      line_->Speak(3.0);
    }
    line_->CallerHangsUp();
    loop_.RunUntilIdle();
    EXPECT_NEAR(test::WavSeconds(Rec()), 1.0, 0.01);
    const std::vector<std::string> levelled = Levelled();
    // The list may hold the new message, so the check is for this one file and not for an empty
    // list.
    EXPECT_EQ(std::count(levelled.begin(), levelled.end(), Rec()), 0);
    EXPECT_EQ(std::count_if(ops_.begin(), ops_.end(), [](const std::string& op) {
                return op.rfind("message MailBoxes/Sales ICM", 0) == 0;
              }),
              c.message ? 1 : 0);
    // This entry would appear if the file had been treated as a message and found too short.
    EXPECT_FALSE(Has("discarded MailBoxes/rec 1234.ini"));
  }
}

TEST_F(RecordActionTest, RecstopMissingEndsWithGoodBye) {
  Ivr("press3recstop", "");
  RecordFor(1.0);
  EXPECT_EQ(State(), CallState::GoodBye);
}

}  // namespace
}  // namespace tav
