/*
 * Speaks texts into a temporary folder and checks what is left there: the WAV itself, the previous
 * file after a cancel, or nothing after a failure. The first tests use the engine that is already
 * registered; the later ones put a FakeTtsEngine in its place, script it through its fields and
 * read back what it was asked. Measure takes rate, length and loudness through the project's
 * reader, and sox gives a second opinion on the length. The ScriptedUi installed by SetUp records
 * the boxes, and a cancel must be armed on it before the call it should stop.
 */
#include "audio/tts/SpeechSynthesis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/stream/AudioStream.h"
#include "support/audio/FakeTtsEngine.h"
#include "audio/tts/SpeechPrompt.h"
#include "audio/wav/WavFiles.h"
#include "platform/tts/TtsEngine.h"
#include "platform/ui/Ui.h"
#include "support/TempFolder.h"

namespace tav {
namespace {

namespace stdfs = std::filesystem;

struct Level {
  std::int32_t rate = 0;
  int channels = 0;
  std::int64_t frames = 0;
  double peak = 0;  // of 16-bit full scale
  double rms = 0;
};

// Reads a WAV through our own reader.
Level Measure(const std::string& path) {
  Level l;
  SourceRef src = OpenAudioReader(path);
  // An unreadable file gives an all-zero Level, so the caller's rate check fails instead of this
  // helper.
  if (!src || !src->IsValid()) return l;
  l.rate = src->sampleRate;
  l.channels = src->channels;
  l.frames = src->GetLength();
  std::vector<std::int32_t> buf(4096 * l.channels);
  double sum = 0;
  for (std::int64_t done = 0; done < l.frames; done += 4096) {
    src->Read(buf.data(), 4096);
    // The last block may be short: with 5000 frames the second pass counts 904, so nothing after
    // the end enters the sum.
    const std::int64_t n = std::min<std::int64_t>(4096, l.frames - done) * l.channels;
    for (std::int64_t i = 0; i < n; ++i) {
      const double x = buf[i] / static_cast<double>(kPeak16);
      sum += x * x;
      l.peak = std::max(l.peak, std::abs(x));
    }
  }
  if (l.frames > 0) l.rms = std::sqrt(sum / static_cast<double>(l.frames * l.channels));
  return l;
}

// sox's own view of a file: "Length (seconds)" from `sox FILE -n stat`.
double SoxSeconds(const std::string& path) {
  // sox prints its statistics on stderr while popen reads stdout, hence the redirection.
  const std::string cmd = "sox '" + path + "' -n stat 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  char line[256];
  // Stays -1 when sox prints no length line, which no caller accepts as a duration.
  double seconds = -1;
  while (std::fgets(line, sizeof line, p))
    if (std::sscanf(line, "Length (seconds): %lf", &seconds) == 1) break;
  ::pclose(p);
  return seconds;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SpeechTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    // The current UI is global and ui_ dies with the fixture, so TearDown has to clear it.
    ui::SetCurrent(&ui_);
  }
  void TearDown() override {
    ui::SetCurrent(nullptr);
    // The fake is a local of the test body, so its entry must be gone before a later test asks the
    // registry.
    tts::TtsEngines().Unregister("fake");
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(dir_)) names.push_back(e.path().filename());
    // Directory order is unspecified; sorting lets a test compare the whole list at once.
    std::sort(names.begin(), names.end());
    return names;
  }
  int EnglishVoice() const {
    for (int i = 0; i < VoiceCount(); ++i)
      if (VoiceName(i) == "English (America)") return i;
    // Callers must check for -1 themselves: synthesis clamps a negative index to voice 0 and would
    // quietly speak with another voice.
    return -1;
  }

  test::TempFolder tmp_;
  std::string dir_;
  ui::ScriptedUi ui_;
};

// The real engine.

TEST_F(SpeechTest, SpeaksAnEnglishTextIntoAWavFile) {
  const int voice = EnglishVoice();
  ASSERT_GE(voice, 0);
  const std::string out = dir_ + "Synthesized.wav";
  ASSERT_TRUE(SynthesizeSpeech("Thank you for calling. Please leave a message after the tone.", voice, out));

  const Level l = Measure(out);
  EXPECT_EQ(l.rate, 22050);
  EXPECT_EQ(l.channels, 1);
  const double seconds = static_cast<double>(l.frames) / l.rate;
  // A wide range for eleven words, since the exact pace belongs to the engine. The level checks
  // below rule out a file of the right length that holds silence.
  EXPECT_GT(seconds, 2.0);
  EXPECT_LT(seconds, 8.0);
  EXPECT_GT(l.peak, 0.2);
  EXPECT_GT(l.rms, 0.02);
  EXPECT_NEAR(SoxSeconds(out), seconds, 0.01);
  EXPECT_EQ(Files(), std::vector<std::string>{"Synthesized.wav"}) << "no temporary file left";

  ASSERT_EQ(ui_.Progresses().size(), 1u);
  const auto& p = ui_.Progresses()[0];
  EXPECT_EQ(p.title, "Synthesize Voice");
  EXPECT_EQ(p.lines, (std::vector<std::string>{"0:Synthesizing Voice", "1:Please wait"}));
  EXPECT_DOUBLE_EQ(p.lastFraction, 1.0);
  EXPECT_TRUE(ui_.Shown().empty());
}

TEST_F(SpeechTest, AnEmptyTextStillGivesAShortValidFile) {
  const std::string out = dir_ + "empty.wav";
  ASSERT_TRUE(SynthesizeSpeech("", 0, out));
  const Level l = Measure(out);
  EXPECT_EQ(l.rate, 22050);
  // Under half a second, 11025 frames at this rate. An unreadable file would fail too, as 0 is not
  // less than 0.
  EXPECT_LT(l.frames, l.rate / 2);
  EXPECT_GE(SoxSeconds(out), 0.0);
}

TEST_F(SpeechTest, CancelLeavesTheTargetAsItWas) {
  const std::string out = dir_ + "greeting.wav";
  {
    std::ofstream(out, std::ios::binary) << "the old greeting";
  }
  std::string text;
  // 200 times 56 characters is 11200, so the text stays long even after the cut to 8192
  // characters.
  for (int i = 0; i < 200; ++i) text += "This is a rather long text that takes a while to speak. ";
  ui_.CancelProgressAfter(1);
  EXPECT_FALSE(SynthesizeSpeech(text, 0, out));
  EXPECT_EQ(ReadBytes(out), "the old greeting");
  EXPECT_EQ(Files(), std::vector<std::string>{"greeting.wav"});

  // And with no target before: none after.
  ui_.Clear();
  ui_.CancelProgressAfter(1);
  EXPECT_FALSE(SynthesizeSpeech(text, 0, dir_ + "new.wav"));
  EXPECT_EQ(Files(), std::vector<std::string>{"greeting.wav"});
}

TEST_F(SpeechTest, PromptForTavctlSayIsEightKilohertzMono16Bit) {
  const int voice = EnglishVoice();
  ASSERT_GE(voice, 0);
  const std::string spoken = dir_ + "spoken.wav";
  const std::string prompt = dir_ + "Prompt.wav";
  ASSERT_TRUE(SynthesizeSpeech("Press one for sales.", voice, spoken));
  ASSERT_EQ(SynthesizePrompt("Press one for sales.", voice, prompt), SpeechResult::Ok);

  const Level a = Measure(spoken);
  const Level b = Measure(prompt);
  EXPECT_EQ(b.rate, 8000);
  EXPECT_EQ(b.channels, 1);
  // Offset 34 is 12 bytes of RIFF header, 8 of chunk header and 14 into the format: the low byte
  // of the sample size.
  EXPECT_EQ(static_cast<unsigned char>(ReadBytes(prompt)[34]), 16u) << "bits per sample";
  // The same words last equally long at both rates; the tolerance of 0.05 s is 400 frames at 8000
  // Hz.
  EXPECT_NEAR(static_cast<double>(b.frames) / 8000, static_cast<double>(a.frames) / 22050, 0.05);
  EXPECT_GT(b.rms, 0.02);
  EXPECT_NEAR(SoxSeconds(prompt), static_cast<double>(b.frames) / 8000, 0.01);
  EXPECT_EQ(Files(), (std::vector<std::string>{"Prompt.wav", "spoken.wav"}));
}

// A scripted engine.

TEST_F(SpeechTest, VoiceIndexIsClampedToTheVoicesThereAre) {
  test::FakeTtsEngine fake;
  tts::TtsEngines().Register("fake", fake, 100);
  EXPECT_EQ(VoiceCount(), 3);
  EXPECT_EQ(VoiceName(1), "Beta");
  EXPECT_EQ(VoiceName(3), "");
  EXPECT_EQ(VoiceName(-1), "");
  struct Case {
    int asked;
    int used;
  };
  // With three voices the usable range is 0 to 2, so -3 becomes 0 and 99 becomes 2. VoiceName
  // above does not clamp but returns an empty name.
  for (const Case c : {Case{-3, 0}, {0, 0}, {2, 2}, {3, 2}, {99, 2}}) {
    EXPECT_TRUE(SynthesizeSpeech("Hi", c.asked, dir_ + "v.wav"));
    EXPECT_EQ(fake.lastVoice, c.used) << "asked " << c.asked;
  }
  const Level l = Measure(dir_ + "v.wav");
  EXPECT_EQ(l.rate, 16000);
  // Five runs wrote this path and it holds 6400 frames, 0.4 s at 16000 Hz: a new run replaces the
  // file and does not append.
  EXPECT_EQ(l.frames, 4 * 1600);
  EXPECT_NEAR(l.peak, 8000 / 32767.0, 1e-3);
}

TEST_F(SpeechTest, NoVoiceShowsEngineNotAvailable) {
  test::FakeTtsEngine fake;
  fake.voices.clear();
  tts::TtsEngines().Register("fake", fake, 100);
  const std::string out = dir_ + "x.wav";
  EXPECT_EQ(VoiceCount(), 0);
  EXPECT_FALSE(SynthesizeSpeech("Hello", 0, out));
  ASSERT_EQ(ui_.Shown().size(), 1u);
  const ui::MessageBoxRequest& box = ui_.Shown()[0];
  EXPECT_EQ(box.title, "Engine Not Available");
  // rfind from position 0 gives 0 just when the text starts with this; what follows it is left
  // open.
  EXPECT_EQ(box.text.rfind("No Speech Engine Installed.\r\n\r\nIn order to use the Speech Synthesizer "
                           "you must install a speech engine. ",
                           0),
            0u);
  EXPECT_EQ(box.icon, ui::Icon::Exclamation);
  EXPECT_EQ(box.buttons, ui::Buttons::Ok);
  EXPECT_TRUE(ui_.Progresses().empty());

  // Inside a box the caller opened, and for tavctl say: the same message.
  ui_.Clear();
  ui_.RunProgress("Synthesize Voice", "", [&](ui::Progress& p) {
    // SynthesizeSpeechFile works inside a progress box its caller owns and reports a result code,
    // where SynthesizeSpeech gives a bool.
    EXPECT_EQ(SynthesizeSpeechFile(p, "Hello", 0, out), SpeechResult::NoVoice);
    return 0;
  });
  EXPECT_EQ(SynthesizePrompt("Hello", 0, out), SpeechResult::NoVoice);
  EXPECT_EQ(ui_.Shown().size(), 2u);
  EXPECT_TRUE(Files().empty());
}

TEST_F(SpeechTest, CancelStopsTheEngine) {
  test::FakeTtsEngine fake;
  fake.chunks = 100000000;  // far more than a test could wait for
  fake.chunkSamples = 64;
  tts::TtsEngines().Register("fake", fake, 100);
  ui_.CancelProgressAfter(3);
  const std::string out = dir_ + "x.wav";
  EXPECT_FALSE(SynthesizeSpeech("Hello", 0, out));
  EXPECT_TRUE(fake.stopped);
  // Fewer chunks than scripted proves that the call came back because of the cancel and not
  // because the speech was over.
  EXPECT_LT(fake.chunksSent, fake.chunks);
  EXPECT_TRUE(Files().empty());

  ui_.Clear();
  ui_.CancelProgressAfter(2);
  EXPECT_EQ(SynthesizePrompt("Hello", 0, out), SpeechResult::Cancelled);
  EXPECT_TRUE(Files().empty());
}

TEST_F(SpeechTest, FailuresLeaveNoFile) {
  test::FakeTtsEngine fake;
  fake.finish = tts::SynthResult::Failed;
  tts::TtsEngines().Register("fake", fake, 100);
  EXPECT_FALSE(SynthesizeSpeech("Hello", 0, dir_ + "x.wav"));
  EXPECT_TRUE(Files().empty());

  // The engine has to succeed again here, or its failure would hide the one under test, the folder
  // that does not exist.
  fake.finish = tts::SynthResult::Done;
  EXPECT_FALSE(SynthesizeSpeech("Hello", 0, dir_ + "missing/folder/x.wav"));
  EXPECT_EQ(SynthesizePrompt("Hello", 0, dir_ + "missing/x.wav"), SpeechResult::Failed);
  // Files also lists folders, so this shows that the missing ones were not created on the way.
  EXPECT_TRUE(Files().empty());
}

TEST_F(SpeechTest, TextIsCutTo8192Characters) {
  test::FakeTtsEngine fake;
  tts::TtsEngines().Register("fake", fake, 100);
  std::string text;
  for (int i = 0; i < 9000; ++i) text += "\xC3\xA9";  // two bytes each
  EXPECT_TRUE(SynthesizeSpeech(text, 0, dir_ + "x.wav"));
  // The limit counts characters, not bytes: 9000 characters are 18000 bytes, and 8192 of them,
  // 16384 bytes, reach the engine with none split.
  EXPECT_EQ(fake.lastText.size(), 2u * 8192);
  EXPECT_TRUE(SynthesizeSpeech("short", 0, dir_ + "x.wav"));
  EXPECT_EQ(fake.lastText, "short");
}

}  // namespace
}  // namespace tav
