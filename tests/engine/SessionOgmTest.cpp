// The OGM interpreter in scripted calls: repeats and waits, the action words, "play"
// and restart, OGM entry (custom log, announcement, plug-ins), number reading, the
// MP3 fallback and number entry. Calls are answered at 18 s (ring 3).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "support/engine/SessionHarness.h"
#include "store/CallLog.h"

namespace tav::test {
namespace {

const std::string kMain = "play OGMs/Main.wav";

// Main (2 s of audio) answers the calls.
void UseMain(SessionHarness& h, const SessionHarness::Keys& ivr) {
  // Has to run before the call, as the OGM is chosen when the call is answered.
  h.Ogm("Main", 2000, ivr);
  h.Set("settings", "ogm", "Main");
}

// Clamped, so a start beyond the log gives an empty transcript and a plain test failure instead of
// an invalid range.
Transcript From(const Transcript& log, std::size_t first) {
  return Transcript(log.begin() + static_cast<std::ptrdiff_t>(std::min(first, log.size())), log.end());
}

// Repeat 2 means three plays. One round is 2 s of audio and a 6 s wait, so the plays start at 18,
// 26 and 34 and the last wait ends at 42. The 60000 in the log is only the limit given to the
// line; the wait of 6 s ends it earlier.
TEST(SessionOgm, RepeatTwoWaitSixThenPlayComplete) {
  struct Case {
    const char* playcomplete;
    // An empty playcomplete behaves like "noresponse": the GoodBye prompt, which lasts one second,
    // then the hang-up.
    Transcript tail;
  } cases[] = {
      {"", {"42.000 play System Prompts/GoodBye.wav", "43.000 hangup"}},
      {"noresponse", {"42.000 play System Prompts/GoodBye.wav", "43.000 hangup"}},
      {"hangup", {"42.000 hangup"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.playcomplete);
    SessionHarness h;
    UseMain(h, {{"repeat", "2"}, {"wait", "6"}, {"playcomplete", c.playcomplete}});
    ASSERT_EQ(h.Call(), 3);
    h.RunFor(120000);
    Transcript expected = {"18.000 " + kMain, "20.000 listen 60000", "26.000 " + kMain,
                           "28.000 listen 60000", "34.000 " + kMain, "36.000 listen 60000"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(From(h.log, 1), expected);  // after the call-log entry
    EXPECT_EQ(h.session->state, CallState::Idle);
  }
}

// The key comes while Main is still playing, one second before its end. Where the action does
// nothing, the play is not interrupted and the wait starts at 20.000 as usual; any other row shows
// a new entry at 19.000. Action words are matched without regard to case.
TEST(SessionOgm, ActionWordsOnAKey) {
  struct Case {
    const char* name;
    SessionHarness::Keys ivr;
    Transcript after;  // from the key at 19 s up to 22.5 s
  } cases[] = {
      {"GO in capitals", {{"press1", "GO"}, {"press1go", "Second"}},
       {"19.000 play OGMs/Second.wav", "21.000 listen 60000"}},
      {"go to a variable's OGM", {{"press1", "go"}, {"press1go", "%target%"}},
       {"19.000 play OGMs/Second.wav", "21.000 listen 60000"}},
      {"go to a missing OGM does nothing", {{"press1", "go"}, {"press1go", "Missing"}},
       {"20.000 listen 60000"}},
      {"noresponse does nothing", {{"press1", "noresponse"}}, {"20.000 listen 60000"}},
      {"no action does nothing", {}, {"20.000 listen 60000"}},
      {"unknown word does nothing", {{"press1", "dance"}}, {"20.000 listen 60000"}},
      {"invalid, then the OGM again", {{"press1", "Invalid"}},
       {"19.000 play System Prompts/InvalidOption.wav", "20.000 " + kMain, "22.000 listen 60000"}},
      {"repeat", {{"press1", "repeat"}}, {"19.000 " + kMain, "21.000 listen 60000"}},
      {"goodbye", {{"press1", "goodbye"}},
       {"19.000 play System Prompts/GoodBye.wav", "20.000 hangup"}},
      {"hangup", {{"press1", "HangUp"}}, {"19.000 hangup"}},
      {"play, then the OGM again", {{"press1", "play"}, {"press1playfile", "%data%Extra.wav"}},
       {"19.000 play Extra.wav", "22.000 " + kMain}},
      // The encoder pads the 3 s to whole frames.
      {"play an MP3 file", {{"press1", "play"}, {"press1playfile", "%data%Extra.mp3"}},
       {"19.000 play Extra.mp3", "22.168 " + kMain}},
      {"play a missing file: the OGM again at once", {{"press1", "play"}, {"press1playfile", "%data%None.wav"}},
       {"19.000 play None.wav", "19.000 " + kMain, "21.000 listen 60000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionHarness h;
    UseMain(h, c.ivr);
    h.Ogm("Second", 2000, {});
    WriteWav(h.data + "Extra.wav", 3000);
    // The encoder runs only for the row that names an MP3 file, so the others do not depend on it.
    for (const auto& [k, v] : c.ivr)
      if (v.ends_with(".mp3")) {
        ASSERT_EQ(std::system(("lame --quiet '" + h.data + "Extra.wav' '" + h.data + "Extra.mp3'").c_str()), 0)
            << "lame is needed";
      }
    ASSERT_EQ(h.Call(), 3);
    // Set after the answer, because answering replaces the variables. The names are still expanded
    // in time, as that happens when the key is pressed.
    h.session->variables.SetVariable("target", "Second");
    h.session->variables.SetVariable("data", h.data);
    h.At(19000);
    const std::size_t mark = h.log.size();
    h.Key('1');
    // Far enough to see the 3 s file end and Main start again at 22.000, but before Main's next
    // wait at 24.000.
    h.At(22500);
    EXPECT_EQ(From(h.log, mark), c.after);
  }
}

// No wait is given, so the default of 6 s applies: plays at 18 and 26, the second one ending at
// 28. After the file the OGM starts afresh with its full count, so it is heard twice more, at 32
// and 40, before GoodBye at 48.
TEST(SessionOgm, PlayRestartsTheOgmWithItsRepeatCount) {
  SessionHarness h;
  UseMain(h, {{"repeat", "1"}, {"press1", "play"}, {"press1playfile", h.data + "Extra.wav"}});
  WriteWav(h.data + "Extra.wav", 3000);
  ASSERT_EQ(h.Call(), 3);
  h.At(29000);  // the one repeat is used up: the OGM plays for the second time
  // Checked before the key, to show that the count seen later was restored and not left over.
  EXPECT_EQ(h.session->repeatCount, 0);
  h.Key('1');
  EXPECT_EQ(h.session->state, CallState::FilePlaying);
  h.RunFor(120000);
  // Five entries come first: the call-log entry, then two plays with their waits.
  EXPECT_EQ(From(h.log, 5), (Transcript{"29.000 play Extra.wav", "32.000 " + kMain,
                                        "34.000 listen 60000", "40.000 " + kMain,
                                        "42.000 listen 60000",
                                        "48.000 play System Prompts/GoodBye.wav",
                                        "49.000 hangup"}));
}

// No logline is given, so the default line is written: date, time, line name and number. The line
// has no name either, so %linename% becomes line0 in the announced path.
TEST(SessionOgm, EntryWritesTheCustomLogAndAnnouncesTheCall) {
  SessionHarness h;
  UseMain(h, {{"log", "true"},
              {"logname", "Calls"},
              {"announcecall", "true"},
              {"announceplay", h.data + "%linename%.wav"}});
  ASSERT_EQ(h.Call(), 3);
  // The date is taken from the call's own variable, so the test does not fix its format. The time
  // is the start at 10:00:00 plus 18 s of ringing.
  const std::string entry = h.session->variables.GetVariable("date", "?") + ",10:00:18,line0,5551234";
  EXPECT_EQ(h.tracer->logged.back(), entry);
  // The line break in front shows that the entry starts a line of its own.
  EXPECT_NE(ReadBytes(h.data + "Logs/Calls.txt").find("\r\n" + entry), std::string::npos);
  // Only the last message is looked at, because the caller-ID pop-up was sent earlier, on ring 2.
  EXPECT_EQ(h.notify.calls.back(), "+3 " + h.data + "line0.wav");
}

// A plug-in program written as a script (it is a program like any other; the
// command line is not given to a shell).
std::string WritePlugin(SessionHarness& h, const std::string& body) {
  const std::string path = h.data + "plugin.sh";
  // The first line names the interpreter; with the execute bit set below, the file can be started
  // directly.
  WriteBytes(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

bool WaitForOutput(SessionHarness& h) {
  // The program runs in real time, not on the harness clock, so this waits up to 5 real seconds.
  // It returns false if no output came.
  return h.loop.RunUntilReal([&] { return h.session->programRunner.OutputReady(); }, 5000);
}

TEST(SessionOgm, PluginOutputBecomesVariablesWhenThePlayEnds) {
  SessionHarness h;
  // printf turns %% into %, so the program writes name=John+Smith%21. Decoding makes the plus a
  // space and %21 an exclamation mark.
  const std::string plugin = WritePlugin(h, "printf 'account=1234&name=John+Smith%%21'");
  UseMain(h, {{"open", "true"}, {"openplugin", "true"}, {"openfile", plugin}});
  ASSERT_EQ(h.Call(), 3);
  EXPECT_TRUE(h.session->programRunner.Running());
  ASSERT_TRUE(WaitForOutput(h));
  // Not before the OGM has finished playing.
  EXPECT_EQ(h.session->variables.GetVariable("account", "-"), "-");
  h.At(20000);
  EXPECT_EQ(h.session->variables.GetVariable("account", "-"), "1234");
  EXPECT_EQ(h.session->variables.GetVariable("name", "-"), "John Smith!");
  // Once the output has been taken over, the runner is free again.
  EXPECT_FALSE(h.session->programRunner.Running());
}

// The harness clock jumps to 20 s at once, while the program sleeps 0.2 s of real time, so the
// first play ends without output. Anything that arrives later must not be taken up at the end of
// the second play, at 28 s.
TEST(SessionOgm, PluginOutputAfterTheNextPlayIsIgnored) {
  SessionHarness h;
  const std::string plugin = WritePlugin(h, "sleep 0.2; printf 'late=1'");
  UseMain(h, {{"open", "true"}, {"openplugin", "true"}, {"openfile", plugin}});
  ASSERT_EQ(h.Call(), 3);
  h.At(20000);  // the OGM ends before the reader has been given a chance to report
  const bool ready = WaitForOutput(h);
  h.At(28000);  // the second play ends
  // The output may never be reported, depending on timing; then there is nothing left to check.
  if (ready) {
    EXPECT_EQ(h.session->variables.GetVariable("late", "-"), "-");
  }
}

TEST(SessionOgm, HostileCallerNameInAPluginCommandLine) {
  SessionHarness h;
  UseMain(h, {{"open", "true"},
              {"openplugin", "true"},
              {"openfile", std::string(TAV_ECHO_ARGS) + " %callername% %cid%"}});
  // The name carries a double quote, spaces and shell characters. The quote is removed and the
  // rest arrives unchanged as one argument, so the program counts two: the name and the number.
  const std::string name = "x\" ;$(touch pw) `id` 'q";
  ASSERT_EQ(h.Call("555;rm -rf", name), 3);
  ASSERT_TRUE(WaitForOutput(h));
  h.At(20000);
  const engine::CallVariables& v = h.session->variables;
  EXPECT_EQ(v.GetVariable("n", ""), "2");
  EXPECT_EQ(v.GetVariable("a1", ""), "x ;$(touch pw) `id` 'q");
  EXPECT_EQ(v.GetVariable("a2", ""), "555;rm -rf");
  // What a plug-in set counts as the caller's.
  ASSERT_NE(v.FindVariable("a1"), nullptr);
  EXPECT_TRUE(v.FindVariable("a1")->fromCaller);
}

TEST(SessionOgm, OrdinaryProgramIsStartedAndNotRead) {
  SessionHarness h;
  const std::string mark = h.data + "ran";
  // The quotes keep the path one argument even if it has spaces in it.
  UseMain(h, {{"open", "true"}, {"openfile", std::string(TAV_ECHO_ARGS) + " --touch \"" + mark + "\""}});
  ASSERT_EQ(h.Call(), 3);
  // Without openplugin the runner does not keep the program, so the file it creates is the only
  // sign that it ran.
  EXPECT_FALSE(h.session->programRunner.Running());
  EXPECT_TRUE(h.loop.RunUntilReal([&] { return std::filesystem::exists(mark); }, 5000));
}

// A playex file is used when it exists; when it is missing, the OGM's MP3 is played even though
// the WAV is there. Otherwise the WAV comes before the MP3. With neither, the WAV is still named
// in the log. A number is read from parts: 47 is 40.wav followed by 7.wav.
TEST(SessionOgm, AudioSources) {
  // Checked once up front, so a missing encoder gives one clear failure.
  ASSERT_EQ(std::system("command -v lame >/dev/null"), 0) << "lame is needed";
  struct Case {
    const char* name;
    bool wav, mp3;
    SessionHarness::Keys ivr;
    std::string played;
  } cases[] = {
      {"own wav", true, true, {}, "OGMs/Main.wav"},
      {"mp3 when there is no wav", false, true, {}, "OGMs/Main.mp3"},
      {"playex file", true, true, {{"playex", "true"}, {"playexfile", "%data%Extra.wav"}}, "Extra.wav"},
      {"playex file missing: the OGM's mp3", true, true,
       {{"playex", "true"}, {"playexfile", "%data%None.wav"}}, "OGMs/Main.mp3"},
      {"nothing at all", false, false, {}, "OGMs/Main.wav"},
      {"readnumber", true, false,
       {{"readnumber", "true"}, {"readnumbervar", "callsequenceno"}, {"readnumbertype", "1"}},
       "System Prompts/40.wav + System Prompts/7.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionHarness h;
    UseMain(h, c.ivr);
    // The stored value is the number the next answered call gets, so this call's callsequenceno is
    // 47.
    h.Set("state", "callsequenceno", "47");
    WriteWav(h.data + "Extra.wav", 1000);
    const std::string wav = h.data + "OGMs/Main.wav";
    if (c.mp3) {
      ASSERT_EQ(std::system(("lame --quiet '" + wav + "' '" + h.data + "OGMs/Main.mp3'").c_str()), 0);
    }
    // Removed only now, because the MP3 above is made from this file.
    if (!c.wav) std::filesystem::remove(wav);
    // %data% is set after the answer, so replay the OGM once it is there.
    ASSERT_EQ(h.Call(), 3);
    h.session->variables.SetVariable("data", h.data);
    const std::size_t mark = h.log.size();
    h.session->PlayOgm();
    // Stops here if nothing was logged, as the next line reads the entry at mark.
    ASSERT_GT(h.log.size(), mark);
    EXPECT_EQ(h.log[mark], "18.000 play " + c.played);
    if (!c.wav && !c.mp3) {
      EXPECT_EQ(h.log.back(), "18.000 listen 60000");  // nothing to play: the wait at once
    }
  }
}

// The fourth digit reaches maxdigits and completes the entry without a '#' from the caller, yet it
// is the action of press# that runs. Second has no type, so the mode returns to Menu.
TEST(SessionOgm, NumberEntryRunsPressHashWhenComplete) {
  SessionHarness h;
  UseMain(h, {{"type", "EnterNumber"}, {"maxdigits", "4"}, {"press#", "go"}, {"press#go", "Second"}});
  h.Ogm("Second", 2000, {});
  ASSERT_EQ(h.Call(), 3);
  EXPECT_EQ(h.session->mode, CallMode::NumberEntry);
  for (char k : std::string("123")) h.Key(k);
  EXPECT_EQ(h.session->digitCount, 3);
  // Three digits are fewer than maxdigits, so nothing has been decided yet.
  EXPECT_EQ(h.session->ogmFile, h.OgmIni("Main"));
  h.Key('4');
  EXPECT_EQ(h.session->variables.GetVariable("number", ""), "1234");
  EXPECT_EQ(h.session->ogmFile, h.OgmIni("Second"));
  EXPECT_EQ(h.session->mode, CallMode::Menu);
}

TEST(SessionOgm, NumberEntryWithoutPressHashHangsUp) {
  SessionHarness h;
  UseMain(h, {{"type", "enternumber"}});
  ASSERT_EQ(h.Call(), 3);
  h.Key('#');
  // A '#' with no digits sets the variable to an empty text. The default "-" would appear if it
  // had not been set at all.
  EXPECT_EQ(h.session->variables.GetVariable("number", "-"), "");
  EXPECT_EQ(h.log.back(), "18.000 hangup");
}

// 5000 is above the limit of 99, so no action runs: the prompt plays for one second and Main
// starts again at 19.000. The first two entries, the call log and Main's first play, are skipped.
TEST(SessionOgm, NumberOutOfRangePlaysInvalidNumberAndStartsAgain) {
  SessionHarness h;
  UseMain(h, {{"type", "enternumber"}, {"varlimit", "true"}, {"varlimitmax", "99"}});
  ASSERT_EQ(h.Call(), 3);
  for (char k : std::string("5000")) h.Key(k);
  EXPECT_EQ(h.session->state, CallState::InvalidPrompt);
  h.At(19000);
  EXPECT_EQ(From(h.log, 2), (Transcript{"18.000 play System Prompts/InvalidNumber.wav",
                                        "19.000 " + kMain}));
  // Cleared for the new attempt; digits left over would be joined to the next number.
  EXPECT_EQ(h.session->digitCount, 0);
}

}  // namespace
}  // namespace tav::test

namespace tav::test {
namespace {

// press1 records; when the recording ends by itself, press1recstop runs, and its "go"
// target is in press1recstopgo.
TEST(SessionOgm, RecordActionThenNestedFollowUp) {
  struct Case {
    const char* name;
    SessionHarness::Keys ivr;
    std::string after;  // what follows the end of the recording at 25 s
  } cases[] = {
      {"press1recstopgo", {{"press1recstop", "go"}, {"press1recstopgo", "After"}},
       "25.000 play OGMs/After.wav"},
      {"press1recstop empty", {}, "25.000 play System Prompts/GoodBye.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionHarness h;
    // The keys that both rows need; the follow-up keys of the row are added behind them.
    SessionHarness::Keys ivr = {{"press1", "record"},
                                {"press1recfile", h.data + "Note.wav"},
                                {"press1maxtime", " 0:00:05.0000"},
                                {"press1recalc", "false"}};
    ivr.insert(ivr.end(), c.ivr.begin(), c.ivr.end());
    UseMain(h, ivr);
    h.Ogm("After", 2000, {});
    ASSERT_EQ(h.Call(), 3);
    h.At(19000);
    h.Key('1');
    h.At(25000);
    // The expected state is derived from the row's text: a play of After means an OGM, anything
    // else the GoodBye prompt.
    EXPECT_EQ(h.session->state, c.after.find("After") != std::string::npos ? CallState::OgmPlaying
                                                                           : CallState::GoodBye);
    EXPECT_EQ(h.log.back(), c.after);
    EXPECT_EQ(h.Matching("record silence").size(), 1u);
  }
}

// Names an OGM gives are plain names, and its play and record paths stay inside the
// data folder unless they are absolute: what would lead elsewhere does nothing.
TEST(SessionOgm, NamesAndPathsStayInTheDataFolder) {
  // The key at 19 s leaves no trace and Main plays on to its end at 20 s.
  const Transcript nothing = {"20.000 listen 60000"};
  const Transcript playsExtra = {"19.000 play Extra.wav", "22.000 " + kMain};
  const Transcript recordTone = {"19.000 play System Prompts/RecordTone.wav"};
  // A path with ".." is refused even where it would lead back into the folder, as in
  // OGMs/../Extra.wav. Variables are expanded before the check, so a ".." that comes from %up% is
  // refused as well. Names for "go" and "mailbox" may not hold a slash at all.
  struct Case {
    const char* name;
    SessionHarness::Keys ivr;
    Transcript after;
  } cases[] = {
      {"relative play path: inside the data folder", {{"press1", "play"}, {"press1playfile", "Extra.wav"}}, playsExtra},
      {"absolute play path", {{"press1", "play"}, {"press1playfile", "%data%Extra.wav"}}, playsExtra},
      {"relative play path out of the folder", {{"press1", "play"}, {"press1playfile", "../outside/evil.wav"}}, nothing},
      {"absolute play path with ..", {{"press1", "play"}, {"press1playfile", "%data%OGMs/../Extra.wav"}}, nothing},
      {"a variable that makes a ..", {{"press1", "play"}, {"press1playfile", "%up%/Extra.wav"}}, nothing},
      {"go to a name with a /", {{"press1", "go"}, {"press1go", "../OGMs/Second"}}, nothing},
      {"go to ..", {{"press1", "go"}, {"press1go", ".."}}, nothing},
      {"mailbox name with a /", {{"press1", "mailbox"}, {"press1mbx", "../../evil"}}, nothing},
      {"relative record path: inside the data folder", {{"press1", "record"}, {"press1recfile", "Note.wav"}}, recordTone},
      {"record path out of the folder", {{"press1", "record"}, {"press1recfile", "../Note.wav"}}, nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionHarness h;
    UseMain(h, c.ivr);
    h.Ogm("Second", 2000, {});
    WriteWav(h.data + "Extra.wav", 3000);
    ASSERT_EQ(h.Call(), 3);
    h.session->variables.SetVariable("data", h.data);
    // Both variables are set after the answer, which would have replaced them.
    h.session->variables.SetVariable("up", "..");
    h.At(19000);
    const std::size_t mark = h.log.size();
    h.Key('1');
    // The tone lasts until 20 s, so stopping at 19.5 s keeps the start of the recording out of the
    // comparison.
    h.At(c.after == recordTone ? 19500 : 22500);
    EXPECT_EQ(From(h.log, mark), c.after);
  }
  // The record path resolved inside the data folder, not the program's current one.
  {
    SessionHarness h;
    UseMain(h, {{"press1", "record"}, {"press1recfile", "Note.wav"}, {"press1maxtime", " 0:00:05.0000"},
                {"press1recalc", "false"}});
    ASSERT_EQ(h.Call(), 3);
    h.At(19000);
    h.Key('1');
    // One second past the end of the recording: 19 s, 1 s of tone and 5 s of recording make 25 s.
    h.At(26000);
    // Counts the recorder's entries; the space after the word keeps out longer words that begin
    // with it.
    EXPECT_EQ(h.Matching("record ").size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(h.data + "Note.wav"));
  }
  // A custom log name with a '/' writes no log.
  {
    SessionHarness h;
    UseMain(h, {{"log", "true"}, {"logname", "../../evil"}, {"logline", "hello"}});
    ASSERT_EQ(h.Call(), 3);
    // The line's text is searched for in the transcript, so an entry under some other log name
    // would be noticed too.
    EXPECT_TRUE(h.Matching("hello").empty());
    // From the Logs folder, ../../evil leads one level above the data folder, which is the place
    // looked at here.
    EXPECT_FALSE(std::filesystem::exists(h.data + "../evil.txt"));
  }
}

}  // namespace
}  // namespace tav::test
