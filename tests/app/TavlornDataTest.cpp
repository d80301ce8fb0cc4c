// The default data of a new installation, with the prompts built from Prompts.txt.
#include "app/data/DefaultData.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "audio/wav/WavFiles.h"
#include "mailbox/MailboxKeys.h"
#include "platform/fs/Fs.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "store/Settings.h"
#include "support/TempFolder.h"

namespace tav::defaultdata {
namespace {

// Installs the default data into an empty temporary folder and checks what lands on disk. The
// fixture points the data folder at that place and keeps the resulting paths, but installs nothing
// itself: the tests that need an installation call Install, giving the folder of built prompts or
// an empty string for none. INI files are then read back through the settings functions, and
// recordings are reduced to format and length by a small WAV reader whose zero defaults make an
// unreadable recording fail the checks.
struct PcmInfo {
  int channels = 0, rate = 0, bits = 0;
  std::int64_t frames = 0;
};

// Takes the format from fixed header offsets, which holds only while the fmt chunk directly
// follows the RIFF header. The length comes from the program's own audio reader, so the two
// results are independent: a file with a good header that the reader rejects keeps its rate but
// has 0 frames.
PcmInfo ReadInfo(const std::string& path) {
  const std::string bytes = test::ReadBytes(path);
  PcmInfo info;
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0) return info;
  const auto u16 = [&](std::size_t at) {
    // The casts stop bytes of 0x80 and above from being sign-extended. For 8000 Hz the bytes 0x40
    // 0x1F give 64 + 31 * 256 = 8000.
    return static_cast<int>(static_cast<unsigned char>(bytes[at]) |
                            static_cast<unsigned char>(bytes[at + 1]) << 8);
  };
  info.channels = u16(22);
  info.rate = u16(24) | u16(26) << 16;
  info.bits = u16(34);
  SourceRef s = OpenAudioReader(path);
  if (s && s->IsValid()) info.frames = s->GetLength();
  return info;
}

class DefaultDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before TheFolders(), so that the stored paths lie in the temporary folder.
    UseDataFolder(tmp_ / "data");
    folders_ = TheFolders();
  }
  test::TempFolder tmp_;
  Folders folders_;
};

TEST_F(DefaultDataTest, ANewFolderGetsEverythingTheFirstRunInstalls) {
  EXPECT_TRUE(IsNewDataFolder(folders_));
  const InstallReport report = Install(folders_, TAV_DEFAULT_DATA_DIR "/");
  EXPECT_TRUE(report.ok);
  // The text after << is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(report.missing.empty()) << report.missing.front();
  EXPECT_FALSE(IsNewDataFolder(folders_));

  EXPECT_EQ(test::ReadBytes(folders_.data + "Email Template.txt"),
            "Attached is a message received in your voice mailbox by the TAV Telephone Attendant.\r\n"
            "\r\n    Date: %date%\r\n    Time: %time%\r\n    CID: %cid%\r\n"
            "    Caller: %callername%\r\n    Mailbox: %mailboxname%\r\n"
            "\r\nOpen the attachment to listen to the recording.\r\n");

  const std::string mbx = folders_.mailboxes + "Default.mbx";
  // The fallback "?" tells an absent key from an empty one: forwardnumber below must be present
  // with no value.
  EXPECT_EQ(GetString(mbx, "mbx", "remoteaccess", "?"), "false");
  EXPECT_EQ(GetString(mbx, "mbx", "sendemail", "?"), "false");
  EXPECT_EQ(GetString(mbx, "mbx", "sendemailaudio", "?"), "true");
  EXPECT_EQ(GetString(mbx, "mbx", "sendemaildelete", "?"), "false");
  EXPECT_EQ(GetString(mbx, "mbx", "sendftp", "?"), "false");
  EXPECT_EQ(GetString(mbx, "mbx", "forwardtel", "?"), "false");
  EXPECT_EQ(GetString(mbx, "mbx", "forwardnumber", "?"), "");
  EXPECT_EQ(GetString(mbx, "mbx", "maxforwardattempts", "?"), "2");
  EXPECT_EQ(GetString(mbx, "mbx", "forwardfailwaitmins", "?"), "20");

  for (std::string_view ogm : kDefaultOgms) {
    SCOPED_TRACE(std::string(ogm));
    const std::string ini = folders_.ogms + std::string(ogm) + ".ini";
    EXPECT_TRUE(GetBool(ini, "ivr", "answer", false));
    EXPECT_EQ(GetString(ini, "ivr", "press1", ""), "mailbox");
    EXPECT_EQ(GetString(ini, "ivr", "press1mbx", ""), "Default");
    EXPECT_EQ(GetString(ini, "ivr", "playcomplete", ""), "mailbox");
    EXPECT_EQ(GetString(ini, "ivr", "playcompletembx", ""), "Default");
    EXPECT_EQ(GetString(ini, "ivr", "press*", ""), "mailboxaccess");
    EXPECT_EQ(GetString(ini, "ivr", "press2", ""), "noresponse");
    const PcmInfo wav = ReadInfo(folders_.ogms + std::string(ogm) + ".wav");
    EXPECT_EQ(wav.rate, 8000);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.bits, 16);
    // 40000 frames, 5 s at 8000 Hz.
    EXPECT_GT(wav.frames, 8000 * 5);  // a whole greeting, not a word
    EXPECT_FALSE(test::ReadBytes(folders_.ogms + std::string(ogm) + ".txt").empty());
    // Unlike the spoken prompts below, greetings get no second copy in the default prompts folder.
    EXPECT_FALSE(fs::Exists(DefaultPromptsFolder(folders_) + std::string(ogm) + ".wav"));
  }

  for (std::string_view prompt : kSpokenPrompts) {
    SCOPED_TRACE(std::string(prompt));
    const std::string path = folders_.prompts + std::string(prompt) + ".wav";
    const PcmInfo wav = ReadInfo(path);
    EXPECT_EQ(wav.rate, 8000);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.bits, 16);
    // More than 0.1 s, enough to rule out an empty recording.
    EXPECT_GT(wav.frames, 800);
    EXPECT_EQ(test::ReadBytes(DefaultPromptsFolder(folders_) + std::string(prompt) + ".wav"),
              test::ReadBytes(path));
  }
  // Guards the loop above, which would also pass on a shortened list.
  EXPECT_EQ(kSpokenPrompts.size(), 11u + 33u);
  // The engine asks for "GoodBye"; the file system of the data matches it anyway.
  EXPECT_TRUE(fs::IsFile(folders_.prompts + "GoodBye.wav"));

  const PcmInfo tone = ReadInfo(folders_.prompts + "RecordTone.wav");
  EXPECT_EQ(tone.rate, 8000);
  EXPECT_EQ(tone.bits, 16);
  // 0.6 s at 8000 Hz.
  EXPECT_EQ(tone.frames, 4800);
  EXPECT_FALSE(fs::Exists(DefaultPromptsFolder(folders_) + "RecordTone.wav"));
  EXPECT_TRUE(fs::IsDirectory(folders_.logs));
}

TEST_F(DefaultDataTest, ReinstallingKeepsSettingsMessagesAndOtherOgms) {
  ASSERT_TRUE(Install(folders_, TAV_DEFAULT_DATA_DIR "/").ok);
  const std::string ini = folders_.ogms + "Default Answering Message.ini";
  SetString(ini, "ivr", "press1", "hangup");
  SetInt(SettingsFile(), "settings", "nrings", 7);
  test::WriteBytes(folders_.mailboxes + "Default ICM000000.ini", "[message]\r\nread=false\r\n");
  test::WriteBytes(folders_.ogms + "Mine.ini", "[ivr]\r\n");
  FlushFile(ini);
  ASSERT_TRUE(Install(folders_, TAV_DEFAULT_DATA_DIR "/").ok);
  // The program's own greeting goes back to its default, while the user's files and settings stay.
  EXPECT_EQ(GetString(ini, "ivr", "press1", ""), "mailbox");
  EXPECT_EQ(GetInt(SettingsFile(), "settings", "nrings", 0), 7);
  EXPECT_TRUE(fs::IsFile(folders_.mailboxes + "Default ICM000000.ini"));
  EXPECT_TRUE(fs::IsFile(folders_.ogms + "Mine.ini"));
}

TEST_F(DefaultDataTest, WithoutBuiltPromptsTheRestIsStillInstalledAndTheGapReported) {
  const InstallReport report = Install(folders_, "");
  EXPECT_TRUE(report.ok);
  // One entry for each absent recording, yet ok stays true. The record tone is not counted, as it
  // is installed without the built prompts.
  EXPECT_EQ(report.missing.size(), kDefaultOgms.size() + kSpokenPrompts.size());
  EXPECT_TRUE(fs::IsFile(folders_.ogms + "Default Answering Message.ini"));
  EXPECT_TRUE(fs::IsFile(folders_.prompts + "RecordTone.wav"));
}

TEST_F(DefaultDataTest, AFolderWithSettingsOrOgmsIsNotNew) {
  fs::CreateDirectories(folders_.ogms);
  // An empty OGM folder does not count as use; a file in it does.
  EXPECT_TRUE(IsNewDataFolder(folders_));
  // The upper-case extension checks that the match ignores case.
  test::WriteBytes(folders_.ogms + "Mine.INI", "[ivr]\r\n");
  EXPECT_FALSE(IsNewDataFolder(folders_));
  // Removed so that only settings.ini can decide the last check; its presence is enough, even with
  // no content.
  fs::DeleteFile(folders_.ogms + "Mine.INI");
  test::WriteBytes(folders_.data + "settings.ini", "");
  EXPECT_FALSE(IsNewDataFolder(folders_));
}

}  // namespace
}  // namespace tav::defaultdata
