// tavctl call as owners and outside tests use it: scripted calls on a data folder that
// the test writes, run through the real session, line, player and recorder in virtual
// time, checked by their transcripts.
#include "support/mailbox/ScriptedSmtpServer.h"
#include "support/RunProgram.h"
#include "support/TempFolder.h"
#include "support/audio/WavBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tav {
namespace {

using test::ProgramResult;

// A 16-bit mono 8000 Hz WAV of a tone (silence for hz 0).
void WriteWav(const std::string& path, double seconds, double hz, double level = 0.3) {
  // The length is cut to whole frames: 0.5 s gives 4000 and 2 s gives 16000. At the default level
  // of 0.3 the tone peaks near 9830 of 32767.
  const std::uint32_t frames = static_cast<std::uint32_t>(seconds * 8000);
  std::vector<std::int16_t> pcm(frames);
  for (std::uint32_t i = 0; i < frames; ++i)
    pcm[i] = static_cast<std::int16_t>(hz > 0 ? 32767 * level * std::sin(2 * M_PI * hz * i / 8000) : 0);
  test::WritePcm16Wav(path, pcm);
}

// Splits at newlines and drops them. A final newline adds no empty entry, so "a\nb\n" gives two
// lines; a last line without one is kept, and empty lines in the middle stay as empty strings.
// BadScriptLinesNameTheLine relies on this to count error lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    out.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return out;
}

// The event texts without their times.
std::vector<std::string> Events(const std::string& transcript) {
  // Each line is cut after its first blank: "18.000 ring 3 answered" becomes "ring 3 answered". A
  // line without a blank is kept whole, because npos + 1 wraps to 0.
  std::vector<std::string> out;
  for (const std::string& l : Lines(transcript)) out.push_back(l.substr(l.find(' ') + 1));
  return out;
}

// Compares whole lines, never parts: looking for "hangup" does not match a longer line that
// contains the word. A caller that passes a transcript with its times must include the time in the
// text it looks for.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Runs the real program on folders that live as long as one test. Calls made within a test share
// data, so messages, logs and lockout counters carry over from one call to the next; tests that
// need independent calls build another folder with MakeData and pass it to Call.
class TavctlCallTest : public ::testing::Test {
 protected:
  // A data folder: line 0 "Line 1", the answering OGM (2 s, a 3 s wait, then a message
  // for mailbox Default; key 2 goes to the OGM "Menu Two"), the prompts, the mailbox,
  // and a 4 s voice for the caller.
  void SetUp() override { MakeData(data); }

  // Static and given its folder, so that a test can build as many fresh copies as it needs besides
  // the fixture's own. The lengths of these sounds set the times in the expected transcripts;
  // changing one moves every later event.
  static void MakeData(const test::TempFolder& dir) {
    // The folders come first because the files below are written straight into them.
    for (const char* sub : {"System Prompts", "MailBoxes", "OGMs", "Logs"})
      std::filesystem::create_directories(dir / sub);
    for (const char* p : {"GoodBye", "InvalidOption", "InvalidNumber", "RecordTone", "LeaveMessage", "TransferQuery"})
      WriteWav(dir / (std::string("System Prompts/") + p + ".wav"), 0.5, 440);
    // Each digit lasts 0.3 s, so a number read aloud takes 0.3 s per digit: the "42" of the
    // plug-in case plays from 21.100 to 21.700.
    for (int digit = 0; digit <= 9; ++digit)
      WriteWav(dir / ("System Prompts/" + std::to_string(digit) + ".wav"), 0.3, 600);
    test::WriteBytes(dir / "settings.ini", "[line0]\nuse=true\ndevice=0\nname=Line 1\n");
    WriteWav(dir / "OGMs/Default Answering Message.wav", 2.0, 300);
    // Key 9 names an OGM that is deliberately not written here; the case of the ignored key
    // depends on its absence. Its action is in capitals, unlike that of key 2.
    test::WriteBytes(dir / "OGMs/Default Answering Message.ini",
                     "[ivr]\nwait=3\nplaycomplete=mailbox\nplaycompletembx=Default\n"
                     "press2=go\npress2go=Menu Two\npress9=GO\npress9go=Missing\n");
    WriteWav(dir / "OGMs/Menu Two.wav", 1.0, 350);
    test::WriteBytes(dir / "OGMs/Menu Two.ini", "[ivr]\nwait=2\nplaycomplete=goodbye\n");
    // Reads the variable "account" digit by digit.
    test::WriteBytes(dir / "OGMs/Read.ini",
                     "[ivr]\nreadnumber=true\nreadnumbervar=account\nreadnumbertype=0\nwait=1\nplaycomplete=hangup\n");
    // Counting starts at 0, which is why the first recording is expected as ICM000000.
    test::WriteBytes(dir / "MailBoxes/Default.mbx", "[mbx]\nmsgno=0\n");
    WriteWav(dir / "voice.wav", 4.0, 500);
    WriteWav(dir / "extra.wav", 1.5, 700);
  }

  // Puts the program, the data folder and the command before the caller's options and the script
  // path after them. Every call writes script.txt anew in the data folder it uses, next to
  // voice.wav and extra.wav. A null dir means the fixture's own data.
  ProgramResult Call(std::vector<std::string> args, const std::string& script,
                     const test::TempFolder* dir = nullptr) {
    const test::TempFolder& d = dir ? *dir : data;
    test::WriteBytes(d / "script.txt", script);
    args.insert(args.begin(), {TAVCTL_PATH, "--data", d.path(), "call"});
    args.push_back(d / "script.txt");
    return test::RunProgram(std::move(args), scratch.path());
  }

  // The script on standard input ("-").
  ProgramResult CallStdin(std::vector<std::string> args, const std::string& script) {
    // The script goes through a file that RunProgram is given as its third argument, while the
    // command line carries only "-".
    const std::string path = scratch / "stdin.txt";
    test::WriteBytes(path, script);
    args.insert(args.begin(), {TAVCTL_PATH, "--data", data.path(), "call"});
    args.push_back("-");
    return test::RunProgram(std::move(args), scratch.path(), path);
  }

  // Every daily log of the data folder, in name order.
  std::string DailyLogs() const {
    std::vector<std::string> names;
    // Only names starting with "Log " count, which leaves out logs that an OGM names itself, such
    // as calls.txt. The names are sorted because a directory iterator gives no fixed order.
    for (const auto& e : std::filesystem::directory_iterator(data / "Logs")) {
      if (e.path().filename().string().starts_with("Log ")) names.push_back(e.path().string());
    }
    std::sort(names.begin(), names.end());
    std::string all;
    for (const std::string& n : names) all += test::ReadBytes(n);
    return all;
  }

  test::TempFolder data;
  // Takes the script for standard input and the loose script of BadArguments, apart from the data
  // folder.
  test::TempFolder scratch;
};

// The simple answered call leaving a message: the whole transcript is the contract.
TEST_F(TavctlCallTest, AnsweredCallLeavesAMessage) {
  // Rings come 6 s apart and the fourth, at 18 s, is answered. The 2 s OGM ends at 20, the 3 s
  // wait at 23.1, and two prompts of 0.5 s lead to the recording at 24.1. The caller starts to
  // speak at 25; say does not hold up the script, so "wait 4" spans the 4 s voice and the hang-up
  // falls at 29.
  ProgramResult r = Call({"--caller", "5551234", "--name", "Bob"},
                         "# a caller who waits for the tone and speaks\n"
                         "wait 25\n"
                         "say voice.wav\n"
                         "\n"
                         "wait 4\n"
                         "hangup\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "0.000 ring 0 not-answered\n"
            "6.000 ring 1 not-answered\n"
            "12.000 ring 2 not-answered\n"
            "18.000 ring 3 answered\n"
            "18.000 log Line 1 5551234 [Answered]\n"
            "18.000 state Answered\n"
            "18.000 state OgmPlaying\n"
            "18.000 play OGMs/Default Answering Message.wav\n"
            "20.000 listen 3\n"
            "23.100 state MailboxGreeting\n"
            "23.100 play System Prompts/LeaveMessage.wav\n"
            "23.600 state RecordTone\n"
            "23.600 play System Prompts/RecordTone.wav\n"
            "24.100 state RecordingMessage\n"
            "24.100 record MailBoxes/Default ICM000000.wav\n"
            "29.000 message MailBoxes/Default ICM000000.ini\n"
            "29.000 state Idle\n"
            "29.000 end\n");
  const std::string ini = test::ReadBytes(data / "MailBoxes/Default ICM000000.ini");
  EXPECT_NE(ini.find("cid=5551234"), std::string::npos) << ini;
  EXPECT_NE(ini.find("callername=Bob"), std::string::npos) << ini;
  // The caller's 4 s reached the recorder (8000 Hz, 16 bit: 16000 bytes a second).
  const std::string wav = data / "MailBoxes/Default ICM000000.wav";
  // ASSERT, because file_size throws when the file is missing.
  ASSERT_TRUE(std::filesystem::exists(wav));
  // The recording runs from 24.1 to 29.0, at most about 4.9 s or 78400 bytes, and the voice alone
  // is 64000. The bounds of 48000 and 96000 leave room for the header and for small changes in
  // where it starts and ends.
  EXPECT_GT(std::filesystem::file_size(wav), 3 * 16000u);
  EXPECT_LT(std::filesystem::file_size(wav), 6 * 16000u);
  // The daily log says what the call left.
  EXPECT_NE(DailyLogs().find(" Line 1 5551234 [Message Left] Default ICM000000 "), std::string::npos)
      << DailyLogs();
}

TEST_F(TavctlCallTest, AMessageTooShortIsLoggedAsDiscarded) {
  // The caller leaves at 25 s, 0.9 s after recording began at 24.1 and without a word. The log
  // text is checked only up to "0.", so the digits after the point are free.
  ProgramResult r = Call({"--caller", "5551234"}, "wait 25\nhangup\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" discarded MailBoxes/Default ICM000000.ini"), std::string::npos) << r.out;
  EXPECT_NE(DailyLogs().find(" Line 1 5551234 [Message Too Short] Default ICM000000 0."), std::string::npos)
      << DailyLogs();
  EXPECT_EQ(DailyLogs().find("[Message Left]"), std::string::npos);
}

// Scripted calls whose transcripts must show one thing each.
TEST_F(TavctlCallTest, ScriptedCalls) {
  // One row is one complete call on a folder of its own. Only the fields that differ from the
  // standard data are filled in; an empty settings or ogm leaves the file from MakeData as it is.
  struct Case {
    const char* what;
    std::string settings;  // appended to settings.ini
    // An empty list is the call without caller ID, logged as "Unknown". The word "blocked" as
    // caller is logged as "Blocked", even though that case also gives a name.
    std::vector<std::string> args;
    // When the script runs out without a hang-up, the caller stays on the line. If nobody answers,
    // he gives up after 20 rings: ring 19 comes at 19 * 6 = 114 s and the call ends at 120.
    std::string script;
    // Whole transcript lines with their times; other lines may stand between them.
    std::vector<std::string> expected;  // lines that must appear, in this order
    // Written without times, so an entry forbids the event at any moment of the call.
    std::vector<std::string> absent;    // event texts that must not appear
    std::string ogm = {};               // replaces the answering OGM's properties; "$DATA/" is the data folder
  };
  // Used by two cases that differ only in [transfer] blindtapi. By default the line dials for
  // itself: the flash at 19.0, a listen of 0.75 s as the pause from 19.5, "200" at 20.3 and, three
  // digits later, the hang-up at 20.9. With blindtapi=true the whole string "!,200" goes out as
  // one transfer at 19.0 and no hang-up follows.
  const std::string transferOgm = "[ivr]\nwait=3\npress3=transfer\npress3transfer=200\n";
  // The times can be worked out from the sound lengths; a wait runs 0.1 s longer than its setting.
  // In the menu case key 2 starts the 1 s "Menu Two" at 19.0, its wait of 2 s begins at 20.0 and
  // ends at 22.1, and the 0.5 s GoodBye prompt leads to the hang-up at 22.6. With repeat=1 the OGM
  // is played twice before GoodBye: 20.5 + 2 + 3.1 = 25.6 for the second play and 25.6 + 5.1 =
  // 30.7 for the end.
  const std::vector<Case> cases = {
      {"caller hangs up before the ring threshold",
       "",
       {"--caller", "5551234"},
       "wait 10\nhangup\n",
       {"0.000 ring 0 not-answered", "6.000 ring 1 not-answered", "10.000 end"},
       {"ring 2 not-answered", "state Answered", "hangup"}},
      {"on/off switch off: logged once at the threshold, never answered",
       "[state]\non=false\n",
       {"--caller", "5551234"},
       "wait 20\nhangup\n",
       {"18.000 ring 3 not-answered", "18.000 log Line 1 5551234 [Not Answered]", "20.000 end"},
       {"state Answered"}},
      {"a key leads the menu to another OGM",
       "",
       {"--caller", "5551234"},
       "wait 19\nkey 2\nwait 10\n",
       {"18.000 play OGMs/Default Answering Message.wav", "19.000 play OGMs/Menu Two.wav",
        "20.000 listen 2", "22.100 state GoodBye", "22.100 play System Prompts/GoodBye.wav",
        "22.600 hangup", "22.600 state Idle", "22.600 end"},
       {"state MailboxGreeting"}},
      {"a key whose OGM does not exist is ignored",
       "",
       {"--caller", "5551234"},
       "wait 19\nkey 9\nwait 2.5\nhangup\n",
       {"18.000 play OGMs/Default Answering Message.wav", "20.000 listen 3", "21.500 state Idle", "21.500 end"},
       {"play OGMs/Missing.wav", "hangup"}},
      {"a caller whose script is over waits 20 rings, then gives up",
       "[state]\non=false\n",
       {"--caller", "5551234"},
       "# says nothing\n",
       {"18.000 log Line 1 5551234 [Not Answered]", "114.000 ring 19 not-answered", "120.000 end"},
       {"ring 20 not-answered", "state Answered"}},
      {"--line rings the line of that section",
       "[line1]\nuse=true\ndevice=1\nname=Back Office\n",
       {"--line", "1", "--caller", "777"},
       "wait 21\nhangup\n",
       {"18.000 ring 3 answered", "18.000 log Back Office 777 [Answered]", "21.000 end"},
       {}},
      {"blind transfer dialled with a flash and a pause",
       "",
       {"--caller", "5551234"},
       "wait 19\nkey 3\nwait 40\n",
       {"19.000 state Dialling", "19.000 dial !", "19.500 listen 0.75", "20.300 dial 200",
        "20.900 state BlindTransfer", "20.900 hangup", "20.900 end"},
       {"transfer !,200"},
       transferOgm},
      {"blind transfer by the telephony service",
       "[transfer]\nblindtapi=true\n",
       {"--caller", "5551234"},
       "wait 19\nkey 3\nwait 40\n",
       {"19.000 state BlindTransfer", "19.000 transfer !,200", "19.000 state Idle", "19.000 end"},
       {"hangup", "dial !"},
       transferOgm},
      {"a fax calling tone hands the call off; nobody takes it, so the system hangs up",
       "",
       {"--caller", "5551234"},
       "wait 19\nfax\nwait 10\n",
       {"18.000 play OGMs/Default Answering Message.wav", "19.500 faxhandoff", "19.500 hangup", "19.500 end"},
       {"listen 3"}},
      {"a plug-in's output is waited for: it sets the variable that the next OGM reads out",
       "",
       {"--caller", "5551234"},
       "wait 40\n",
       {"18.000 play OGMs/Default Answering Message.wav", "20.000 listen 1",
        "21.100 play System Prompts/4.wav + System Prompts/2.wav", "21.700 listen 1", "22.800 hangup",
        "22.800 end"},
       {},
       "[ivr]\nwait=1\nopen=true\nopenplugin=true\nopenfile=/bin/sh -c \"sleep 0.3; printf account=42\"\n"
       "playcomplete=go\nplaycompletego=Read\n"},
      {"play: the file, then the OGM from the start with its repeats restored",
       "",
       {"--caller", "5551234"},
       "wait 19\nkey 1\nwait 30\n",
       {"19.000 state FilePlaying", "19.000 play extra.wav", "20.500 state OgmPlaying",
        "20.500 play OGMs/Default Answering Message.wav", "22.500 listen 3",
        "25.600 play OGMs/Default Answering Message.wav", "27.600 listen 3", "30.700 state GoodBye"},
       {},
       "[ivr]\nwait=3\nrepeat=1\npress1=play\npress1playfile=$DATA/extra.wav\n"},
      {"invalid, noresponse and repeat",
       "",
       {"--caller", "5551234"},
       "wait 19\nkey 1\nwait 1\nkey 3\nwait 0.5\nkey 2\nwait 30\n",
       {"19.000 state InvalidPrompt", "19.000 play System Prompts/InvalidOption.wav",
        "19.500 play OGMs/Default Answering Message.wav", "20.500 state OgmPlaying",
        "20.500 play OGMs/Default Answering Message.wav", "22.500 listen 3", "25.600 state GoodBye"},
       {},
       "[ivr]\nwait=3\npress1=invalid\npress2=Repeat\npress3=noresponse\n"},
      {"record: the recording ends by itself, then press1recstop goes to press1recstopgo",
       "",
       {"--caller", "5551234"},
       "wait 19\nkey 1\nsay voice.wav\nwait 30\n",
       {"19.000 state RecordPrompt", "19.000 play System Prompts/RecordTone.wav", "19.500 state RecordingFile",
        "19.500 record note 5551234.wav", "22.600 play OGMs/Menu Two.wav", "25.700 state GoodBye"},
       {},
       "[ivr]\nwait=3\npress1=record\npress1recfile=$DATA/note %cid%.wav\npress1maxtime= 0:00:03.0000\n"
       "press1recalc=false\npress1recstop=go\npress1recstopgo=Menu Two\n"},
      {"confirmed transfer refused: press3transferfail goes to press3transferfailgo",
       "",
       {"--caller", "5551234"},
       "wait 19\nkey 3\nwait 2.5\nkey 2\nwait 30\n",
       {"19.000 state ConfirmedDialling", "20.300 dial 202", "20.900 state TransferQuery",
        "20.900 play System Prompts/TransferQuery.wav", "21.500 state TransferRejected", "21.500 dial !",
        "22.800 play OGMs/Menu Two.wav"},
       {"state TransferAccepted"},
       "[ivr]\nwait=3\npress3=transferconfirmed\npress3transfer=202\npress3transferfail=go\n"
       "press3transferfailgo=Menu Two\n"},
      {"number entry: '*' runs press*",
       "",
       {"--caller", "5551234"},
       "wait 19\nkey 1\nkey *\nwait 30\n",
       {"18.000 play OGMs/Default Answering Message.wav", "19.000 play OGMs/Menu Two.wav", "22.100 state GoodBye"},
       {},
       "[ivr]\nwait=3\ntype=EnterNumber\npress*=go\npress*go=Menu Two\n"},
      {"control characters of a caller's name are dropped at the line",
       "",
       {"--caller", "1", "--name", "Ann\tLee\nX"},
       "wait 20\nhangup\n",
       {"18.000 log AnnLeeX"},
       {},
       "[ivr]\nwait=1\nlog=true\nlogname=calls\nlogline=%callername%\n"},
      {"blocked caller ID",
       "",
       {"--caller", "blocked", "--name", "Bob"},
       "wait 21\nhangup\n",
       {"18.000 log Line 1 Blocked [Answered]", "21.000 end"},
       {}},
      {"no caller ID",
       "",
       {},
       "wait 21\nhangup\n",
       {"18.000 log Line 1 Unknown [Answered]", "21.000 end"},
       {}},
      {"business hours: a Monday at 10:00 is during hours (not answered)",
       "[autohours]\nenabled=true\n",
       {"--caller", "5551234", "--at", "2026-12-21 10:00:00"},
       "wait 25\nhangup\n",
       {"18.000 ring 3 not-answered", "18.000 log Line 1 5551234 [Not Answered]", "24.000 ring 4 not-answered",
        "25.000 end"},
       {"state Answered"}},
      {"business hours: a Monday at 18:00 is after hours (answered)",
       "[autohours]\nenabled=true\n",
       {"--caller", "5551234", "--at", "2026-12-21 18:00:00"},
       "wait 21\nhangup\n",
       {"18.000 ring 3 answered", "18.000 log Line 1 5551234 [Answered]", "21.000 end"},
       {}},
      {"a hang-up while audio plays counts when the owner trusts such reports",
       "[settings]\nendofcalldetectmode=1\n",
       {"--caller", "5551234"},
       "wait 19.25\nhangup\n",
       {"18.000 play OGMs/Default Answering Message.wav", "19.250 state Idle", "19.250 end"},
       {"hangup", "listen 3"}},
      {"a caller's own hang-up ends the call at once, even while audio plays",
       "",
       {"--caller", "5551234"},
       "wait 19.25\nhangup\n",
       {"18.000 play OGMs/Default Answering Message.wav", "19.250 state Idle", "19.250 end"},
       {"hangup", "listen 3", "record MailBoxes/Default ICM000000.wav"}},
      {"by default a disconnect report of the service while audio plays is not believed; the "
       "silent recording is dropped",
       "",
       {"--caller", "5551234"},
       "wait 19.25\ndisconnect\n",
       {"24.100 record MailBoxes/Default ICM000000.wav", "29.600 discarded MailBoxes/Default ICM000000.ini",
        "29.600 state GoodBye", "30.100 state Idle", "30.100 end"},
       {"hangup", "message MailBoxes/Default ICM000000.ini"}},
  };
  // The ASSERTs in this loop leave the whole test, so the cases after a failed one do not run; the
  // trace names the case that stopped it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case keeps its settings, message numbers and logs away from the next.
    test::TempFolder dir;
    MakeData(dir);
    if (!c.ogm.empty()) {
      std::string ogm = c.ogm;
      for (std::size_t at = ogm.find("$DATA/"); at != std::string::npos; at = ogm.find("$DATA/", at))
        ogm.replace(at, 6, dir.path());
      // This replaces the whole file, so keys 2 and 9 from MakeData are gone and a case must state
      // every property it needs, its wait included.
      test::WriteBytes(dir / "OGMs/Default Answering Message.ini", ogm);
    }
    // Appending keeps [line0] from MakeData. It works because each settings text opens with its
    // own section header; a bare key would land in [line0].
    if (!c.settings.empty())
      test::WriteBytes(dir / "settings.ini", test::ReadBytes(dir / "settings.ini") + c.settings);
    ProgramResult r = Call(c.args, c.script, &dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = Lines(r.out);
    // at moves just past each match, so the next expected line is searched only in what follows.
    // This proves the order, and it means that one transcript line cannot satisfy two
    // expectations.
    std::size_t at = 0;
    for (const std::string& want : c.expected) {
      auto it = std::find(lines.begin() + static_cast<std::ptrdiff_t>(at), lines.end(), want);
      ASSERT_NE(it, lines.end()) << "missing or out of order: " << want << "\n" << r.out;
      at = static_cast<std::size_t>(it - lines.begin()) + 1;
    }
    const std::vector<std::string> events = Events(r.out);
    for (const std::string& no : c.absent) EXPECT_FALSE(Has(events, no)) << no << "\n" << r.out;
    // back() needs at least one event; every case expects at least one line, and the ordered
    // search above has already found it.
    EXPECT_EQ(events.back(), "end") << r.out;
  }
}

// --at is the local time of the first ring: the call's time variable is taken at the
// answer, 18 s later.
TEST_F(TavctlCallTest, AtSetsTheTimeOfTheCall) {
  // Replaces the answering OGM with one that logs a line of variables to a log named "calls",
  // which ends up in Logs/calls.txt.
  test::WriteBytes(data / "OGMs/Default Answering Message.ini",
                   "[ivr]\nwait=1\nlog=true\nlogname=calls\nlogline=%time% %cid%\n");
  // The first ring is 10 s before midnight and the answer comes 18 s later, so the time variable
  // reads 00:00:08 and the daily log carries the date of the next day, 2026-01-11.
  ProgramResult r = Call({"--caller", "555", "--at", "2026-01-10 23:59:50"}, "wait 21\nhangup\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(Lines(r.out), "18.000 log 00:00:08 555")) << r.out;
  EXPECT_NE(test::ReadBytes(data / "Logs/calls.txt").find("00:00:08 555"), std::string::npos);
  // The call log of the day the call was answered on.
  EXPECT_NE(test::ReadBytes(data / "Logs/Log 2026-01-11.txt").find("555 [Answered]"), std::string::npos);
}

// Guessing access codes across calls (each call a new process, so across restarts
// too): the 10th wrong code within the hour locks the mailbox for 15 minutes, during
// which its right code gets "InvalidAccessCode" and "GoodBye"; guessing on after the
// lock doubles the next one; tavctl mailbox unlock lifts it.
TEST_F(TavctlCallTest, AccessLockoutAcrossCalls) {
  test::WriteBytes(data / "OGMs/Default Answering Message.ini", "[ivr]\nwait=3\npress9=mailboxaccess\n");
  // Sales is the only mailbox in this folder with remoteaccess=true. The e-mail settings are there
  // for the lock notice that the notify runs below must send.
  test::WriteBytes(data / "MailBoxes/Sales.mbx",
                   "[mbx]\nremoteaccess=true\naccesscode=1234\nsendemail=true\nemailaddress=o@example.com\n");
  // Prompts that only mailbox access needs; MakeData does not write them.
  for (const char* p : {"EnterAccessCode", "InvalidAccessCode", "NoMoreMessagesMenu"})
    WriteWav(data / (std::string("System Prompts/") + p + ".wav"), 0.5, 500);
  const std::string locked = "log Line 1 5551234 [Access Locked] Sales";
  const std::string invalidThenGoodBye = "play System Prompts/InvalidAccessCode.wav + System Prompts/GoodBye.wav";
  // One call at the time given: key 9, then each code followed by '#'.
  const auto call = [&](const std::string& at, const std::vector<std::string>& codes) {
    // Key 9 comes at 19 s, one second into the answering OGM. The first code starts at 20 s with
    // 0.2 s after each digit, so a code of four digits is complete at 20.8 s when '#' is pressed.
    std::string script = "wait 19\nkey 9\nwait 1\n";
    for (const std::string& code : codes) {
      for (char ch : code) script += std::string("key ") + ch + "\nwait 0.2\n";
      script += "key #\nwait 1\n";
    }
    script += "wait 5\nhangup\n";
    ProgramResult r = Call({"--caller", "5551234", "--at", "2026-12-21 " + at}, script);
    EXPECT_EQ(r.status, 0) << r.err;
    return Events(r.out);
  };
  // A key of Sales.mbx as the file holds it ("(none)" when missing).
  const auto key = [&](const std::string& name) {
    for (const std::string& l : Lines(test::ReadBytes(data / "MailBoxes/Sales.mbx"))) {
      // Lines splits at the newline only, so a file with CRLF endings leaves a carriage return on
      // each value, which would spoil the comparisons.
      const std::string line = l.ends_with('\r') ? l.substr(0, l.size() - 1) : l;
      // The "=" is part of the prefix, so that a name which begins another, as accesslock begins
      // accesslockmail and accesslocklength, cannot pick up the wrong key.
      if (line.starts_with(name + "=")) return line.substr(name.size() + 1);
    }
    return std::string("(none)");
  };
  // Three calls with three wrong codes each make nine failures, one short of the lock. Each call
  // must end in GoodBye after its third wrong code without any lock being logged.
  for (const char* at : {"10:00:00", "10:01:00", "10:02:00"}) {
    SCOPED_TRACE(at);
    const auto events = call(at, {"1111", "2222", "3333"});
    EXPECT_FALSE(Has(events, locked));
    EXPECT_TRUE(Has(events, "state GoodBye"));
  }
  EXPECT_EQ(key("accessfailures"), "9");
  // The 10th wrong code: locked, the caller hears the two prompts and the line drops.
  auto events = call("10:03:00", {"4444", "5555"});
  EXPECT_TRUE(Has(events, locked));
  EXPECT_TRUE(Has(events, invalidThenGoodBye));
  // "4444" is the 10th failure and sets the lock. The script still sends "5555", but only one
  // invalid code may be logged, so the second must not count as another guess.
  EXPECT_EQ(std::count(events.begin(), events.end(), "log Line 1 5551234 [Invalid Access Code]"), 1);
  EXPECT_EQ(key("accesslockmail"), "true");
  // One e-mail to the owner, sent by the notification worker.
  {
    test::ScriptedSmtpServer smtp;
    // The server picks its port at run time, so the [email] section can only be written once it
    // exists.
    test::WriteBytes(data / "settings.ini", test::ReadBytes(data / "settings.ini") +
                                                "[email]\nusemapi=false\nmailhost=127.0.0.1\nsmtpport=" +
                                                std::to_string(smtp.port()) + "\nfromemail=tav@example.com\n");
    // The first pass sends the notice and the second must find nothing to send, which shows that
    // the notice is marked as done and goes out once.
    for (int pass = 0; pass < 2; ++pass) {
      ProgramResult n = test::RunProgram({TAVCTL_PATH, "--data", data.path(), "notify"}, scratch.path());
      EXPECT_EQ(n.status, 0) << n.err;
      EXPECT_EQ(n.out.find("Sales.mbx sent") != std::string::npos, pass == 0) << n.out;
    }
    EXPECT_EQ(smtp.delivered(), 1);
    EXPECT_EQ(key("accesslockmail"), "false");
  }
  // The right code while locked sounds like a wrong one.
  events = call("10:10:00", {"1234"});
  // The lock began at about 10:03:21, so at 10:10 it has some eight minutes left. The right code
  // must give the same prompts as a wrong one, so the caller cannot tell that it was right.
  EXPECT_TRUE(Has(events, locked));
  EXPECT_TRUE(Has(events, invalidThenGoodBye));
  EXPECT_FALSE(Has(events, "state MessagePlaying") || Has(events, "state NoMoreMessages"));
  // After 15 minutes the right code opens it again.
  events = call("10:18:30", {"1234"});
  // 15 minutes from about 10:03:21 end at about 10:18:21; this call starts at 10:18:30 and enters
  // its code some 20 s after that.
  EXPECT_FALSE(Has(events, locked));
  EXPECT_TRUE(Has(events, "state NoMoreMessages"));

  // Guessing goes on within the hour: the next lock is twice as long.
  for (const char* at : {"10:20:00", "10:21:00", "10:22:00"}) call(at, {"1111", "2222", "3333"});
  events = call("10:23:00", {"4444"});
  EXPECT_TRUE(Has(events, locked));
  EXPECT_EQ(key("accesslocklength"), "30");
  // The second lock starts at about 10:23:21. A 15 minute lock would be over by 10:39, so being
  // refused at 10:50 proves the 30 minutes.
  EXPECT_TRUE(Has(call("10:50:00", {"1234"}), locked));

  // The owner lifts it.
  ProgramResult r = test::RunProgram({TAVCTL_PATH, "--data", data.path(), "mailbox", "unlock", "Sales"}, scratch.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "unlocked Sales\n");
  // Without the unlock the mailbox would stay closed until about 10:53, so success at 10:51 comes
  // from the command and not from time running out.
  EXPECT_TRUE(Has(call("10:51:00", {"1234"}), "state NoMoreMessages"));
  EXPECT_EQ(key("accesslockeduntil"), "(none)");
  // A name without a mailbox and a name that leads out of the folder with "../" must both end with
  // exit code 2.
  r = test::RunProgram({TAVCTL_PATH, "--data", data.path(), "mailbox", "unlock", "Nobody"}, scratch.path());
  EXPECT_EQ(r.status, 2);
  r = test::RunProgram({TAVCTL_PATH, "--data", data.path(), "mailbox", "unlock", "../Sales"}, scratch.path());
  EXPECT_EQ(r.status, 2);
}

TEST_F(TavctlCallTest, ScriptFromStandardInputGivesTheSameTranscript) {
  const std::string script = "wait 19\nkey 2\nwait 10\n";
  test::TempFolder other;
  MakeData(other);
  // The two calls use different folders with equal contents, so neither sees logs or messages of
  // the other. Equal output also shows that the transcript does not contain the data folder's
  // path.
  ProgramResult fromFile = Call({"--caller", "5551234"}, script, &other);
  ProgramResult fromStdin = CallStdin({"--caller", "5551234"}, script);
  ASSERT_EQ(fromStdin.status, 0) << fromStdin.err;
  EXPECT_EQ(fromStdin.err, "");
  // Without this check two empty transcripts would pass as equal.
  EXPECT_FALSE(fromStdin.out.empty());
  EXPECT_EQ(fromStdin.out, fromFile.out);
}

TEST_F(TavctlCallTest, TheSameScriptGivesTheSameTranscript) {
  // The script crosses several paths: key 9 is ignored, the voice starts at 25 s after recording
  // began at 24.1, and key 2 arrives at 28.5 while the voice still plays.
  const std::string script = "wait 19\nkey 9\nwait 6\nsay voice.wav\nwait 3.5\nkey 2\nwait 30\n";
  std::string first;
  for (int run = 0; run < 2; ++run) {
    // A folder used twice would carry the recording and logs of the first run into the second. The
    // fixed --at in the call does the same for the clock.
    test::TempFolder dir;
    MakeData(dir);
    ProgramResult r = Call({"--caller", "5551234", "--at", "2026-12-21 18:00:00"}, script, &dir);
    ASSERT_EQ(r.status, 0) << r.err;
    if (run == 0) {
      first = r.out;
      EXPECT_TRUE(Has(Events(r.out), "end")) << r.out;
    } else {
      EXPECT_EQ(r.out, first);
    }
  }
}

TEST_F(TavctlCallTest, BadScriptLinesNameTheLine) {
  struct Case {
    std::string script;
    int line;
  };
  // Numbers count from 1 and include comments and blank lines: "key 12" is the fourth line of its
  // script although only one command stands before it.
  const std::vector<Case> cases = {
      {"wait\n", 1},
      {"# comment\n\nwait 2\nkey 12\n", 4},
      {"wait -1\n", 1},
      {"wait 1\ntone busy\n", 2},
      {"hangup now\n", 1},
      {"dance\n", 1},
      {"say\n", 1},
      {"wait 1\n# the voice\nsay nothere.wav\n", 3},  // the caller's audio must be readable
  };
  for (const Case& c : cases) {
    ProgramResult r = Call({}, c.script);
    EXPECT_EQ(r.status, 2) << c.script;
    // Empty output means that not even the first ring was reported, although some scripts start
    // with good lines. The whole script has to be checked before the call begins.
    EXPECT_EQ(r.out, "") << c.script;
    const std::vector<std::string> err = Lines(r.err);
    ASSERT_EQ(err.size(), 1u) << r.err;
    EXPECT_TRUE(err[0].starts_with("tavctl: ")) << r.err;
    EXPECT_NE(err[0].find(" line " + std::to_string(c.line) + ": "), std::string::npos) << r.err;
  }
  // Nothing was called: no log, no message.
  EXPECT_FALSE(std::filesystem::exists(data / "MailBoxes/Default ICM000000.ini"));
}

TEST_F(TavctlCallTest, BadArguments) {
  // Call appends the script path, so a bare --line or --caller is followed by that path and not by
  // nothing. "64" is one past the highest section number, 63; "3" is in range but settings.ini has
  // no [line3]; February 30 is well formed but no such day exists.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--line"}, {"--line", "64"}, {"--line", "x"}, {"--caller"}, {"--at", "2026-02-30 10:00:00"},
           {"--at", "10:00"}, {"--bogus"}, {"--line", "3"}}) {
    ProgramResult r = Call(args, "wait 1\n");
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
  }
  // No script argument at all, not even "-"; the next run names a file that does not exist, and
  // the error must contain its name.
  ProgramResult r = test::RunProgram({TAVCTL_PATH, "--data", data.path(), "call"}, scratch.path());
  EXPECT_EQ(r.status, 2);
  r = test::RunProgram({TAVCTL_PATH, "--data", data.path(), "call", data / "none.txt"}, scratch.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("none.txt"), std::string::npos);
  // A mistyped data folder is not created.
  test::WriteBytes(scratch / "s.txt", "wait 1\n");
  // The script is valid and lies outside the missing folder, so the folder is the only thing wrong
  // with this call.
  r = test::RunProgram({TAVCTL_PATH, "--data", data / "missing", "call", scratch / "s.txt"}, scratch.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(std::filesystem::exists(data / "missing"));
}

}  // namespace
}  // namespace tav
