#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "support/audio/ToneHelpers.h"
#include "audio/stream/Factories.h"
#include "audio/stream/LMemorySource.h"
#include "audio/stream/LTimeScaleFilter.h"

namespace tav {
namespace {

using namespace tav::test;

// Each cross-faded sample is the sum of two fixed-point products, each of which can
// round down by up to about 2.5 units.
constexpr int kFadeRounding = 5;

// Rising zero crossings per second on channel 0 over frames [from, to).
double CrossingRate(const std::vector<std::int32_t>& y, int ch, double rate, std::int64_t from, std::int64_t to) {
  std::int64_t first = -1, last = -1, count = 0;
  for (std::int64_t i = from + 1; i < to; ++i)
    if (y[(i - 1) * ch] < 0 && y[i * ch] >= 0) {
      if (first < 0) first = i;
      last = i;
      ++count;
    }
  return count > 1 ? (count - 1) * rate / double(last - first) : 0;
}

// Frames until the last sample of magnitude above 1000 (the end of the sound).
std::int64_t SoundingFrames(const std::vector<std::int32_t>& y, int ch) {
  std::int64_t last = -1;
  for (std::size_t i = 0; i < y.size(); i += ch)
    if (std::abs(y[i]) > 1000) last = static_cast<std::int64_t>(i / ch);
  return last + 1;
}

TEST(TimeScale, SpeedChangesDurationNotPitch) {
  struct Case { double speed; int channels; std::int32_t rate; };
  for (auto c : {Case{0.5, 1, 8000}, Case{0.5, 2, 44100}, Case{1.2, 1, 8000}, Case{2.0, 1, 11025}}) {
    SourceRef src = ToneSource(c.rate, c.channels, 440, 100000, c.rate);  // 1 s
    TimeScaleFactory(c.speed, 1.0, 0).ApplyInPlace(src);
    ASSERT_NE(dynamic_cast<LTimeScaleFilter*>(src.get()), nullptr);
    auto y = ReadFrames(*src, 3 * c.rate);
    const std::int64_t sounding = SoundingFrames(y, c.channels);
    // The step is a whole number of samples per segment, so the speed is a hair low.
    EXPECT_NEAR(sounding / double(c.rate), 1 / c.speed, 0.03 / c.speed) << c.speed;
    EXPECT_NEAR(CrossingRate(y, c.channels, c.rate, c.rate / 20, sounding - c.rate / 20), 440, 2) << c.speed;
    if (c.channels == 2) {
      // The fade index runs per sample: the right channel is one step further into it.
      for (std::int64_t i = 0; i < sounding; ++i) ASSERT_NEAR(y[2 * i], y[2 * i + 1], 1000) << i;
    }
  }
}

TEST(TimeScale, SpeedOneIsTheInput) {
  auto tone = Tone(8000, 1, 697, 200000, 8000);
  LTimeScaleFilter f(MakeRef<LMemorySource>(8000, 1, tone), 1.0, 1.0, 0);
  auto y = ReadFrames(f, 8000);
  for (int i = 0; i < 8000; ++i) ASSERT_NEAR(y[i], tone[i], kFadeRounding) << i;
  EXPECT_EQ(f.GetPosition(), 8000);
}

TEST(TimeScale, NegativeSpeedPlaysBackwards) {
  // A chirp rising from 300 to 1500 Hz over 2 s, played from its end at speed -1.
  const std::int32_t rate = 8000;
  std::vector<std::int32_t> chirp(2 * rate);
  for (std::size_t i = 0; i < chirp.size(); ++i) {
    const double t = double(i) / rate;
    chirp[i] = static_cast<std::int32_t>(100000 * std::sin(2 * std::numbers::pi * (300 * t + 300 * t * t)));
  }
  LTimeScaleFilter f(MakeRef<LMemorySource>(rate, 1, chirp), -1.0, -1.0, 0);
  f.Seek(2 * rate);
  auto y = ReadFrames(f, 2 * rate);
  const double early = CrossingRate(y, 1, rate, 0, rate / 4);          // input 2.0 .. 1.75 s
  const double late = CrossingRate(y, 1, rate, 3 * rate / 2, 7 * rate / 4);  // input 0.5 .. 0.25 s
  EXPECT_NEAR(early, 1350, 100);
  EXPECT_NEAR(late, 525, 100);
  EXPECT_LT(f.GetPosition(), rate / 10);
  EXPECT_GT(SoundingFrames(y, 1), 2 * rate - rate / 10);
}

TEST(TimeScale, SpeedRampsFromStartToEnd) {
  const std::int32_t rate = 8000;
  LTimeScaleFilter f(ToneSource(rate, 1, 440, 100000, 20 * rate), 0.5, 2.0, 10000);  // over 1 s
  auto advance = [&](std::int64_t frames) {
    const std::int64_t before = f.GetPosition();
    ReadFrames(f, frames);
    return double(f.GetPosition() - before) / frames;
  };
  EXPECT_NEAR(advance(rate / 8), 0.5, 0.15);
  ReadFrames(f, rate);
  EXPECT_NEAR(advance(rate), 2.0, 0.1);
}

TEST(TimeScale, SeekRestartsThere) {
  auto tone = Tone(8000, 1, 500, 100000, 16000);
  LTimeScaleFilter f(MakeRef<LMemorySource>(8000, 1, tone), 0.5, 0.5, 0);
  ReadFrames(f, 3000);
  f.Seek(12000);
  EXPECT_EQ(f.GetPosition(), 12000);
  auto y = ReadFrames(f, 100);
  for (int i = 0; i < 100; ++i) ASSERT_NEAR(y[i], tone[12000 + i], kFadeRounding) << i;  // as is
  f.Seek(-500);  // before the start: silence first
  for (auto v : ReadFrames(f, 100)) ASSERT_EQ(v, 0);
}

}  // namespace
}  // namespace tav
