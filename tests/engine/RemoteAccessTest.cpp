// Remote mailbox access through a whole session: the access code, the limit on wrong
// codes, the message menu and the setup menu with the greeting.
#include <gtest/gtest.h>

#include "support/engine/RecordingSessionFixture.h"
#include "mailbox/MessageFiles.h"

namespace tav {
namespace {

using test::Ops;

// Each test is a call that presses 9 for the access prompt, types a code and moves through the
// menus by keys and by Finish, which ends whatever the line is playing, recording or waiting for.
// The checks read the session state, the ordered list ops_, the notifications and the files on
// disk. Tests clear ops_ just before the step they look at, so that earlier prompts don't count.
class RemoteAccessTest : public test::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    Ivr("press9", "mailboxaccess");
    line_->SetCallerNumber("0612345678");
    // Alpha comes first in directory order and has Sales' code, but no remote access.
    Box("Alpha", false, "1234");
    Box("Sales", true, "1234");
    Box("Shop", true, "777");
    for (int n = 1; n <= 3; ++n) Message("Sales", n, 1.0);
  }
  void Box(const std::string& name, bool remote, const std::string& code) {
    Write(Mailbox(name), keys::mbx::kRemoteAccess, remote);
    Write(Mailbox(name), keys::mbx::kAccessCode, code);
  }
  // Zero seconds writes the properties file alone, giving a message without audio.
  void Message(const std::string& box, int n, double seconds) {
    const std::string folder = TheFolders().mailboxes;
    if (seconds > 0) test::WriteToneWav(MessageWavPath(folder, box, n), seconds);
    Write(MessageIniPath(folder, box, n), keys::msg::kRead, false);
  }
  std::string Ini(int n) { return MessageIniPath(TheFolders().mailboxes, "Sales", n); }
  std::string Wav(int n) { return MessageWavPath(TheFolders().mailboxes, "Sales", n); }
  // The five zeros are fixed, so this holds for single-digit numbers only: 2 gives
  // "ICM000002.wav".
  std::string PlayMsg(int n) { return "play MailBoxes/Sales ICM00000" + std::to_string(n) + ".wav"; }
  // A failed ASSERT in a helper leaves only the helper, not the test that called it.
  void EnterAccess() {
    ASSERT_TRUE(line_->Answer());
    line_->Key('9');
    ASSERT_EQ(State(), CallState::AccessCode);
  }
  void Type(const std::string& keys) {
    for (char ch : keys) line_->Key(ch);
  }
  // Into the message menu after the first message.
  void OpenSales() {
    // Works for a mailbox whose first message has audio; without it the session is already in the
    // menu and the MessagePlaying check fails.
    EnterAccess();
    Type("1234#");
    ASSERT_EQ(State(), CallState::MessagePlaying);
    line_->Finish();
    ASSERT_EQ(State(), CallState::MessageMenu);
  }
  const std::string kInvalid = "play System Prompts/InvalidAccessCode.wav";
  // The number here must equal the caller number given in SetUp.
  const std::string kBadCodeLog = "log line0 0612345678 [Invalid Access Code]";
};

TEST_F(RemoteAccessTest, AccessCodeMatching) {
  struct Case {
    const char* typed;
    const char* opens;  // mailbox name, or nullptr for a wrong code
  };
  const Case cases[] = {
      {"1234#", "Sales"},     // Alpha has the code too, but no remote access
      {"777#", "Shop"},
      {"12345#", nullptr},    // one digit more
      {"123#", nullptr},      // one digit less
      {"99*1234#", "Sales"},  // '*' discards what was typed
      {"12*#", nullptr},
      {"#", nullptr},         // no mailbox has an empty code
      {"12345678901234567890#", "Long"},  // keys past the 19th are dropped
  };
  // The code has 19 digits. Of the 20 typed in the last case the final 0 is dropped, and what
  // remains matches.
  Box("Long", true, "1234567890123456789");
  // Set beforehand so that a right code can be seen to clear it; it is set again after each case.
  Write(SettingsFile(), keys::kStateNewMessages, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Forget the mailbox of the previous case, which could otherwise pass for a match in this one.
    session_->SetMailboxFile("");
    EnterAccess();
    ops_.clear();
    Type(c.typed);
    if (c.opens) {
      EXPECT_EQ(session_->mailboxFile, Mailbox(c.opens));
      EXPECT_NE(State(), CallState::AccessCode);
      EXPECT_FALSE(Read(SettingsFile(), keys::kStateNewMessages));
    } else {
      EXPECT_EQ(State(), CallState::AccessCode);
      // The whole list is compared: the log entry comes first, then the prompt, and nothing else
      // happens.
      EXPECT_EQ(ops_, (Ops{kBadCodeLog, kInvalid}));
      // The wrong digits must be gone, or they would become the front of the next code typed.
      EXPECT_TRUE(session_->digits.empty());
    }
    Write(SettingsFile(), keys::kStateNewMessages, true);
    line_->HangUp();
  }
}

// Here the empty entry does equal a stored code, in a mailbox open to remote access, and must
// still be refused.
TEST_F(RemoteAccessTest, AMailboxWithoutACodeNeverOpens) {
  Box("Open", true, "");
  EnterAccess();
  ops_.clear();
  line_->Key('#');
  EXPECT_TRUE(session_->mailboxFile.empty());
  EXPECT_EQ(State(), CallState::AccessCode);
  EXPECT_EQ(ops_, (Ops{kBadCodeLog, kInvalid}));
}

TEST_F(RemoteAccessTest, WrongCodesAreLimitedPerCall) {
  struct Case {
    const char* setting;  // [settings] maxaccessattempts, nullptr: missing
    int wrongBeforeGoodBye;  // 0: never
  };
  // The missing setting has to come first, because a value written by one case stays in the
  // settings file for the following ones.
  const Case cases[] = {{nullptr, 3}, {"1", 1}, {"5", 5}, {"0", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "default");
    if (c.setting) SetString(SettingsFile(), "settings", "maxaccessattempts", c.setting);
    // Only the limit of one call here; the lockout across calls has its own tests.
    SetString(SettingsFile(), "settings", "accesslockattempts", "0");
    EnterAccess();
    ops_.clear();
    int tries = 0;
    // The cap of 12 ends the loop for the setting 0, where the session never gives up.
    while (State() == CallState::AccessCode && tries < 12) {
      Type("0000#");
      ++tries;
    }
    if (c.wrongBeforeGoodBye == 0) {
      EXPECT_EQ(State(), CallState::AccessCode);
      EXPECT_EQ(Count(kInvalid), 12);
    } else {
      EXPECT_EQ(tries, c.wrongBeforeGoodBye);
      EXPECT_EQ(State(), CallState::GoodBye);
      // The last wrong code gets the goodbye in place of the invalid prompt: with a limit of 3 the
      // prompt plays twice.
      EXPECT_EQ(Count(kInvalid), c.wrongBeforeGoodBye - 1);
      EXPECT_TRUE(Has("play System Prompts/GoodBye.wav"));
    }
    // Each wrong code is in the call log with the line and the caller.
    EXPECT_EQ(Count(kBadCodeLog), tries);
    line_->HangUp();
  }
}

// The default limit is 3. If the two wrong codes of the first call were carried over, the first
// wrong one of the second call would already end it.
TEST_F(RemoteAccessTest, TheLimitCountsInOneCallOnlyAndARightCodeStillOpens) {
  EnterAccess();
  Type("1#2#");
  line_->HangUp();
  // A new call starts afresh: two more wrong codes and the right one.
  EnterAccess();
  Type("1#2#1234#");
  EXPECT_EQ(session_->mailboxFile, Mailbox("Sales"));
  EXPECT_EQ(State(), CallState::MessagePlaying);
}

TEST_F(RemoteAccessTest, SilenceAfterThePromptSaysGoodBye) {
  EnterAccess();
  // The first Finish ends the prompt and starts the wait for keys; the second lets that wait run
  // out.
  line_->Finish();
  EXPECT_EQ(ops_.back(), "listen 200000");
  line_->Finish();
  EXPECT_EQ(State(), CallState::GoodBye);
}

TEST_F(RemoteAccessTest, MessagesPlayInOrderAreMarkedReadAndEndWithGoodBye) {
  OpenSales();
  ASSERT_TRUE(RunTo(CallState::NoMoreMessages));
  ASSERT_TRUE(RunTo(CallState::GoodBye));
  Ops plays;
  // Starts at the first message and keeps only plays and waits, so the access part of the call and
  // other operations don't matter.
  for (const std::string& op : From(PlayMsg(1)))
    if (op.rfind("play ", 0) == 0 || op.rfind("listen", 0) == 0) plays.push_back(op);
  const std::string menu = "play System Prompts/MailBoxMessageMenu.wav";
  EXPECT_EQ(plays, (Ops{PlayMsg(1), menu, "listen 50000", PlayMsg(2), menu, "listen 50000", PlayMsg(3), menu,
                        "listen 50000", "play System Prompts/NoMoreMessagesMenu.wav", "listen 100000",
                        "play System Prompts/GoodBye.wav"}));
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(Read(Ini(n), keys::msg::kRead));
    EXPECT_TRUE(notify_.Has("+5 " + Ini(n)));
  }
}

TEST_F(RemoteAccessTest, DeletingTheSecondOfThreeMessagesPlaysTheThird) {
  OpenSales();
  line_->Finish();  // the menu prompt ends
  line_->Finish();  // its wait runs out: the second message
  ASSERT_EQ(State(), CallState::MessagePlaying);
  ASSERT_EQ(ops_.back(), PlayMsg(2));
  // Pressed while message 2 is still playing, not in the menu.
  line_->Key('5');
  EXPECT_FALSE(fs::Exists(Wav(2)));
  EXPECT_FALSE(fs::Exists(Ini(2)));
  EXPECT_TRUE(fs::Exists(Wav(1)) && fs::Exists(Wav(3)));
  // Removing message 2 moves message 3 into its place. Stepping forward once more after the
  // deletion would skip it and end in NoMoreMessages.
  EXPECT_EQ(ops_.back(), PlayMsg(3));
  EXPECT_TRUE(notify_.Has("+6 " + Ini(2)));
  // The third was the last.
  line_->Key('2');
  EXPECT_EQ(State(), CallState::NoMoreMessages);
}

TEST_F(RemoteAccessTest, MessageMenuKeys) {
  struct Case {
    char key;
    CallState state;
    std::string lastPlay;  // empty: nothing new plays
  };
  // All keys are pressed in the menu after message 1, so '1' repeats it and '2' or '#' goes on to
  // message 2. '3' has no function and leaves the menu silent.
  const Case cases[] = {
      {'1', CallState::MessagePlaying, "play MailBoxes/Sales ICM000001.wav"},
      {'2', CallState::MessagePlaying, "play MailBoxes/Sales ICM000002.wav"},
      {'#', CallState::MessagePlaying, "play MailBoxes/Sales ICM000002.wav"},
      {'8', CallState::MailboxSetup, "play System Prompts/MailBoxSetup.wav"},
      {'9', CallState::GoodBye, "play System Prompts/GoodBye.wav"},
      {'*', CallState::AccessCode, "play System Prompts/EnterAccessCode.wav"},
      {'3', CallState::MessageMenu, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // A new call for each key. Message 1 is marked read from the first case on, yet each call must
    // start with it again, or '2' would not lead to message 2.
    OpenSales();
    ops_.clear();
    line_->Key(c.key);
    EXPECT_EQ(State(), c.state);
    Ops plays;
    for (const std::string& op : ops_)
      if (op.rfind("play ", 0) == 0) plays.push_back(op);
    // Exactly one play, or none at all, may follow the key.
    EXPECT_EQ(plays, c.lastPlay.empty() ? Ops{} : Ops{c.lastPlay});
    line_->HangUp();
  }
}

TEST_F(RemoteAccessTest, MessageWithoutAudioIsSkippedButMarkedRead) {
  fs::DeleteFile(Wav(1));
  // OpenSales can't be used, as it expects the first message to be playing.
  EnterAccess();
  Type("1234#");
  // Nothing to play: the menu follows at once.
  EXPECT_EQ(State(), CallState::MessageMenu);
  EXPECT_TRUE(Read(Ini(1), keys::msg::kRead));
}

// SetUp stores messages in Sales only, so Shop is empty.
TEST_F(RemoteAccessTest, AMailboxWithoutMessagesGoesStraightToNoMoreMessages) {
  EnterAccess();
  Type("777#");
  EXPECT_EQ(State(), CallState::NoMoreMessages);
  EXPECT_EQ(ops_.back(), "play System Prompts/NoMoreMessagesMenu.wav");
  line_->Key('1');  // hear it again
  EXPECT_EQ(ops_.back(), "play System Prompts/NoMoreMessagesMenu.wav");
}

TEST_F(RemoteAccessTest, GreetingReRecordedByTelephoneIsKeptAndPlayedBack) {
  const std::string greeting = TheFolders().mailboxes + "Sales OGM.wav";
  // The old greeting is longer than the new one, so the 2 s measured below show that it was
  // replaced, with no old audio left at the end.
  test::WriteToneWav(greeting, 5.0);
  OpenSales();
  line_->Key('8');
  ASSERT_EQ(State(), CallState::MailboxSetup);
  line_->Key('2');
  ASSERT_EQ(State(), CallState::GreetingRecording);
  EXPECT_EQ(ops_.back(), "play System Prompts/RecordTone.wav");
  line_->Finish();  // the tone
  // Recording starts only once the tone has ended, which keeps the tone out of the greeting.
  EXPECT_TRUE(Has("record MailBoxes/Sales OGM.wav"));
  line_->Speak(2.0);
  // The key ends the recording and leads to the playback, after which the setup menu returns.
  line_->Key('1');
  EXPECT_EQ(State(), CallState::GreetingPlayback);
  EXPECT_EQ(ops_.back(), "play MailBoxes/Sales OGM.wav");
  EXPECT_NEAR(test::WavSeconds(greeting), 2.0, 0.01);
  line_->Finish();
  EXPECT_EQ(State(), CallState::MailboxSetup);
  // The new greeting is queued for level processing exactly once.
  EXPECT_EQ(Levelled(), std::vector<std::string>{greeting});
}

TEST_F(RemoteAccessTest, SetupMenuKeys) {
  struct Case {
    char key;
    CallState state;
    std::string play;
  };
  // Unlike in the message menu, a key without a function ('4') plays the setup prompt again.
  const Case cases[] = {
      {'1', CallState::GreetingPlayback, "play System Prompts/LeaveMessage.wav"},  // no greeting yet
      {'9', CallState::GoodBye, "play System Prompts/GoodBye.wav"},
      {'*', CallState::AccessCode, "play System Prompts/EnterAccessCode.wav"},
      {'4', CallState::MailboxSetup, "play System Prompts/MailBoxSetup.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    OpenSales();
    line_->Key('8');
    // Needed for '4' above all: the setup prompt was already the last play before the key, so
    // without clearing, the check would pass even if nothing happened.
    ops_.clear();
    line_->Key(c.key);
    EXPECT_EQ(State(), c.state);
    EXPECT_EQ(ops_.back(), c.play);
    line_->HangUp();
  }
}

// No key is pressed during the recording, so neither playback nor the setup menu follows, but the
// 3 s recorded are kept as the greeting.
TEST_F(RemoteAccessTest, GreetingRecordingThatEndsByItselfSaysGoodBye) {
  OpenSales();
  line_->Key('8');
  line_->Key('2');
  // Ends the tone and so starts the recording; the Finish after Speak ends the recording itself.
  line_->Finish();
  line_->Speak(3.0);
  line_->Finish();
  EXPECT_EQ(State(), CallState::GoodBye);
  EXPECT_NEAR(test::WavSeconds(TheFolders().mailboxes + "Sales OGM.wav"), 3.0, 0.01);
}

}  // namespace
}  // namespace tav
