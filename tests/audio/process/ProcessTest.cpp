// The play chain's stages measured on tones, Process Audio and the level control.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <vector>

#include "audio/process/ConvertAudio.h"
#include "audio/process/LAutoLevelControl.h"
#include "audio/process/LCompressor.h"
#include "audio/process/LGainFilter.h"
#include "audio/process/LHighPassFilter.h"
#include "audio/process/PlayChain.h"
#include "audio/process/ProcessFactories.h"
#include "audio/stream/Factories.h"
#include "audio/stream/LLimiter.h"
#include "audio/stream/LMemorySource.h"
#include "audio/stream/Samples.h"
#include "audio/wav/WavFiles.h"
#include "platform/ui/Ui.h"
#include "store/Settings.h"
#include "support/TempFolder.h"

namespace tav {
namespace {

// A sink that keeps what it is given.
class MemorySink : public LAudioSink {
 public:
  MemorySink(std::int32_t rate, std::uint8_t ch) : LAudioSink(rate, ch, kPeak16) {}
  void Write(const std::int32_t* s, std::int32_t frames) override {
    framesWritten += frames;
    samples.insert(samples.end(), s, s + static_cast<std::size_t>(frames) * channels);
  }
  void SetLength(std::int64_t) override {}
  std::vector<std::int32_t> samples;
};

// Tones per channel (0 Hz: silence), amplitude in internal units.
SourceRef Tones(std::int32_t rate, std::int64_t frames, std::vector<double> hz, double amplitude) {
  const int ch = static_cast<int>(hz.size());
  std::vector<std::int32_t> s(static_cast<std::size_t>(frames) * ch);
  for (std::int64_t i = 0; i < frames; ++i)
    for (int c = 0; c < ch; ++c)
      s[i * ch + c] = hz[c] > 0 ? static_cast<std::int32_t>(amplitude * std::sin(2 * M_PI * hz[c] * i / rate)) : 0;
  return MakeRef<LMemorySource>(rate, static_cast<std::uint8_t>(ch), std::move(s));
}

std::vector<std::int32_t> ReadAll(const SourceRef& s, std::int64_t frames) {
  std::vector<std::int32_t> out(static_cast<std::size_t>(frames) * s->channels);
  for (std::int64_t done = 0; done < frames;) {
    std::int32_t n = static_cast<std::int32_t>(std::min<std::int64_t>(4000, frames - done));
    s->Read(out.data() + done * s->channels, n);
    done += n;
  }
  return out;
}

double Rms(const std::vector<std::int32_t>& s, std::size_t from, std::size_t to, int ch = 1, int c = 0) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = from; i < to; ++i, ++n) sum += double(s[i * ch + c]) * s[i * ch + c];
  return std::sqrt(sum / std::max<std::size_t>(n, 1));
}

double Db(double ratio) { return 20 * std::log10(ratio); }

// Output level over input level of a steady tone, after the filter has settled.
double ToneGainDb(const LFilterFactory& f, double hz, double amplitude = 100000, std::int32_t rate = 8000) {
  SourceRef in = Tones(rate, rate * 2, {hz}, amplitude);
  SourceRef out;
  f.Apply(out, in);
  std::vector<std::int32_t> s = ReadAll(out, rate * 2);
  return Db(Rms(s, rate, rate * 2) / (amplitude / std::sqrt(2.0)));
}

class TempDir {
 public:
  int Count() const {
    int n = 0;
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
      closedir(d);
    }
    return n;
  }
  // Beside, never inside, a folder that a test makes $TMPDIR and counts.
  test::TempFolder folder{"/tmp"};
  std::string path = folder.path();
};

template <class T>
T* As(const SourceRef& s) {
  return dynamic_cast<T*>(s.get());
}

TEST(PlayChainTest, StagesFollowTheSettings) {
  TempDir dir;
  const std::string ini = dir.path + "/settings.ini";
  struct Case {
    int highPass, threshold, gain;
    bool hp, comp, gainStage, limiter;
  } cases[] = {
      {0, 0, 0, false, false, false, false},   {20, 0, 0, false, false, false, false},
      {21, 0, 0, true, false, false, true},    {0, -2, 0, false, false, false, false},
      {0, -3, 0, false, true, false, true},    {0, 0, 1, false, false, false, false},
      {0, 0, -1, false, false, false, false},  {0, 0, 2, false, false, true, true},
      {0, 0, -2, false, false, true, false},   {300, -10, 3, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.highPass) + " Hz, " + std::to_string(c.threshold) + " dB, " + std::to_string(c.gain) + " dB");
    SetInt(ini, "settings", "audiohighpass", c.highPass);
    SetDb(ini, "settings", "audiocompressorthres", c.threshold);
    SetDb(ini, "settings", "audiogain", c.gain);
    SourceRef src = Tones(8000, 100, {440}, 1000);
    SourceRef chain = BuildPlayChain(src, ini);
    EXPECT_EQ(chain == src, !c.hp && !c.comp && !c.gainStage);
    // The same stages built by hand, outermost last: gain, compressor, high-pass.
    SourceRef probe = src;
    if (c.hp) HighPassFactory(c.highPass).ApplyInPlace(probe);
    if (c.comp) CompressorFactory(c.threshold).ApplyInPlace(probe);
    if (c.gainStage) GainFactory(c.gain).ApplyInPlace(probe);
    EXPECT_EQ(chain->peak, probe->peak);
    if (c.gainStage) {
      EXPECT_NE(As<LGainFilter>(chain), nullptr);
    } else if (c.comp) {
      EXPECT_NE(As<LCompressor>(chain), nullptr);
    } else if (c.hp) {
      EXPECT_NE(As<LHighPassFilter>(chain), nullptr);
    }
    if (auto* k = As<LCompressor>(chain); k && c.threshold == -3) {
      // The make-up gain of a -3 dB threshold is 2 dB.
      EXPECT_NEAR(k->TableGain(-60), DbGain(2), DbGain(2) / 1000);
      EXPECT_EQ(k->TableGain(0), 1 << 24);
    }
    // The player inserts its limiter exactly when the declared peak is above 16 bits.
    SourceRef played = chain;
    LimiterFactory(kPeak16).ApplyInPlace(played);
    EXPECT_EQ(As<LLimiter>(played) != nullptr, c.limiter);
  }
  // "--dB" is -127: a compressor whose make-up gain is capped, not overflowed.
  SetString(ini, "settings", "audiocompressorthres", "--dB");
  SetDb(ini, "settings", "audiogain", 0);
  SetInt(ini, "settings", "audiohighpass", 0);
  const SourceRef capped = BuildPlayChain(Tones(8000, 100, {440}, 1000), ini);
  auto* comp = As<LCompressor>(capped);
  ASSERT_NE(comp, nullptr);
  EXPECT_EQ(comp->TableGain(-128), 2147483647);
  // An invalid source is never wrapped.
  SetInt(ini, "settings", "audiohighpass", 300);
  SourceRef bad = MakeRef<LMemorySource>(0, 1, std::vector<std::int32_t>{});
  EXPECT_EQ(BuildPlayChain(bad, ini), bad);
}

TEST(HighPassTest, AttenuatesBelowTheCutoff) {
  // A first-order high-pass: -3 dB at the cut-off, 6 dB per octave below it.
  HighPassFactory hp(300);
  EXPECT_LT(ToneGainDb(hp, 50), -14.0);
  EXPECT_NEAR(ToneGainDb(hp, 300), -2.5, 1.0);
  EXPECT_NEAR(ToneGainDb(hp, 150) - ToneGainDb(hp, 75), 5.0, 1.5);
  // Well above the cut-off the tone passes (this structure lifts the top slightly).
  EXPECT_GT(ToneGainDb(hp, 3000), -0.5);
  EXPECT_LT(ToneGainDb(hp, 3000), 1.2);
  // The smallest cut-off the chain uses still removes a DC offset completely.
  SourceRef dc = MakeRef<LMemorySource>(8000, 1, std::vector<std::int32_t>(16000, 200000));
  SourceRef out;
  HighPassFactory(21).Apply(out, dc);
  EXPECT_EQ(out->peak, kPeak16 * 2);
  std::vector<std::int32_t> s = ReadAll(out, 16000);
  EXPECT_LT(std::abs(s.back()), 2000);
  // Seek clears the state: the same output again.
  out->Seek(0);
  EXPECT_EQ(ReadAll(out, 16000), s);
}

TEST(CompressorTest, MakeUpGainBelowAndOneToThreeAbove) {
  CompressorFactory comp(-3);
  const double zeroDb = 131072;  // a tone of this amplitude has a level of 0 dB
  // Below the threshold: the make-up gain of 2/3 x 3 dB.
  EXPECT_NEAR(ToneGainDb(comp, 1000, zeroDb * std::pow(10, -30 / 20.0)), 2.0, 0.3);
  EXPECT_NEAR(ToneGainDb(comp, 1000, zeroDb * std::pow(10, -12 / 20.0)), 2.0, 0.3);
  // 0 dB keeps unity; +9 dB comes out at +3 dB.
  EXPECT_NEAR(ToneGainDb(comp, 1000, zeroDb), 0.0, 0.3);
  EXPECT_NEAR(ToneGainDb(comp, 1000, zeroDb * std::pow(10, 9 / 20.0)), -6.0, 0.4);
  SourceRef in = Tones(8000, 8000, {440}, 1000), out;
  comp.Apply(out, in);
  EXPECT_EQ(out->peak, 4194303);
  // The blocks held ahead do not show in the position.
  EXPECT_EQ(out->GetPosition(), 0);
  std::vector<std::int32_t> buf(1234);
  out->Read(buf.data(), 1234);
  EXPECT_EQ(out->GetPosition(), 1234);
  out->Seek(100);
  EXPECT_EQ(out->GetPosition(), 100);
}

TEST(CompressorTest, LoudStartIsCaughtWithinTheAttack) {
  // Silence, then a loud tone: looking one block ahead, the gain has come down (to
  // about -6.5 dB) a quarter block after the loud start.
  std::vector<std::int32_t> s(16000, 0);
  for (int i = 8000; i < 16000; ++i) s[i] = static_cast<std::int32_t>(400000 * std::sin(2 * M_PI * 500 * i / 8000.0));
  SourceRef out;
  CompressorFactory(-20).Apply(out, MakeRef<LMemorySource>(8000, 1, s));
  std::vector<std::int32_t> o = ReadAll(out, 16000);
  double peak = 0;
  // (Before the end the gain rises again towards the silence that follows.)
  for (int i = 8000 + 100; i < 15200; ++i) peak = std::max(peak, std::abs(double(o[i])));
  EXPECT_LT(peak, 400000 * 1.15);
  peak = 0;
  for (int i = 8400; i < 15200; ++i) peak = std::max(peak, std::abs(double(o[i])));
  EXPECT_LT(peak, 400000 * 0.65);
}

TEST(GainTest, FixedGainAndItsPeak) {
  EXPECT_NEAR(ToneGainDb(GainFactory(2), 1000), 2.0, 0.05);
  EXPECT_NEAR(ToneGainDb(GainFactory(-6), 1000), -6.0, 0.05);
  SourceRef in = Tones(8000, 100, {440}, 1000), up, down;
  GainFactory(2).Apply(up, in);
  GainFactory(-2).Apply(down, in);
  EXPECT_EQ(up->peak, 2097152);
  EXPECT_EQ(down->peak, kPeak16);
}

TEST(ConvertAudioTest, StereoToTelephoneFormatKeepsTheLeftChannel) {
  ui::ScriptedUi ui;
  ui::SetCurrent(&ui);
  // Left 1000 Hz, right 3000 Hz: only the left may come through.
  SourceRef src = Tones(44100, 441000, {1000, 3000}, 200000);
  auto sink = MakeRef<MemorySink>(8000, 1);
  EXPECT_TRUE(ConvertAudio("Process Audio File", src, sink));
  ui::SetCurrent(nullptr);
  // 44100 -> 8000 runs at the rational step 215/39, which makes 10 s 79995 frames.
  EXPECT_GE(sink->framesWritten, 79990);
  EXPECT_LE(sink->framesWritten, 80000);
  ASSERT_EQ(sink->samples.size(), static_cast<std::size_t>(sink->framesWritten));
  // Over 0.1 s, so that the resampler's slightly shifted frequency does not matter.
  auto toneDb = [&](double hz) {
    double re = 0, im = 0;
    for (int i = 40000; i < 40800; ++i) {
      re += sink->samples[i] * std::cos(2 * M_PI * hz * i / 8000);
      im += sink->samples[i] * std::sin(2 * M_PI * hz * i / 8000);
    }
    return Db(2 * std::hypot(re, im) / 800 / 200000);
  };
  EXPECT_NEAR(toneDb(1000), 0.0, 0.5);
  EXPECT_LT(toneDb(3000), -40.0);
  ASSERT_EQ(ui.Progresses().size(), 1u);
  const auto& p = ui.Progresses()[0];
  EXPECT_EQ(p.title, "Process Audio File");
  ASSERT_GE(p.lines.size(), 2u);
  EXPECT_EQ(p.lines[0], "0:Process Audio");
  EXPECT_EQ(p.lines[1], "1:Please wait...");
  EXPECT_GT(p.lastFraction, 0.5);
  EXPECT_LT(p.lastFraction, 0.84);
}

TEST(ConvertAudioTest, CancelStopsBeforeTheNextBlock) {
  for (int after : {1, 2}) {
    ui::ScriptedUi ui;
    ui::SetCurrent(&ui);
    ui.CancelProgressAfter(after);
    auto sink = MakeRef<MemorySink>(8000, 1);
    EXPECT_FALSE(ConvertAudio("Process Audio File", Tones(8000, 80000, {440}, 1000), sink));
    ui::SetCurrent(nullptr);
    EXPECT_EQ(sink->framesWritten, (after - 1) * 8192);
  }
}

TEST(ConvertAudioTest, CopiesExactlyTheFramesOfTheSource) {
  for (std::int64_t frames : {16384, 16385, 100, 0}) {
    SCOPED_TRACE(frames);
    std::vector<std::int32_t> s(static_cast<std::size_t>(frames));
    for (std::int64_t i = 0; i < frames; ++i) s[i] = static_cast<std::int32_t>(i * 7 % 50000);
    auto sink = MakeRef<MemorySink>(8000, 1);
    ui::HeadlessUi ui;
    ui::SetCurrent(&ui);
    EXPECT_TRUE(ConvertAudio("Process Audio File", MakeRef<LMemorySource>(8000, 1, s), sink));
    ui::SetCurrent(nullptr);
    EXPECT_EQ(sink->samples, s);
  }
}

TEST(ConvertAudioTest, MissingOrInvalidEndsFail) {
  ui::ScriptedUi ui;
  ui::SetCurrent(&ui);
  SourceRef good = Tones(8000, 100, {440}, 1000);
  EXPECT_FALSE(ConvertAudio("x", nullptr, MakeRef<MemorySink>(8000, 1)));
  EXPECT_FALSE(ConvertAudio("x", good, nullptr));
  EXPECT_FALSE(ConvertAudio("x", MakeRef<LMemorySource>(0, 1, std::vector<std::int32_t>{}), MakeRef<MemorySink>(8000, 1)));
  EXPECT_FALSE(ConvertAudio("x", good, MakeRef<MemorySink>(8000, 0)));
  // Three channels cannot be brought to one: refused rather than misread.
  EXPECT_FALSE(ConvertAudio("x", Tones(8000, 100, {440, 0, 0}, 1000), MakeRef<MemorySink>(8000, 1)));
  ui::SetCurrent(nullptr);
}

class AlcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    oldTmp_ = old ? old : "";
    setenv("TMPDIR", tmp_.path.c_str(), 1);
  }
  void TearDown() override {
    if (oldTmp_.empty()) unsetenv("TMPDIR");
    else setenv("TMPDIR", oldTmp_.c_str(), 1);
  }
  // Runs the control to its end; the number of steps is bounded by the audio.
  std::vector<std::int32_t> Run(SourceRef src, std::int32_t rate, std::uint8_t ch, std::vector<int>* refs = nullptr) {
    auto sink = MakeRef<MemorySink>(rate, ch);
    {
      LAutoLevelControl alc;
      EXPECT_TRUE(alc.CreateForMessage(src, sink));
      EXPECT_EQ(tmp_.Count(), 2);
      int steps = 0;
      while (alc.Step() && steps < 100000) ++steps;
      EXPECT_LT(steps, 100000);
      EXPECT_EQ(alc.GetState(), LAutoLevelControl::State::Finished);
      if (refs) *refs = alc.References();
    }
    EXPECT_EQ(tmp_.Count(), 0);
    return sink->samples;
  }
  TempDir tmp_;
  std::string oldTmp_;
};

TEST_F(AlcTest, SilentMessageStaysSilent) {
  std::vector<int> refs;
  std::vector<std::int32_t> out = Run(MakeRef<LMemorySource>(8000, 1, std::vector<std::int32_t>(16000 + 77, 0)), 8000, 1, &refs);
  EXPECT_EQ(out.size(), 16077u);
  for (std::int32_t v : out) ASSERT_EQ(v, 0);
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_LE(refs[0], -126);
}

TEST_F(AlcTest, QuietAndLoudMessagesComeOutAtOneLevel) {
  std::vector<double> levels;
  for (double db : {-30.0, -15.0, 0.0}) {
    SCOPED_TRACE(db);
    std::vector<std::int32_t> out = Run(Tones(8000, 32000, {700}, 131072 * std::pow(10, db / 20)), 8000, 1);
    ASSERT_EQ(out.size(), 32000u);
    levels.push_back(Db(Rms(out, 8000, 24000)));
    // The last block fades out.
    EXPECT_LT(std::abs(out.back()), 3000);
  }
  EXPECT_NEAR(levels[0], levels[2], 1.0);
  EXPECT_NEAR(levels[1], levels[2], 1.0);
}

// The level control from a WAV file into a WAV file gives what it gives in memory,
// sample for sample: the buffered reader and writer change nothing of the audio.
TEST_F(AlcTest, FileToFileMatchesInMemory) {
  TempDir files;  // apart from the control's own temporary files, which Run counts
  const std::string in = files.path + "/in.wav", out = files.path + "/out.wav";
  // 70 s with a swelling tone and pauses, past several 64 KB buffers.
  const std::int64_t frames = 8000 * 70 + 1234;
  std::vector<std::int32_t> x(static_cast<std::size_t>(frames));
  for (std::int64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / 8000;
    const double level = (static_cast<int>(t) % 9 == 4) ? 0 : 8000 + 150000 * std::abs(std::sin(t / 7));
    x[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(level * std::sin(2 * M_PI * (400 + 5 * t) * t)) & ~15;
  }
  {
    SinkRef w = OpenWavWriter(in, 8000, 0, 16, 1, WavWriteMode::kWhole);
    // In uneven pieces, as the recorder hands them over.
    for (std::int64_t done = 0; done < frames;) {
      const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(frames - done, 160 + done % 999));
      w->Write(x.data() + done, n);
      done += n;
    }
  }
  std::vector<std::int32_t> memory = Run(MakeRef<LMemorySource>(8000, 1, x), 8000, 1);
  {
    SinkRef w = OpenWavWriter(out, 8000, 0, 16, 1, WavWriteMode::kWhole);
    LAutoLevelControl alc;
    ASSERT_TRUE(alc.CreateForMessage(OpenAudioReader(in), w));
    while (alc.Step()) {
    }
    w->Flush();
    EXPECT_TRUE(w->IsValid());
  }
  SourceRef back = OpenAudioReader(out);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->GetLength(), frames);
  const std::vector<std::int32_t> file = ReadAll(back, frames);
  std::vector<std::int16_t> pcm(memory.size());
  InternalToPcm16(memory.data(), pcm.data(), pcm.size());
  std::vector<std::int32_t> want(memory.size());
  Pcm16ToInternal(pcm.data(), want.data(), want.size());
  ASSERT_EQ(file.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(file[i], want[i]) << "frame " << i;
}

TEST_F(AlcTest, AdaptsToTheSinkAndFailsCleanly) {
  // A stereo 16 kHz source for a mono 8 kHz message: the left channel at 8 kHz.
  std::vector<std::int32_t> out = Run(Tones(16000, 32000, {500, 0}, 50000), 8000, 1);
  EXPECT_EQ(out.size(), 16000u);
  EXPECT_GT(Rms(out, 4000, 12000), 10000);
  // Invalid ends: no files, and Step has nothing to do.
  LAutoLevelControl alc;
  EXPECT_FALSE(alc.CreateForMessage(nullptr, MakeRef<MemorySink>(8000, 1)));
  EXPECT_FALSE(alc.CreateForMessage(Tones(8000, 100, {440}, 1000), MakeRef<MemorySink>(8000, 0)));
  EXPECT_FALSE(alc.Step());
  EXPECT_EQ(tmp_.Count(), 0);
  // Destroyed half-way: the files go too.
  {
    LAutoLevelControl half;
    ASSERT_TRUE(half.CreateForMessage(Tones(8000, 8000, {440}, 1000), MakeRef<MemorySink>(8000, 1)));
    for (int i = 0; i < 10; ++i) half.Step();
    EXPECT_EQ(tmp_.Count(), 2);
  }
  EXPECT_EQ(tmp_.Count(), 0);
}

TEST(AlcLevelsTest, ReferenceIsTheMedianUnderTheLoudestEighth) {
  LevelHistogram h{};
  // 80 blocks of speech at -20..-11 dB and 120 of pauses at -60: the pauses do not count.
  for (int l = -20; l <= -11; ++l) h[l + 128] = 8;
  h[-60 + 128] = 120;
  int ref = AlcReferenceLevel(h);
  EXPECT_GE(ref, -17);
  EXPECT_LE(ref, -14);
  // The level curve: +3 dB below -6, 0 dB at 0, then falling 1 dB per dB above +2.
  std::array<int, 256> curve = AlcLevelCurve(2, -0.5, -6);
  EXPECT_EQ(curve[-20 + 128], 3);
  EXPECT_EQ(curve[0 + 128], 0);
  EXPECT_EQ(curve[10 + 128] - curve[11 + 128], 1);
}

}  // namespace
}  // namespace tav
