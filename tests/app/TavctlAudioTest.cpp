// tavctl audio as scripts use it, on files made by sox and lame and checked with sox.
#include "support/RunProgram.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tav {
namespace {

using test::ProgramResult;
using test::TempFolder;

// The shell's own lookup decides: command -v exits with 0 only when it finds the name, and its
// output is discarded.
bool HaveTool(const char* name) {
  const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

class TavctlAudioTest : public ::testing::Test {
 protected:
  // A skip raised in SetUp also keeps the test body from running, so a machine without the tools
  // reports skipped tests instead of failures.
  void SetUp() override {
    if (!HaveTool("sox") || !HaveTool("lame")) GTEST_SKIP() << "sox and lame are needed";
  }

  ProgramResult Tavctl(std::vector<std::string> args) {
    args.insert(args.begin(), TAVCTL_PATH);
    return test::RunProgram(std::move(args), dir.path());
  }
  // Runs a shell command of fixed text (paths come from mkdtemp).
  void Shell(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }
  // Uses EXPECT because a gtest ASSERT can only return from a void function. After a failure the
  // output is still returned, and the caller's comparison then fails as well.
  std::string Info(const std::string& file) {
    ProgramResult r = Tavctl({"audio", "info", file});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  TempFolder dir;
};

// Frame counts follow from length times rate: 2 s at 44100 Hz is 88200 frames for each channel,
// and 1 s at 8000 Hz is 8000.
TEST_F(TavctlAudioTest, InfoReportsWavAndMp3) {
  Shell("sox -n -r 44100 -c 2 -b 16 " + dir / "st.wav" + " synth 2 sine 440 2>/dev/null");
  Shell("sox -n -r 8000 -c 1 -e u-law " + dir / "mu.wav" + " synth 1 sine 440 2>/dev/null");
  Shell("sox -n -r 8000 -c 1 -b 8 " + dir / "u8.wav" + " synth 1 sine 440 2>/dev/null");
  Shell("lame --quiet -b 32 " + dir / "st.wav" + " " + dir / "st.mp3");
  EXPECT_EQ(Info(dir / "st.wav"), "rate=44100 channels=2 frames=88200 valid=1 peak=524272 tag=0x0001\n");
  EXPECT_EQ(Info(dir / "mu.wav"), "rate=8000 channels=1 frames=8000 valid=1 peak=524272 tag=0x0007\n");
  EXPECT_EQ(Info(dir / "u8.wav"), "rate=8000 channels=1 frames=8000 valid=1 peak=260096 tag=0x0001\n");
  // Only the start and the tail of the MP3 line are checked, which leaves its rate, channels and
  // frame count open.
  const std::string mp3 = Info(dir / "st.mp3");
  EXPECT_TRUE(mp3.starts_with("rate=")) << mp3;
  EXPECT_NE(mp3.find(" valid=1 peak=2097152 tag=mp3\n"), std::string::npos) << mp3;
}

TEST_F(TavctlAudioTest, ConvertGivesTheSystemsFormatThatSoxReads) {
  Shell("sox -n -r 44100 -c 2 -b 16 " + dir / "in.wav" + " synth 3 sine 440 sine 1000 2>/dev/null");
  ProgramResult r = Tavctl({"audio", "convert", dir / "in.wav", dir / "out.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  // 3 s at 44100 Hz is 132300 frames; times 39/215 that is about 23998.6, so the count starts with
  // 2399. An exact 8000 Hz ratio would give 24000 and fail this check.
  EXPECT_TRUE(r.out.starts_with("frames=2399")) << r.out;  // 3 s at the resampler's 215/39 step
  EXPECT_TRUE(Info(dir / "out.wav").starts_with("rate=8000 channels=1 frames=2399"));
  // sox agrees on the format and finds the left channel's 440 Hz tone at its level.
  Shell("sox " + dir / "out.wav" + " -n stat 2>" + dir / "stat.txt");
  const std::string stat = test::ReadBytes(dir / "stat.txt");
  EXPECT_NE(stat.find("Rough   frequency:"), std::string::npos) << stat;
  // 18 is the length of the label, counting its three inner spaces. stoi skips the blanks after it
  // and stops at the first character that is not a digit.
  const auto f = std::stoi(stat.substr(stat.find("Rough   frequency:") + 18));
  EXPECT_NEAR(f, 440, 15) << stat;

  // The same source again with the three format options given, which must replace the defaults
  // seen in out.wav.
  r = Tavctl({"audio", "convert", dir / "in.wav", dir / "out8.wav", "--rate", "16000", "--bits", "8",
              "--channels", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Info(dir / "out8.wav").starts_with("rate=16000 channels=2 "));
}

TEST_F(TavctlAudioTest, ConvertWithFormatFileWritesThatFormat) {
  Shell("sox -n -r 8000 -c 1 -b 16 " + dir / "in.wav" + " synth 1 sine 440 2>/dev/null");
  // A format file shorter than 1024 bytes means the default: PCM 8 kHz 8-bit mono.
  test::WriteBytes(dir / "short.wff", "xx");
  ProgramResult r = Tavctl({"audio", "convert", dir / "in.wav", dir / "m.wav", "--format", dir / "short.wff"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The info line has no bit depth, so the peak stands in for it: 260096 is what the 8-bit file
  // gives in InfoReportsWavAndMp3, while 16-bit tones give 524272.
  EXPECT_EQ(Info(dir / "m.wav"), "rate=8000 channels=1 frames=8000 valid=1 peak=260096 tag=0x0001\n");
}

// The source is turned down to 0.05 of its level, yet the result must reach 524272, the peak that
// InfoReportsWavAndMp3 expects of a 16-bit tone without that reduction. The 2 s at 8000 Hz stay
// 16000 frames.
TEST_F(TavctlAudioTest, AlcKeepsLengthAndFormat) {
  Shell("sox -n -r 8000 -c 1 -b 16 " + dir / "quiet.wav" + " synth 2 sine 440 vol 0.05 2>/dev/null");
  ProgramResult r = Tavctl({"audio", "alc", dir / "quiet.wav", dir / "level.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "frames=16000\n");
  EXPECT_EQ(Info(dir / "level.wav"), "rate=8000 channels=1 frames=16000 valid=1 peak=524272 tag=0x0001\n");
}

// The codec library is loaded only for compressed audio: without it such files fail
// with an error that names it, and PCM work goes on as before.
TEST_F(TavctlAudioTest, WithoutTheCodecLibraryCompressedFilesFailClearlyAndPcmStillWorks) {
  Shell("sox -n -r 8000 -c 1 -e u-law " + dir / "mu.wav" + " synth 1 sine 440 2>/dev/null");
  Shell("sox -n -r 8000 -c 1 -b 16 " + dir / "pcm.wav" + " synth 1 sine 440 2>/dev/null");
  ::setenv("TAV_CODEC_MODULE", (dir / "missing/libtav_acm_codec.so").c_str(), 1);
  // Both runs finish before the variable is removed, and no ASSERT stands between, so a failure
  // cannot leave the setting behind for later tests in this process.
  ProgramResult bad = Tavctl({"audio", "convert", dir / "mu.wav", dir / "o.wav"});
  ProgramResult good = Tavctl({"audio", "convert", dir / "pcm.wav", dir / "p.wav"});
  ::unsetenv("TAV_CODEC_MODULE");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("codec library for compressed audio"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("missing/libtav_acm_codec.so"), std::string::npos) << bad.err;
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(good.out, "frames=8000\n");
  // With it, the same file reads as before.
  EXPECT_EQ(Info(dir / "mu.wav"), "rate=8000 channels=1 frames=8000 valid=1 peak=524272 tag=0x0007\n");
}

TEST_F(TavctlAudioTest, BadInputIsExitTwoWithOneLine) {
  test::WriteBytes(dir / "junk.wav", std::string(300, '\x7f'));
  // Each case needs at least two words, since the failure messages below print c[1].
  const std::vector<std::vector<std::string>> cases = {
      {"audio", "info", dir / "missing.wav"},
      {"audio", "info", dir / "junk.wav"},
      {"audio", "info"},
      {"audio", "convert", dir / "junk.wav", dir / "o.wav"},
      {"audio", "convert", dir / "missing.wav", dir / "o.wav", "--rate", "abc"},
      {"audio", "convert", dir / "junk.wav", dir / "o.wav", "--bits", "12"},
      {"audio", "convert", dir / "junk.wav", dir / "o.wav", "--format", dir / "none.wff"},
      {"audio", "alc", dir / "junk.wav", dir / "o.wav"},
      {"audio", "frobnicate"},
  };
  for (const auto& c : cases) {
    ProgramResult r = Tavctl(c);
    EXPECT_EQ(r.status, 2) << c[1];
    EXPECT_EQ(r.out, "") << c[1];
    EXPECT_TRUE(r.err.starts_with("tavctl: ")) << r.err;
    // The first newline must also be the last character, which proves that the error is exactly
    // one line and is terminated.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
  // Every convert and alc case above names the same o.wav, so one look after the loop covers them
  // all.
  EXPECT_FALSE(std::system(("test -e " + dir / "o.wav").c_str()) == 0) << "no partial output left";
}

}  // namespace
}  // namespace tav

namespace tav {
namespace {

// A plain TEST with its own folder rather than the fixture, so it runs without sox and lame. It
// skips itself when the voice list is empty.
TEST(TavctlSpeechTest, VoicesListAndSayWritesAPrompt) {
  test::TempFolder dir;
  test::ProgramResult voices = test::RunProgram({TAVCTL_PATH, "voices"}, dir.path());
  ASSERT_EQ(voices.status, 0) << voices.err;
  if (voices.out.empty()) GTEST_SKIP() << "no speech synthesis voice installed";
  EXPECT_TRUE(voices.out.starts_with("0 ")) << voices.out;
  EXPECT_NE(voices.out.find(" English (America)\n"), std::string::npos);

  test::ProgramResult say =
      test::RunProgram({TAVCTL_PATH, "say", "Please leave a message after the tone.", dir / "p.wav"},
                       dir.path());
  ASSERT_EQ(say.status, 0) << say.err;
  test::ProgramResult info = test::RunProgram({TAVCTL_PATH, "audio", "info", dir / "p.wav"}, dir.path());
  ASSERT_EQ(info.status, 0) << info.err;
  ASSERT_TRUE(info.out.starts_with("rate=8000 channels=1 frames=")) << info.out;
  // 7 is the length of "frames="; stol stops at the blank after the number.
  const long frames = std::stol(info.out.substr(info.out.find("frames=") + 7));
  EXPECT_GT(frames, 8000);   // a sentence takes more than a second
  EXPECT_LT(frames, 80000);  // and less than ten

  test::ProgramResult bad = test::RunProgram({TAVCTL_PATH, "say", "--voice", "x", "hi", dir / "q.wav"},
                                             dir.path());
  EXPECT_EQ(bad.status, 2);
}

// The device list a user picks from: the default first, PCMs of the user's own ALSA
// configuration by their description, and none of the distribution's plugins.
TEST_F(TavctlAudioTest, DevicesListsWhatAUserWouldPick) {
  // The hint block is what makes ALSA list this PCM under its description. ALSA_CONFIG_PATH below
  // names two files separated by a colon: the system's file comes first and supplies the "null"
  // slave used here, then this one adds desk.
  test::WriteBytes(dir / "asoundrc",
             "pcm.desk { type file; slave.pcm \"null\"; file \"/dev/null\"; "
             "hint { show on description \"Desk Speaker\" } }\n");
  ::setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + (dir / "asoundrc")).c_str(), 1);
  ProgramResult r = Tavctl({"devices"});
  ::unsetenv("ALSA_CONFIG_PATH");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("out 0 Default\n")) << r.out;
  // The leading newline ties the match to the start of a line, so the text cannot be found in the
  // middle of another entry.
  EXPECT_NE(r.out.find("\nout 1 Desk Speaker\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nin 0 Default\n"), std::string::npos) << r.out;
  // This text belongs to the description of ALSA's own null PCM, which is loaded with the system's
  // file and must be filtered out of the list.
  EXPECT_EQ(r.out.find("Discard all samples"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Rate Converter"), std::string::npos) << r.out;

  ProgramResult bad = Tavctl({"devices", "extra"});
  EXPECT_EQ(bad.status, 2);
}

}  // namespace
}  // namespace tav
