// The end-of-call tone detector against generated exchange tones of several countries,
// silence, hiss and real synthesised speech, and as a sink wrapped around a WAV file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "audio/wav/WavFiles.h"
#include "support/TempFolder.h"
#include "telephony/EndOfCallToneDetector.h"

namespace tav::test {
namespace {

constexpr int kRate = 8000;
constexpr int kSegment = kRate / 40;

// A tone made of equal-amplitude sines, the sum peaking at dbfs of 16-bit full scale,
// switched on and off by cadence (on, off, on, off ... seconds, repeating; empty:
// steady), as internal samples.
std::vector<std::int32_t> Tone(std::vector<double> freqsHz, double dbfs, std::vector<double> cadenceS,
                               double seconds, int rate = kRate) {
  double period = 0;
  for (double c : cadenceS) period += c;
  const double amplitude = 32767.0 * std::pow(10.0, dbfs / 20.0) / static_cast<double>(freqsHz.size());
  std::vector<std::int32_t> out(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    bool on = true;
    if (period > 0) {
      double inPeriod = std::fmod(t, period);
      for (std::size_t k = 0; k < cadenceS.size(); ++k) {
        if (inPeriod < cadenceS[k]) {
          on = k % 2 == 0;
          break;
        }
        inPeriod -= cadenceS[k];
      }
    }
    double v = 0;
    for (double f : freqsHz) v += amplitude * std::sin(2 * std::numbers::pi * f * t);
    out[i] = on ? static_cast<std::int32_t>(std::lround(v)) * 16 : 0;
  }
  return out;
}

// Writes samples (mono) in blocks as a recorder does; returns the frame count after
// the block during which the flag was first set, or -1.
std::int64_t Feed(LAudioSink& sink, const std::vector<std::int32_t>& samples, const std::uint8_t& flag,
                  int blockFrames = 800) {
  std::int64_t at = -1;
  for (std::size_t i = 0; i < samples.size(); i += static_cast<std::size_t>(blockFrames)) {
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(blockFrames, samples.size() - i));
    sink.Write(samples.data() + i, n);
    if (at < 0 && (flag & kToneDetected)) at = static_cast<std::int64_t>(i) + n;
  }
  return at;
}

// Keeps what it is given, to check the detector passes audio through untouched.
class KeepingSink : public LAudioSink {
 public:
  KeepingSink(std::int32_t rate, std::uint8_t channels, std::int64_t start = 0)
      : LAudioSink(rate, channels, kPeak16, start) {}
  void Write(const std::int32_t* s, std::int32_t frames) override {
    framesWritten += frames;
    kept.insert(kept.end(), s, s + static_cast<std::ptrdiff_t>(frames) * channels);
  }
  void SetLength(std::int64_t frames) override {
    lengths.push_back(frames);
    if (frames < 0) frames = 0;
    if (frames <= framesWritten) framesWritten = frames;
  }
  std::vector<std::int32_t> kept;
  std::vector<std::int64_t> lengths;
};

TEST(EndOfCallToneDetector, SteadyToneIsFoundAtTheSameSegmentWhateverTheBlockSize) {
  // The running sums cross in the segment that starts 5.2 s in (ends at 5.225 s, the
  // 209th): a constant envelope that is loud enough matches every lag.
  const auto tone = Tone({425}, -20, {}, 8);
  for (int block : {1, 160, 200, 333, 800, 8192}) {
    SCOPED_TRACE(block);
    std::uint8_t flag = kToneActedOn;  // the detector only adds its own bit
    EndOfCallToneDetector d(nullptr, &flag);
    const std::int64_t at = Feed(d, tone, flag, block);
    EXPECT_EQ(d.DetectedAtSegment(), 209);
    EXPECT_GE(at, 209 * kSegment);
    EXPECT_LT(at - block, 209 * kSegment);
    EXPECT_EQ(flag, kToneDetected | kToneActedOn);
    EXPECT_EQ(d.framesWritten, static_cast<std::int64_t>(tone.size()));
  }
}

TEST(EndOfCallToneDetector, OnlyTonesAboveTheLoudnessFloorCount) {
  // The floor is a peak above 1024 in 16-bit terms: -30 dBFS (about 1036) counts,
  // -40 dBFS (328) never does, however steady.
  struct Case {
    double dbfs;
    bool detected;
  };
  for (const Case& k : {Case{0, true}, Case{-20, true}, Case{-30, true}, Case{-40, false}}) {
    SCOPED_TRACE(k.dbfs);
    std::uint8_t flag = 0;
    EndOfCallToneDetector d(nullptr, &flag);
    Feed(d, Tone({425}, k.dbfs, {}, 20), flag);
    EXPECT_EQ(flag != 0, k.detected);
    if (k.detected) {
      EXPECT_EQ(d.DetectedAtSegment(), 209);
    }
  }
  // The exact edge, with a square wave whose segment peak is known to the unit.
  for (std::int32_t peak : {16384, 16385}) {
    std::vector<std::int32_t> square(20 * kRate);
    for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 20) % 2 ? peak : -peak;
    std::uint8_t flag = 0;
    EndOfCallToneDetector d(nullptr, &flag);
    Feed(d, square, flag);
    EXPECT_EQ(flag != 0, peak == 16385) << peak;
  }
}

TEST(EndOfCallToneDetector, ExchangeCadencesAreFoundThroughAMultipleOfTheirPeriod) {
  // Each cadence repeats inside the lag range at some multiple of its period (in 25 ms
  // segments); the best-matching lag when the flag is set must be one of those.
  struct Case {
    const char* name;
    std::vector<double> freqsHz;
    std::vector<double> cadenceS;
    std::vector<int> lags;  // lags that are whole (or nearest) multiples of the period
    double latestS;
  };
  const Case cases[] = {
      {"busy 425 Hz 0.5/0.5", {425}, {0.5, 0.5}, {80}, 6.4},
      {"busy 480+620 Hz 0.5/0.5", {480, 620}, {0.5, 0.5}, {80}, 6.4},
      {"reorder 480+620 Hz 0.25/0.25", {480, 620}, {0.25, 0.25}, {60, 80, 100}, 6.4},
      {"UK busy 400 Hz 0.375/0.375", {400}, {0.375, 0.375}, {60, 90}, 6.4},
      {"busy 425 Hz 0.48/0.48", {425}, {0.48, 0.48}, {77}, 6.4},
      {"busy 425 Hz 0.2/0.2", {425}, {0.2, 0.2}, {64, 80, 96}, 6.4},
      {"UK reorder 400 Hz 0.4/0.35/0.225/0.525", {400}, {0.4, 0.35, 0.225, 0.525}, {60}, 6.4},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::uint8_t flag = 0;
    EndOfCallToneDetector d(nullptr, &flag);
    const auto tone = Tone(k.freqsHz, -20, k.cadenceS, k.latestS + 1);
    std::int64_t at = -1;
    int lag = 0;
    for (std::size_t i = 0; i < tone.size() && at < 0; i += kSegment) {
      d.Write(tone.data() + i, kSegment);
      if (flag) {
        at = static_cast<std::int64_t>(i) + kSegment;
        lag = d.BestLag();
        EXPECT_LT(d.LagSum(lag), d.Limit());
      }
    }
    ASSERT_GT(at, 0) << "never detected";
    EXPECT_LE(at, k.latestS * kRate);
    EXPECT_GT(at, 5.0 * kRate) << "a cadence needs two periods of the lag behind it";
    EXPECT_NE(std::find(k.lags.begin(), k.lags.end(), lag), k.lags.end()) << "best lag " << lag;
  }
}

TEST(EndOfCallToneDetector, BusyCadenceIsFoundThroughLag80AfterAbout6300Ms) {
  std::uint8_t flag = 0;
  EndOfCallToneDetector d(nullptr, &flag);
  const auto tone = Tone({425}, -20, {0.5, 0.5}, 8);
  for (std::size_t i = 0; i < tone.size() && !flag; i += kSegment) d.Write(tone.data() + i, kSegment);
  EXPECT_EQ(d.DetectedAtSegment(), 253);  // 6.300 to 6.325 s
  EXPECT_EQ(d.BestLag(), 80);
  EXPECT_LT(d.LagSum(80), d.Limit());
  // Lags that are no multiple of the 40-segment period stay far from matching.
  EXPECT_GT(d.LagSum(60), 2 * d.Limit());
  EXPECT_GT(d.LagSum(100), 2 * d.Limit());
}

TEST(EndOfCallToneDetector, SilenceAndHissNeverCount) {
  std::vector<std::int32_t> silence(30 * kRate, 0);
  std::uint8_t flag = 0;
  EndOfCallToneDetector quiet(nullptr, &flag);
  Feed(quiet, silence, flag);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(quiet.SegmentsAnalysed(), 1200);

  // Steady line hiss at -50 dBFS matches its lags often enough, but is never loud.
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 32767.0 * std::pow(10.0, -50.0 / 20.0));
  std::vector<std::int32_t> hiss(30 * kRate);
  for (auto& v : hiss) v = static_cast<std::int32_t>(std::lround(noise(rng))) * 16;
  EndOfCallToneDetector noisy(nullptr, &flag);
  Feed(noisy, hiss, flag);
  EXPECT_EQ(flag, 0);
}

TEST(EndOfCallToneDetector, SpeechDoesNotRepeatItsEnvelope) {
  if (std::system("command -v espeak-ng >/dev/null 2>&1 && command -v sox >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "espeak-ng and sox are needed on PATH to make speech";
  }
  TempFolder dir;
  const std::string raw = dir / "speech22k.wav", wav = dir / "speech.wav";
  struct Voice {
    const char* voice;
    const char* text;
  };
  const Voice voices[] = {
      {"en-us",
       "Hello, this is a message for the sales department. Please call me back tomorrow morning "
       "about the order we placed last week. My number is five five five, one two three four, "
       "five six seven. The delivery was late and two of the boxes were damaged, so we need a "
       "replacement before the end of the month. Thank you very much, and have a nice day."},
      // Slow counting is the most regular speech there is.
      {"en-us -s 120", "one, two, three, four, five, six, seven, eight, nine, ten, eleven, twelve"},
  };
  for (const Voice& v : voices) {
    SCOPED_TRACE(v.voice);
    const std::string make = std::string("espeak-ng -v ") + v.voice + " -w '" + raw + "' \"" + v.text +
                             "\" && sox '" + raw + "' -r 8000 -c 1 -b 16 '" + wav + "'";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    SourceRef speech = OpenAudioReader(wav);
    ASSERT_TRUE(speech && speech->IsValid());
    ASSERT_EQ(speech->sampleRate, kRate);
    ASSERT_GT(speech->GetLength(), 8 * kRate) << "too short to fill the history";

    std::uint8_t flag = 0;
    EndOfCallToneDetector d(nullptr, &flag);
    std::vector<std::int32_t> block(800);
    for (int guard = 0; guard < 1000 && speech->GetPosition() < speech->GetLength(); ++guard) {
      speech->Read(block.data(), 800);
      d.Write(block.data(), 800);
    }
    EXPECT_EQ(flag, 0) << "detected at segment " << d.DetectedAtSegment();
  }
}

TEST(EndOfCallToneDetector, PassesAudioThroughAndFollowsTheInnerSink) {
  // The wrapper takes rate, channels and the first frame count from what it wraps, so
  // that a recorder's sink times and cuts mean the same on both.
  auto inner = MakeRef<KeepingSink>(16000, 2, 1000);
  std::uint8_t flag = 0;
  SinkRef d = EndOfCallToneDetector::Create(inner, &flag);
  EXPECT_TRUE(d->IsValid());
  EXPECT_EQ(d->sampleRate, 16000);
  EXPECT_EQ(d->channels, 2);
  EXPECT_EQ(d->peak, kPeakUnknown);
  EXPECT_EQ(d->framesWritten, 1000);
  EXPECT_EQ(static_cast<EndOfCallToneDetector&>(*d).SegmentFrames(), 400);

  const std::vector<std::int32_t> block = {1, -2, 3, -4, 5, -6};
  d->Write(block.data(), 3);
  d->Write(block.data(), 0);
  d->Write(block.data(), -5);
  EXPECT_EQ(inner->kept, block);
  EXPECT_EQ(d->framesWritten, 1003);
  EXPECT_EQ(inner->framesWritten, 1003);

  // Cuts reach the inner sink (the recorder's silence cuts, the line's cut of the
  // tone); cuts beyond the end do nothing, negative ones mean 0.
  d->SetLength(1001);
  d->SetLength(5000);
  EXPECT_EQ(d->framesWritten, 1001);
  d->SetLength(-3);
  EXPECT_EQ(d->framesWritten, 0);
  EXPECT_EQ(inner->lengths, (std::vector<std::int64_t>{1001, 0}));

  // The detector releases its reference with itself.
  EXPECT_EQ(inner->RefCount(), 2);
  d.reset();
  EXPECT_EQ(inner->RefCount(), 1);
}

TEST(EndOfCallToneDetector, WithoutAUsableInnerSink) {
  // Listening: no inner sink, 8000 Hz mono, valid.
  std::uint8_t flag = 0;
  EndOfCallToneDetector bare(nullptr, &flag);
  EXPECT_TRUE(bare.IsValid());
  EXPECT_EQ(bare.sampleRate, 8000);
  EXPECT_EQ(bare.channels, 1);
  EXPECT_EQ(bare.SegmentFrames(), 200);

  // An invalid inner sink (a file that could not be created) makes the detector
  // invalid, so the recorder refuses it exactly as it refuses the bare sink.
  auto broken = MakeRef<KeepingSink>(22050, 1);
  broken->flags |= kStreamInvalid;
  EndOfCallToneDetector wrapped(broken, &flag);
  EXPECT_FALSE(wrapped.IsValid());
  EXPECT_EQ(wrapped.sampleRate, 8000);

  // No flag byte: the detector still finds the tone and says so itself.
  EndOfCallToneDetector unflagged(nullptr, nullptr);
  const auto tone = Tone({425}, -20, {}, 6);
  unflagged.Write(tone.data(), static_cast<std::int32_t>(tone.size()));
  EXPECT_TRUE(unflagged.Detected());
  EXPECT_EQ(flag, 0);
}

TEST(EndOfCallToneDetector, SegmentLengthFollowsTheRateWithAFloor) {
  struct Case {
    std::int32_t rate;
    int frames;
  };
  for (const Case& k : {Case{8000, 200}, Case{44100, 1102}, Case{799, 20}, Case{0, 20}, Case{-8000, 20}}) {
    SCOPED_TRACE(k.rate);
    auto inner = MakeRef<KeepingSink>(k.rate, 1);
    EndOfCallToneDetector d(inner, nullptr);
    EXPECT_EQ(d.SegmentFrames(), k.frames);
  }
  // At 16000 Hz the same tone is found at the same time as at 8000 Hz.
  std::uint8_t flag = 0;
  EndOfCallToneDetector d(MakeRef<KeepingSink>(16000, 1), &flag);
  EXPECT_EQ(Feed(d, Tone({425}, -20, {}, 6, 16000), flag, 400), 209 * 400);
}

TEST(EndOfCallToneDetector, ExtremeSamplesDoNotOverflowTheSums) {
  // Inside a chain samples may go far beyond 16-bit full scale; a steady signal at the
  // very ends of the 32-bit range must behave like any other steady tone, and a
  // cadence of it like any other cadence.
  constexpr std::int32_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t hi = std::numeric_limits<std::int32_t>::max();
  std::vector<std::int32_t> steady(8 * kRate), busy(8 * kRate);
  for (std::size_t i = 0; i < steady.size(); ++i) {
    steady[i] = i % 2 ? hi : lo;
    busy[i] = (i / (kRate / 2)) % 2 ? 0 : steady[i];
  }
  std::uint8_t flag = 0;
  EndOfCallToneDetector a(nullptr, &flag);
  Feed(a, steady, flag);
  EXPECT_EQ(a.DetectedAtSegment(), 209);
  EXPECT_GE(a.Limit(), 0);

  flag = 0;
  EndOfCallToneDetector b(nullptr, &flag);
  for (std::size_t i = 0; i < busy.size() && !flag; i += kSegment) b.Write(busy.data() + i, kSegment);
  EXPECT_EQ(b.DetectedAtSegment(), 253);
  EXPECT_EQ(b.BestLag(), 80);
}

TEST(EndOfCallToneDetector, StereoIsJudgedByItsFirstChannel) {
  const auto tone = Tone({425}, -20, {}, 7);
  for (int toneChannel : {0, 1}) {
    SCOPED_TRACE(toneChannel);
    std::vector<std::int32_t> stereo(tone.size() * 2, 0);
    for (std::size_t i = 0; i < tone.size(); ++i) stereo[2 * i + toneChannel] = tone[i];
    auto inner = MakeRef<KeepingSink>(kRate, 2);
    std::uint8_t flag = 0;
    EndOfCallToneDetector d(inner, &flag);
    d.Write(stereo.data(), static_cast<std::int32_t>(tone.size()));
    EXPECT_EQ(flag != 0, toneChannel == 0);
    EXPECT_EQ(inner->kept, stereo);
  }
}

TEST(EndOfCallToneDetector, RecordingEndedByTheDetectorCanLoseItsTone) {
  // A message, then the exchange's busy tone, into a real WAV file through the
  // detector; the line then cuts 4.5 s off through the same sink handle.
  TempFolder dir;
  const std::string path = dir / "message.wav";
  std::uint8_t flag = 0;
  SinkRef sink = EndOfCallToneDetector::Create(OpenWavWriter(path, kRate, 0, 16, 1), &flag);
  ASSERT_TRUE(sink->IsValid());
  std::vector<std::int32_t> audio = Tone({300, 700, 1100}, -12, {0.3, 0.1, 0.2, 0.15, 0.4, 0.25}, 3);
  const auto busy = Tone({480, 620}, -20, {0.5, 0.5}, 12);
  audio.insert(audio.end(), busy.begin(), busy.end());
  const std::int64_t at = Feed(*sink, audio, flag);
  // The message stays in the lag sums for a while: about 8.4 s of tone here.
  ASSERT_GT(at, 3 * kRate + 6 * kRate);
  ASSERT_LT(at, 3 * kRate + 9 * kRate);
  const std::int64_t keep = at - 45000 * kRate / 10000;
  sink->SetLength(keep);
  sink.reset();
  SourceRef back = OpenAudioReader(path);
  ASSERT_TRUE(back && back->IsValid());
  EXPECT_EQ(back->GetLength(), keep);
}

TEST(EndOfCallToneDetector, ModeBitsAsTheLineUsesThem) {
  EXPECT_FALSE(RecordingUsesToneDetector(0));
  EXPECT_FALSE(RecordingUsesToneDetector(kEndOfCallReportsWhilePlaying));
  EXPECT_TRUE(RecordingUsesToneDetector(kEndOfCallToneDetection));
  EXPECT_TRUE(RecordingUsesToneDetector(kEndOfCallFarEndGone));
  EXPECT_TRUE(RecordingUsesToneDetector(kEndOfCallFarEndGone | kEndOfCallReportsWhilePlaying));

  // The owner's two choices change only their own bits.
  EXPECT_EQ(WithOwnerChoices(0x80 | 0x40 | 0x02, true, false), 0x80 | 0x40 | 0x01);
  EXPECT_EQ(WithOwnerChoices(0x03, false, false), 0x00);
  EXPECT_EQ(WithOwnerChoices(0x00, false, true), 0x02);
}

}  // namespace
}  // namespace tav::test
