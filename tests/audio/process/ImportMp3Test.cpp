// The import path of OGMs and prompts: an MP3 that is not WAV, opened as MP3 and
// converted into the system's 8000 Hz 16-bit mono WAV format.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/mp3/LMp3Reader.h"
#include "audio/process/ConvertAudio.h"
#include "audio/wav/WavFiles.h"
#include "platform/ui/Ui.h"
#include "support/TempFolder.h"

namespace tav {
namespace {

TEST(ImportMp3Test, Mp3BecomesTelephoneWav) {
  if (std::system("command -v sox >/dev/null && command -v lame >/dev/null") != 0)
    GTEST_SKIP() << "sox and lame are needed";
  test::TempFolder tmp;
  const std::string dir = tmp.path();
  ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 '" + dir + "/in.wav' synth 3 sine 800 sine 2000 vol 0.5 && "
                         "lame --quiet -b 128 '" + dir + "/in.wav' '" + dir + "/in.mp3'").c_str()), 0);
  const std::string mp3 = dir + "/in.mp3", wav = dir + "/out.wav";
  SourceRef src = OpenAudioReader(mp3);
  if (!src || !src->IsValid()) src = OpenMp3Reader(mp3);
  ASSERT_TRUE(src && src->IsValid());
  const double seconds = static_cast<double>(src->GetLength()) / src->sampleRate;
  ui::ScriptedUi ui;
  ui::SetCurrent(&ui);
  EXPECT_TRUE(ConvertAudio("Process Audio File", src, OpenWavWriter(wav, 8000, 0, 16, 1)));
  ui::SetCurrent(nullptr);
  SourceRef out = OpenAudioReader(wav);
  ASSERT_TRUE(out && out->IsValid());
  EXPECT_EQ(out->sampleRate, 8000);
  EXPECT_EQ(out->channels, 1);
  EXPECT_NEAR(static_cast<double>(out->GetLength()) / 8000, seconds, 0.01);
  // The left channel's 800 Hz tone at half scale, nothing of the right's 2000 Hz.
  std::vector<std::int32_t> s(8000);
  out->Seek(8000);
  out->Read(s.data(), 8000);
  double re8 = 0, im8 = 0, re20 = 0, im20 = 0;
  for (int i = 0; i < 800; ++i) {
    re8 += s[i] * std::cos(2 * M_PI * 800 * i / 8000.0);
    im8 += s[i] * std::sin(2 * M_PI * 800 * i / 8000.0);
    re20 += s[i] * std::cos(2 * M_PI * 2000 * i / 8000.0);
    im20 += s[i] * std::sin(2 * M_PI * 2000 * i / 8000.0);
  }
  const double full = 32767 * 16;
  EXPECT_NEAR(20 * std::log10(2 * std::hypot(re8, im8) / 800 / full), -6.0, 0.5);
  EXPECT_LT(20 * std::log10(2 * std::hypot(re20, im20) / 800 / full + 1e-12), -50.0);
  out.reset();
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
}  // namespace tav
