// The text form of a virtual caller's script (what `tavctl call` reads), and a
// scripted call's audio as the line hears it.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/tapi/virtual/CallScript.h"
#include "platform/tapi/virtual/VirtualAudio.h"
#include "support/TempFolder.h"
#include "support/audio/WavBytes.h"

namespace tav::tapi {
namespace {

using Kind = CallStep::Kind;

// The text has 17 lines, of which the comment and the blank one give no step, leaving 15. It mixes
// CRLF with LF and ends without a line end, and both must be accepted.
TEST(CallScriptTest, ParsesEveryStepOneToOne) {
  const auto script = CallScript::Parse(
      "# a caller who leaves a message\r\n"
      "wait 1.5\n"
      "key 5\n"
      "key #\n"
      "\n"
      "say  hello there.wav \n"
      "say /abs/x.wav\n"
      "tone busy 3\n"
      "tone reorder 2\n"
      "tone dial 1\n"
      "tone 1000 0.5 -40\n"
      "silence\n"
      "silence 2\n"
      "fax\n"
      "hangup\n"
      "disconnect\n"
      "busy",
      "/calls/");
  ASSERT_TRUE(script);
  const auto& s = script->Steps();
  ASSERT_EQ(s.size(), 15u);
  EXPECT_EQ(s[0].kind, Kind::kWait);
  EXPECT_EQ(s[0].ms, 1500);
  EXPECT_EQ(s[1].key, '5');
  EXPECT_EQ(s[2].key, '#');
  // A relative name is put behind the base folder given to Parse. Spaces around it are dropped and
  // the one inside is kept; an absolute path ignores the base.
  EXPECT_EQ(s[3].path, "/calls/hello there.wav");
  EXPECT_EQ(s[4].path, "/abs/x.wav");
  EXPECT_EQ(s[5].kind, Kind::kCadence);
  EXPECT_EQ(s[5].cadence, CallStep::Cadence::kBusy);
  EXPECT_EQ(s[5].ms, 3000);
  EXPECT_EQ(s[6].cadence, CallStep::Cadence::kReorder);
  EXPECT_EQ(s[7].cadence, CallStep::Cadence::kDial);
  EXPECT_EQ(s[8].kind, Kind::kTone);
  EXPECT_EQ(s[8].hz, 1000);
  EXPECT_EQ(s[8].dbfs, -40);
  EXPECT_EQ(s[9].kind, Kind::kSilence);
  // A silence without a duration is stored as 0 ms, which sets it apart from the timed one below.
  EXPECT_EQ(s[9].ms, 0);
  EXPECT_EQ(s[10].ms, 2000);
  EXPECT_EQ(s[11].kind, Kind::kFax);
  EXPECT_EQ(s[12].kind, Kind::kHangUp);
  EXPECT_EQ(s[13].kind, Kind::kDisconnect);
  EXPECT_EQ(s[14].kind, Kind::kBusy);
}

TEST(CallScriptTest, MistakesNameTheirLine) {
  struct Case {
    const char* text;
    int line;
    const char* message;
  } cases[] = {
      {"wait\n", 1, "wait needs SECONDS"},
      {"wait 1\nwait -2\n", 2, "wait needs SECONDS"},
      {"wait 1e9\n", 1, "wait needs SECONDS"},
      {"key 55\n", 1, "key needs one of 0-9 * # A-D"},
      {"key x\n", 1, "key needs one of 0-9 * # A-D"},
      {"\n\ntone busy\n", 3, "tone needs busy|reorder|dial|HZ and SECONDS"},
      {"tone 9000 1\n", 1, "tone needs busy, reorder, dial or HZ (1-3999)"},
      {"tone 440 1 3\n", 1, "tone level must be dBFS from -90 to 0"},
      {"hangup now\n", 1, "hangup takes no arguments"},
      {"dance\n", 1, "unknown step 'dance'"},
      {"say\n", 1, "say needs FILE"},
  };
  // The text is printed with each failed check, since the loop gives no other hint which case went
  // wrong.
  for (const Case& c : cases) {
    CallScriptError error;
    EXPECT_FALSE(CallScript::Parse(c.text, "", &error)) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
    EXPECT_EQ(error.message, c.message) << c.text;
  }
}

TEST(CallScriptTest, CadencesAndFilesSoundAsTheyShould) {
  CallerAudio audio;
  // Lengths are in samples at 8000 Hz, so 8000 * 2 is two seconds of busy tone.
  audio.AddCadence(0, CallStep::Cadence::kBusy, 8000 * 2, -20);
  // One second longer than the cadence, so that the end of the buffer shows whether the tone
  // stops.
  std::vector<std::int16_t> out(8000 * 3);
  audio.Render(0, out.data(), static_cast<std::int32_t>(out.size()));
  // Eight samples make a millisecond: peak(500, 1000) looks at samples 4000 to 7999.
  auto peak = [&](int fromMs, int toMs) {
    int p = 0;
    for (int i = fromMs * 8; i < toMs * 8; ++i) p = std::max(p, std::abs(static_cast<int>(out[i])));
    return p;
  };
  // -20 dBFS is a tenth of full scale, and 32768 / 10 is about 3277.
  EXPECT_NEAR(peak(0, 500), 3277, 120);  // -20 dBFS, 0.5 s on
  EXPECT_EQ(peak(500, 1000), 0);         // 0.5 s off
  EXPECT_GT(peak(1000, 1500), 3000);
  EXPECT_EQ(peak(2000, 3000), 0);        // it stopped after 2 s

  // A stereo 16 kHz file is heard as 8000 Hz mono.
  test::TempFolder folder;
  const std::string path = folder / "st.wav";
  std::vector<std::int16_t> stereo;
  // 1600 stereo frames at 16 kHz last 100 ms, which is 800 samples at 8000 Hz. Mixing 1000 and
  // 3000 down to mono gives their mean, 2000.
  for (int i = 0; i < 1600; ++i) stereo.insert(stereo.end(), {1000, 3000});
  test::WritePcm16Wav(path, stereo, 16000, 2);
  std::vector<std::int16_t> pcm;
  std::string error;
  ASSERT_TRUE(LoadVirtualWav(path, pcm, error)) << error;
  EXPECT_EQ(pcm.size(), 800u);
  // A sample from the middle is checked, away from the file's two ends, where a rate conversion
  // may have fewer neighbours to work with.
  EXPECT_EQ(pcm[400], 2000);
  EXPECT_FALSE(LoadVirtualWav(folder / "missing.wav", pcm, error));
  EXPECT_NE(error.find("cannot be opened"), std::string::npos);
}

}  // namespace
}  // namespace tav::tapi
