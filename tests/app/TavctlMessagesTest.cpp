// tavctl's data folder rules and the message and mailbox commands, run on a scratch
// data folder as owners without a window and outside scripts use them.
#include "support/RunProgram.h"
#include "support/TempFolder.h"
#include "support/audio/WavBytes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tav {
namespace {

using test::ProgramResult;
using test::ReadBytes;
using test::WriteBytes;

// 8000 Hz 16-bit mono PCM of the given frames (silence).
std::string Wav(std::uint32_t frames) { return test::Pcm16WavBytes(std::vector<std::int16_t>(frames, 0)); }

// Gives each test a folder with two mailboxes: Default holds messages 000001 and 000002 and has no
// access code, Sales holds 000007. Commands aimed at that folder go through Tavctl(), refusals
// through ExpectError(), and the tests then read the files back. They name these messages and
// check exact lengths and keys, so a change in SetUp() changes the expected texts further down.
class TavctlMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "config");
    std::filesystem::create_directories(dir / "data/MailBoxes");
    std::filesystem::create_directories(dir / "data/OGMs");
    ::setenv("TAVLORN_CONFIG_DIR", (dir / "config").c_str(), 1);
    WriteBytes(dir / "data/settings.ini", "[settings]\r\nnrings=3\r\n");
    WriteBytes(Box("Default.mbx"), "[mbx]\r\nmsgno=3\r\n");
    WriteBytes(Box("Sales.mbx"), "[mbx]\r\n");
    // The three messages differ in what the listing must tell apart: 20800 frames at 8000 Hz make
    // 2.6 s, 4000 make 0.5 s and 16000 make 2 s. Only the first has read=true, the second has an
    // empty cid and the third an empty callername.
    Message("Default", "000001", 8000 * 5 / 2 + 800, "cid=5551234\r\ncallername=Ann \"A\" Lee\r\nread=true\r\n");
    Message("Default", "000002", 4000, "cid=\r\ncallername=tab\tbreak\r\n");
    Message("Sales", "000007", 16000, "cid=42\r\ncallername=\r\n");
  }
  void TearDown() override { ::unsetenv("TAVLORN_CONFIG_DIR"); }

  std::string Box(const std::string& name) const { return dir / ("data/MailBoxes/" + name); }
  // Writes the sound and its INI as a pair with the same stem, "BOX ICMnnnnnn". The caller's keys
  // are appended as they come, so each must bring its own CRLF.
  void Message(const std::string& box, const std::string& number, std::uint32_t frames, const std::string& keys) {
    WriteBytes(Box(box + " ICM" + number + ".wav"), Wav(frames));
    WriteBytes(Box(box + " ICM" + number + ".ini"),
               "[message]\r\nmailboxname=" + box + "\r\ndate=12/18/26\r\ntime=09:05:00\r\n" + keys);
  }
  ProgramResult Tavctl(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), {TAVCTL_PATH, "--data", dir / "data"});
    // putenv() keeps the pointer it is given and makes no copy, so these strings must stay alive
    // until they are unset below. As a by-value parameter, env lasts to the end of the call.
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    ProgramResult r = test::RunProgram(std::move(args), dir.path());
    // Cuts "NAME=value" at the first '=' to get the name. Without this, later runs from the same
    // process would inherit the setting.
    for (const std::string& e : env) ::unsetenv(e.substr(0, e.find('=')).c_str());
    return r;
  }
  void ExpectError(const ProgramResult& r, const std::string& text) {
    EXPECT_EQ(r.status, 2) << text;
    EXPECT_EQ(r.out, "") << text;
    EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    // The first line break must be the last character, so the message is exactly one line. With an
    // empty err both sides would be npos and this check would pass; the search for text above
    // catches that case.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }

  test::TempFolder dir;
};

TEST_F(TavctlMessagesTest, MessagesAreListedOneLineEach) {
  ProgramResult r = Tavctl({"messages"});
  EXPECT_EQ(r.status, 0) << r.err;
  // An empty cid is printed as "-", while an empty callername just leaves the trailing blank of
  // the last line. The tab in the second name comes out as a backslash and a t.
  EXPECT_EQ(r.out,
            "Default 000001 12/18/26 09:05:00 2.6 read 5551234 Ann \"A\" Lee\n"
            "Default 000002 12/18/26 09:05:00 0.5 new - tab\\tbreak\n"
            "Sales 000007 12/18/26 09:05:00 2 new 42 \n");
  r = Tavctl({"messages", "sales"});
  EXPECT_EQ(r.out, "Sales 000007 12/18/26 09:05:00 2 new 42 \n");
  ExpectError(Tavctl({"messages", "Nobody"}), "no mailbox 'Nobody'");
  ExpectError(Tavctl({"messages", "a", "b"}), "usage: tavctl messages");
}

TEST_F(TavctlMessagesTest, PlayWritesACopyOrPlaysOnThePlayDeviceAndMarksRead) {
  // The process id keeps parallel runs apart. The test itself uses the absolute path, but --out
  // gets only the part after the last slash, so tavctl has to resolve the name.
  const std::string copy = std::filesystem::current_path().string() + "/tavctl-copy-" + std::to_string(::getpid()) + ".wav";
  ProgramResult r = Tavctl({"message", "play", "Default", "2", "--out", copy.substr(copy.rfind('/') + 1)});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadBytes(copy), Wav(4000)) << "relative to the current folder";
  std::filesystem::remove(copy);
  // A file-backed ALSA default device: what it was given is what a speaker would play.
  WriteBytes(dir / "asoundrc", "pcm.!default { type file; slave.pcm \"null\"; file \"" + (dir / "played.wav") +
                                   "\"; format \"wav\" }\n");
  // ALSA reads the files in ALSA_CONFIG_PATH in order, so asoundrc comes after the system file and
  // its "!default" replaces the device defined there.
  r = Tavctl({"message", "play", "Default", "000002"},
             {"ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:" + (dir / "asoundrc")});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(std::filesystem::exists(dir / "played.wav"));
  // A plain WAV header has 44 bytes, and 4000 mono frames of 2 bytes add 8000. This is a lower
  // bound, so extra frames from the device do not fail the test.
  EXPECT_GE(std::filesystem::file_size(dir / "played.wav"), 44u + 4000u * 2);
  // SetUp() wrote this message without a read key, so the mark comes from playing. Both runs above
  // played message 2, so the check does not tell which of them set it.
  EXPECT_NE(ReadBytes(Box("Default ICM000002.ini")).find("read=true"), std::string::npos);

  ExpectError(Tavctl({"message", "play", "Default", "9"}), "no message 9 in mailbox Default");
  ExpectError(Tavctl({"message", "play", "Default", "x1"}), "message number 'x1' is not 0 to 999999");
  ExpectError(Tavctl({"message", "play", "Default", "1", "--out", dir / "no/such/folder/x.wav"}), "cannot write");
  ExpectError(Tavctl({"message", "play", "Default"}), "usage: tavctl message play");
}

TEST_F(TavctlMessagesTest, DeleteRemovesBothFilesOfTheMessage) {
  ProgramResult r = Tavctl({"message", "delete", "Default", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(std::filesystem::exists(Box("Default ICM000001.wav")));
  EXPECT_FALSE(std::filesystem::exists(Box("Default ICM000001.ini")));
  // This message shares the mailbox and all but the last digit of the number, so a loose match on
  // the name would have removed it too.
  EXPECT_TRUE(std::filesystem::exists(Box("Default ICM000002.ini")));
  EXPECT_EQ(Tavctl({"messages", "Default"}).out.find("000001"), std::string::npos);
  ExpectError(Tavctl({"message", "delete", "Default", "1"}), "no message 1 in mailbox Default");
}

TEST_F(TavctlMessagesTest, MailboxSetWritesTheKeysAndRefusesAnOpenMailbox) {
  ProgramResult r = Tavctl({"mailbox", "set", "Sales", "--access-code", "4321", "--remote-access", "on",
                            "--email", "bob@example.com"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string mbx = ReadBytes(Box("Sales.mbx"));
  // The lines are searched with their CRLF, so 43210 would not pass for 4321. sendemail was not
  // asked for: giving an address switches it on, and the empty --email= further down switches it
  // off.
  for (const char* line : {"accesscode=4321\r\n", "remoteaccess=true\r\n", "emailaddress=bob@example.com\r\n",
                           "sendemail=true\r\n"}) {
    EXPECT_NE(mbx.find(line), std::string::npos) << line << mbx;
  }
  // An empty code would let anyone in with '#'.
  ExpectError(Tavctl({"mailbox", "set", "Sales", "--access-code", ""}), "anyone could then enter the mailbox with #");
  // SetUp() gave Default.mbx no accesscode. Sales could take the same option above because the
  // code came in the same command.
  ExpectError(Tavctl({"mailbox", "set", "Default", "--remote-access", "on"}), "has no access code");
  ExpectError(Tavctl({"mailbox", "set", "Sales", "--access-code", "12#"}), "only the keys 0-9 and *");
  // A line break inside the value would start a new line in the .mbx file.
  ExpectError(Tavctl({"mailbox", "set", "Sales", "--email", "a@b\r\nBcc: c@d"}), "cannot have");
  ExpectError(Tavctl({"mailbox", "set", "Sales", "--remote-access", "yes"}), "needs on or off");
  ExpectError(Tavctl({"mailbox", "set", "Nobody", "--remote-access", "off"}), "no mailbox 'Nobody'");
  ExpectError(Tavctl({"mailbox", "set", "Sales"}), "usage: tavctl mailbox set");
  EXPECT_EQ(ReadBytes(Box("Sales.mbx")), mbx) << "refused changes leave the file alone";
  EXPECT_EQ(Tavctl({"mailbox", "set", "Sales", "--remote-access", "off", "--email="}).status, 0);
  EXPECT_NE(ReadBytes(Box("Sales.mbx")).find("sendemail=false\r\n"), std::string::npos);
}

TEST_F(TavctlMessagesTest, IniSetNotesKeysTavlornDoesNotRead) {
  struct Case {
    std::vector<std::string> args;
    std::string note;  // empty: none
  };
  // Which keys count as known depends on the file: settings.ini, the OGMs, the .mbx files and
  // telephony.ini have their own, and other.ini gets no note whatever the key. Case does not
  // matter, and a numbered section such as line12 is known where "lines" is not.
  const std::vector<Case> cases = {
      {{"settings.ini", "email", "mailhots", "x"}, "tavctl: note: [email] mailhots is not a key Tavlorn reads\n"},
      {{"settings.ini", "Email", "MailHost", "x"}, ""},
      {{"settings.ini", "line12", "name", "Front"}, ""},
      {{"settings.ini", "lines", "name", "x"}, "tavctl: note: [lines] name is not a key Tavlorn reads\n"},
      {{"OGMs/Main.ini", "ivr", "press1transferfailgo", "x"}, ""},
      {{"OGMs/Main.ini", "ivr", "press1gogo", "x"}, ""},
      {{"OGMs/Main.ini", "ivr", "pres1", "x"}, "tavctl: note: [ivr] pres1 is not a key Tavlorn reads\n"},
      {{"MailBoxes/Sales.mbx", "mbx", "acesscode", "1"}, "tavctl: note: [mbx] acesscode is not a key Tavlorn reads\n"},
      {{"MailBoxes/Sales ICM000007.ini", "message", "cid", "1"}, ""},
      {{dir / "config/telephony.ini", "account0", "listenport", "5062"}, ""},
      {{dir / "config/telephony.ini", "device0", "listenprot", "5062"},
       "tavctl: note: [device0] listenprot is not a key Tavlorn reads\n"},
      {{dir / "other.ini", "any", "thing", "x"}, ""},
  };
  // Each case runs twice on the same file. The first run expects the note on stderr with status 0,
  // and the second shows that --quiet, given after the value, silences it.
  for (const Case& c : cases) {
    std::vector<std::string> args = {"ini", "set"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProgramResult r = Tavctl(args);
    EXPECT_EQ(r.status, 0) << c.args[2] << r.err;
    EXPECT_EQ(r.err, c.note) << c.args[2];
    args.push_back("--quiet");
    EXPECT_EQ(Tavctl(args).err, "") << c.args[2];
  }
  // Written all the same.
  EXPECT_NE(ReadBytes(dir / "data/settings.ini").find("mailhots=x"), std::string::npos);
}

TEST_F(TavctlMessagesTest, CommandsThatReadDataRefuseAFolderThatIsNone) {
  // Tavctl() is not used here, as it points --data at the filled folder. "missing" is never
  // created; "empty" is made on each pass, which does nothing once it exists.
  for (const std::string& folder : {dir / "missing", dir / "empty"}) {
    std::filesystem::create_directories(dir / "empty");
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"messages"}, {"notify"}, {"ini", "get", "settings.ini", "s", "k"},
                                               {"mailbox", "set", "Default", "--remote-access", "off"}}) {
      std::vector<std::string> args = {TAVCTL_PATH, "--data", folder};
      args.insert(args.end(), command.begin(), command.end());
      ProgramResult r = test::RunProgram(args, dir.path());
      EXPECT_EQ(r.status, 2) << folder << " " << command[0];
      EXPECT_TRUE(r.err.starts_with("tavctl: ")) << r.err;
    }
  }
  // Commands on files they are given, or that create data, still work there.
  ProgramResult r = test::RunProgram({TAVCTL_PATH, "--data", dir / "empty", "ini", "set", "settings.ini", "s", "k", "v"},
                                     dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // readnumber works from its arguments alone, so even a data folder that does not exist is no
  // error.
  r = test::RunProgram({TAVCTL_PATH, "--data", dir / "missing", "readnumber", "1", "12"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // -V and --version.
  for (const char* v : {"-V", "--version"}) {
    r = test::RunProgram({TAVCTL_PATH, v}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("tavctl 0.")) << r.out;
  }
  r = test::RunProgram({TAVCTL_PATH, "-x", "messages"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("unknown option '-x'"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tav
