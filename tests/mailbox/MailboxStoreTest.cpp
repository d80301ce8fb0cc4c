/*
 * Checks the mailbox functions against real files in the folder that MailboxData supplies:
 * numbering, listing, flags, creating, renaming and deleting mailboxes, and converting recorded
 * audio. A test seeds mailbox, message and audio files, calls the function, then reads the folder
 * and settings back to see what changed. Questions and message boxes go to a scripted UI that the
 * fixture installs, so answers must be queued before the call that asks. Name and properties
 * dialogs are passed in as callbacks built by a helper. The compression tests at the end look into
 * the WAV bytes themselves, because the stored flag alone does not prove what was written.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <optional>

#include "audio/wav/MessageFormat.h"
#include "mailbox/CompressMessage.h"
#include "mailbox/MailboxKeys.h"
#include "mailbox/MailboxStore.h"
#include "mailbox/MessageFiles.h"
#include "support/mailbox/MailboxTestData.h"
#include "platform/acm/WaveFormat.h"
#include "platform/fs/Fs.h"
#include "platform/ui/Ui.h"

namespace tav {
namespace {

using test::MailboxData;

// GoogleTest builds a new fixture for each test, so files and recorded dialogs do not carry over.
// The UI is registered as a plain pointer to a member, so TearDown must unregister it before the
// member is destroyed.
class MailboxStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ui::SetCurrent(&ui_); }
  void TearDown() override { ui::SetCurrent(nullptr); }

  // The name is appended directly, so folder() has to end with a separator.
  bool Exists(const std::string& name) { return fs::Exists(data_.folder() + name); }

  MailboxData data_;
  ui::ScriptedUi ui_;
};

// Numbers are zero-padded to six digits, so 7 becomes 000007. Parsing is as strict: a name with
// five digits, or a greeting without a number, yields nullopt rather than a guess.
TEST_F(MailboxStoreTest, MessageFilesHaveSixDigitNames) {
  EXPECT_EQ(MessageIniPath("Front Desk", 7), data_.folder() + "Front Desk ICM000007.ini");
  EXPECT_EQ(MessageWavPath("Front Desk", 999999), data_.folder() + "Front Desk ICM999999.wav");
  EXPECT_EQ(MessageAudioPath(data_.folder() + "Sales ICM000012.ini"),
            data_.folder() + "Sales ICM000012.wav");
  EXPECT_EQ(MessageNumberOf("/x/Sales ICM000012.ini"), 12u);
  EXPECT_EQ(MessageNumberOf("/x/Sales ICM00012.ini"), std::nullopt);
  EXPECT_EQ(MessageNumberOf("/x/Sales OGM.wav"), std::nullopt);
}

TEST_F(MailboxStoreTest, NextMessageNumber) {
  struct Case {
    const char* what;
    // Because -1 means that the key is not written at all, a negative stored value has to be tried
    // with another number, here -5.
    int msgno;                            // -1: no key
    std::vector<std::uint32_t> existing;  // message pairs present
    std::uint32_t expected;
    int msgnoAfter;
  };
  // Each row gives the stored counter, the numbers in use, the number handed out and the counter
  // left behind. An oversized counter is reduced modulo 1000000: 1234567 gives 234567 and stores
  // 234568. With 0 stored and messages 0 and 1 present, the search moves on to 2 and stores 3.
  const Case cases[] = {
      {"new mailbox", -1, {}, 0, 1},
      {"continues after deletions", 5, {}, 5, 6},
      {"gaps below are left alone", 4, {0, 2}, 4, 5},
      {"wraps after 999999", 999999, {}, 999999, 0},
      {"wrapped number still in use is passed over", 0, {0, 1}, 2, 3},
      {"out of range msgno", 1234567, {}, 234567, 234568},
      {"negative msgno", -5, {}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The row index makes the name, Box 0, Box 1 and so on, so no case sees the counter or
    // messages of another.
    const std::string name = std::string("Box ") + std::to_string(&c - cases);
    const std::string mbx = MailboxFilePath(name);
    if (c.msgno != -1) Write(mbx, keys::mbx::kMsgNo, c.msgno);
    for (std::uint32_t n : c.existing) data_.AddMessage(name, n, "", "");
    EXPECT_EQ(NextMessageNumber(name), c.expected);
    EXPECT_EQ(Read(mbx, keys::mbx::kMsgNo), c.msgnoAfter);
  }
}

// The counter must be saved by the call itself, or two recordings in a row would share a number.
// After 0 and 1 the counter stands at 2, which the lone WAV occupies, so the third call gives 3.
TEST_F(MailboxStoreTest, SecondNumberFollowsTheFirst) {
  data_.AddMailbox("Sales");
  EXPECT_EQ(NextMessageNumber("Sales"), 0u);
  EXPECT_EQ(NextMessageNumber("Sales"), 1u);
  // A message left only as audio still holds its number.
  test::WriteBytes(MessageWavPath("Sales", 2), "x");
  EXPECT_EQ(NextMessageNumber("Sales"), 3u);
}

// The match must cover the whole mailbox name: Sales Team and SalesX share the prefix but are
// other mailboxes. Results keep the spelling found on disk. The vector comparison also fixes the
// order, message 1 before 2, although a plain byte sort would put SALES first.
TEST_F(MailboxStoreTest, ListMessagesMatchesNamesWithoutCase) {
  data_.AddMessage("Sales", 1, "", "");
  test::WriteBytes(data_.folder() + "SALES icm000002.INI", "[message]\r\n");
  data_.AddMessage("Sales Team", 3, "", "");
  data_.AddMessage("SalesX", 4, "", "");
  data_.AddMessage("A?", 5, "", "");
  data_.AddMessage("AB", 6, "", "");
  EXPECT_EQ(ListMessages("sales"), (std::vector<std::string>{data_.folder() + "Sales ICM000001.ini",
                                                             data_.folder() + "SALES icm000002.INI"}));
  // '?' is a character of the name here, not a wildcard.
  EXPECT_EQ(ListMessages("A?"), std::vector<std::string>{data_.folder() + "A? ICM000005.ini"});
}

TEST_F(MailboxStoreTest, DeleteMessageRemovesBothFilesInAnyCase) {
  data_.AddMessage("Sales", 7, "", "");
  EXPECT_TRUE(DeleteMessage("SALES", 7));
  EXPECT_FALSE(Exists("Sales ICM000007.ini"));
  EXPECT_FALSE(Exists("Sales ICM000007.wav"));
}

// The last two arguments are the stored email and FTP flags. Three states matter: an empty flag
// means nothing is to be sent, false means still due, and true means already done, all without
// regard to case.
TEST_F(MailboxStoreTest, FlagsAndMarkRead) {
  const std::string none = data_.AddMessage("Sales", 1, "", "");
  const std::string due = data_.AddMessage("Sales", 2, "false", "FALSE");
  const std::string sent = data_.AddMessage("Sales", 3, "TRUE", "true");
  EXPECT_FALSE(IsEmailDue(none));
  EXPECT_FALSE(IsFtpDue(none));
  EXPECT_TRUE(IsEmailDue(due));
  EXPECT_TRUE(IsFtpDue(due));
  EXPECT_FALSE(IsEmailDue(sent));
  EXPECT_FALSE(IsFtpDue(sent));

  EXPECT_TRUE(MarkRead(none));
  EXPECT_EQ(GetString(none, "message", "read", ""), "true");
  // A message that is gone is not brought back as a properties file alone.
  const std::string gone = MessageIniPath("Sales", 9);
  EXPECT_FALSE(MarkRead(gone));
  EXPECT_FALSE(fs::Exists(gone));
}

// Builds dialogs that answer without a user. A typed value of nullopt acts as Cancel in the name
// dialog, and ok decides the properties dialog. The lambda copies the two output pointers, so the
// strings behind them must outlive the returned object.
MailboxDialogs Dialogs(std::optional<std::string> typed, bool ok, std::string* proposed = nullptr,
                       std::string* title = nullptr) {
  MailboxDialogs d;
  d.editName = [=](std::string_view t, std::string_view text) {
    if (proposed) *proposed = std::string(text);
    if (title) *title = std::string(t);
    return typed;
  };
  d.editProperties = [ok](const std::string& mbx) {
    // Stores a setting on OK, as a confirmed dialog would; on Cancel the mailbox file is not
    // touched.
    if (ok) Write(mbx, keys::mbx::kSendEmail, false);
    return ok;
  };
  return d;
}

// With Mailbox 1 taken, the proposed name is Mailbox 2. Characters unfit for a file name are
// dropped along with the final dot, so Front/Desk*:1. becomes FrontDesk1, which is also stored as
// the current mailbox. The clash check ignores case.
TEST_F(MailboxStoreTest, CreateMailbox) {
  std::string proposed, title;
  data_.AddMailbox("Mailbox 1");
  // Cancel in the properties dialog leaves no mailbox.
  EXPECT_EQ(CreateMailbox(Dialogs(std::string("Front"), false, &proposed, &title)), std::nullopt);
  EXPECT_EQ(title, "Enter New Mailbox Name");
  EXPECT_EQ(proposed, "Mailbox 2");
  EXPECT_FALSE(Exists("Front.mbx"));

  EXPECT_EQ(CreateMailbox(Dialogs(std::string("Front/Desk*:1."), true)), "FrontDesk1");
  EXPECT_TRUE(Exists("FrontDesk1.mbx"));
  EXPECT_EQ(Read(SettingsFile(), keys::kMbx), "FrontDesk1");

  // An existing name is not taken over.
  EXPECT_EQ(CreateMailbox(Dialogs(std::string("frontdesk1"), true)), std::nullopt);
  ASSERT_EQ(ui_.Shown().size(), 1u);
  EXPECT_EQ(ui_.Shown()[0].title, "Invalid Name");
}

// The counter moves with the mailbox file, so numbering goes on at 3 under the new name. Both
// halves of each message must move, hence the separate look at the WAV files.
TEST_F(MailboxStoreTest, RenameMovesEveryMessageButNotTheGreeting) {
  data_.AddMailbox("Default");
  Write(MailboxFilePath("Default"), keys::mbx::kMsgNo, 3);
  for (std::uint32_t n = 0; n < 3; ++n) data_.AddMessage("Default", n, "", "");
  test::WriteBytes(data_.folder() + "Default OGM.wav", test::PcmWav(8000, 100));

  EXPECT_EQ(RenameMailbox("Default", Dialogs(std::string("Front Desk"), true)), "Front Desk");
  ASSERT_GE(ui_.Shown().size(), 1u);
  EXPECT_EQ(ui_.Shown()[0].title, "Warning");
  EXPECT_FALSE(Exists("Default.mbx"));
  EXPECT_EQ(Read(MailboxFilePath("Front Desk"), keys::mbx::kMsgNo), 3);
  EXPECT_EQ(ListMessages("Front Desk").size(), 3u);
  EXPECT_TRUE(ListMessages("Default").empty());
  for (std::uint32_t n = 0; n < 3; ++n) EXPECT_TRUE(fs::IsFile(MessageWavPath("Front Desk", n)));
  EXPECT_TRUE(Exists("Default OGM.wav"));
  EXPECT_EQ(Read(SettingsFile(), keys::kMbx), "Front Desk");
}

TEST_F(MailboxStoreTest, RenameThatChangesNothing) {
  data_.AddMailbox("Default");
  data_.AddMessage("Default", 0, "", "");
  data_.AddMailbox("Sales");
  // Same name in another case, Cancel, and a name another mailbox has.
  EXPECT_EQ(RenameMailbox("Default", Dialogs(std::string("default"), true)), std::nullopt);
  EXPECT_EQ(RenameMailbox("Default", Dialogs(std::nullopt, true)), std::nullopt);
  EXPECT_EQ(RenameMailbox("Default", Dialogs(std::string("SALES"), true)), std::nullopt);
  EXPECT_TRUE(Exists("Default.mbx"));
  EXPECT_TRUE(Exists("Default ICM000000.ini"));
  EXPECT_TRUE(Exists("Sales.mbx"));
  EXPECT_FALSE(MoveMailbox(data_.folder(), "Missing", "Other"));
}

// The same mailbox is tried twice, first answered No and then Yes, so the first half also proves
// that a refusal leaves the mailbox file in place.
TEST_F(MailboxStoreTest, DeleteMailboxAsksAndKeepsTheGreeting) {
  data_.AddMailbox("Sales");
  data_.AddMessage("Sales", 0, "", "");
  data_.AddMessage("Sales", 1, "", "");
  test::WriteBytes(data_.folder() + "Sales OGM.wav", "x");

  ui_.PushAnswer(ui::Answer::No);
  EXPECT_FALSE(DeleteMailbox("Sales"));
  EXPECT_TRUE(Exists("Sales.mbx"));
  ASSERT_EQ(ui_.Shown().size(), 1u);
  EXPECT_EQ(ui_.Shown()[0].title, "Confirm Delete Mailbox");
  EXPECT_EQ(ui_.Shown()[0].buttons, ui::Buttons::YesNo);

  ui_.PushAnswer(ui::Answer::Yes);
  EXPECT_TRUE(DeleteMailbox("Sales"));
  EXPECT_FALSE(Exists("Sales.mbx"));
  EXPECT_TRUE(ListMessages("Sales").empty());
  EXPECT_FALSE(Exists("Sales ICM000000.wav"));
  EXPECT_TRUE(Exists("Sales OGM.wav"));

  // Messages stay when the mailbox file could not be deleted.
  data_.AddMessage("Ghost", 0, "", "");
  // Ghost was given a message but no mailbox file, which makes the first deletion step fail; the
  // messages must then survive.
  EXPECT_FALSE(RemoveMailbox(data_.folder(), "Ghost"));
  EXPECT_TRUE(Exists("Ghost ICM000000.ini"));
}

// Reads the format from a WAV whose fmt chunk comes first: 12 bytes of RIFF header and 8 of chunk
// header put it at offset 20, and its 16 bytes end at 36. A shorter file gives a default format
// instead of a read past the end.
acm::WaveFormat FormatOf(const std::string& wav) {
  const std::string bytes = test::ReadBytes(wav);
  if (bytes.size() < 36) return {};
  return acm::WaveFormat::FromBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 20, 16);
}

TEST_F(MailboxStoreTest, CompressWithoutFormatFileGivesEightBitPcm) {
  const std::string ini = data_.AddMessage("Sales", 0, "false", "");
  ASSERT_TRUE(CompressMessage(ini, {}));
  const acm::WaveFormat f = FormatOf(MessageAudioPath(ini));
  EXPECT_EQ(f.formatTag, acm::kTagPcm);
  EXPECT_EQ(f.samplesPerSec, 8000u);
  EXPECT_EQ(f.channels, 1);
  EXPECT_EQ(f.bitsPerSample, 8);
  EXPECT_TRUE(Read(ini, keys::msg::kCompressed));
  // Converted once only: a later call leaves the file alone.
  const std::string before = test::ReadBytes(MessageAudioPath(ini));
  // Planting text in place of the audio makes a second conversion visible, since it would either
  // fail or replace the text.
  test::WriteBytes(MessageAudioPath(ini), "not audio");
  EXPECT_TRUE(CompressMessage(ini, {}));
  EXPECT_EQ(test::ReadBytes(MessageAudioPath(ini)), "not audio");
  EXPECT_NE(before, "not audio");
}

TEST_F(MailboxStoreTest, CompressedMessagesNeverClip) {
  // A loud message: a 400 Hz tone at 70 % of 16-bit full scale, more than 8-bit PCM
  // can hold at the conversion's level.
  std::string wav = test::PcmWav(8000, 8000);
  for (std::uint32_t i = 0; i < 8000; ++i) {
    // At 8000 samples a second one cycle takes 20 samples. Sample 5 is the peak, 22936 or 0x5998,
    // stored low byte first as 98 59 from byte 44, behind the header.
    const auto v = static_cast<std::int16_t>(0.7 * 32767 * std::sin(2 * M_PI * 400 * i / 8000.0));
    wav[44 + 2 * i] = static_cast<char>(v & 0xff);
    wav[45 + 2 * i] = static_cast<char>((v >> 8) & 0xff);
  }
  const std::string ini = data_.AddMessage("Sales", 0, "false", "");
  test::WriteBytes(MessageAudioPath(ini), wav);
  ASSERT_TRUE(CompressMessage(ini, {}));
  const std::string out = test::ReadBytes(MessageAudioPath(ini));
  // Skips the four-byte tag and the four-byte size. The 8000 samples must then fill the rest at
  // one byte each.
  const std::size_t start = out.find("data") + 8;
  ASSERT_EQ(out.size(), start + 8000u);
  // 8-bit PCM is unsigned with silence at 128, so 0 and 255 are the two ends where clipping would
  // show.
  int fullScale = 0, top = 128;
  for (std::size_t i = start; i < out.size(); ++i) {
    const int v = static_cast<unsigned char>(out[i]);
    if (v == 0 || v == 255) ++fullScale;
    top = std::max(top, v);
  }
  EXPECT_EQ(fullScale, 0);
  // Limited, not made quiet: the peak is about 1 dB under full scale.
  EXPECT_GE(top, 128 + 105);
}

// The format file lies at a path derived from the settings file. It asks for 16 bits because the
// default is 8, so the result shows which one was used.
TEST_F(MailboxStoreTest, CompressUsesTheFormatFile) {
  ASSERT_TRUE(WriteMessageFormat(MessageFormatPath(SettingsFile()), acm::WaveFormat::Pcm(8000, 1, 16)));
  const std::string ini = data_.AddMessage("Sales", 0, "false", "");
  ASSERT_TRUE(CompressMessage(ini, {}));
  EXPECT_EQ(FormatOf(MessageAudioPath(ini)).bitsPerSample, 16);
}

TEST_F(MailboxStoreTest, FailedCompressionAndTheStopSignal) {
  struct Case {
    const char* what;
    std::function<bool()> stop;
    bool compressedAfter;
  };
  // The stop callback also decides what a failure means. Only a callback that is present and
  // returns false marks the message as compressed despite the failure, so a damaged file is not
  // retried forever.
  const Case cases[] = {
      {"no stop signal: tried again later", {}, false},
      {"worker being stopped: tried again later", [] { return true; }, false},
      {"worker running normally: never again", [] { return false; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string ini = data_.AddMessage("Broken", 0, "false", "", false);
    test::WriteBytes(MessageAudioPath(ini), "RIFF junk");
    EXPECT_FALSE(CompressMessage(ini, c.stop));
    EXPECT_EQ(Read(ini, keys::msg::kCompressed), c.compressedAfter);
    // The audio is left as it was.
    EXPECT_EQ(test::ReadBytes(MessageAudioPath(ini)), "RIFF junk");
    // The next case reuses message 0 and needs its flag unset again.
    DeleteMessageFiles(ini);
  }
}

}  // namespace
}  // namespace tav
