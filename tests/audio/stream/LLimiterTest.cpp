#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "support/audio/ToneHelpers.h"
#include "audio/stream/Factories.h"
#include "audio/stream/LLimiter.h"
#include "audio/stream/LMemorySource.h"
#include "audio/stream/Samples.h"

namespace tav {
namespace {

using namespace tav::test;

// Quiet second, a burst up to 2^21 (four times 16-bit full scale), quiet again.
std::vector<std::int32_t> Burst(std::int32_t rate, int channels, double loud) {
  auto quiet = Tone(rate, channels, 440, 100000, rate);
  auto burst = Tone(rate, channels, 1250, loud, rate / 2);
  std::vector<std::int32_t> s = quiet;
  s.insert(s.end(), burst.begin(), burst.end());
  s.insert(s.end(), quiet.begin(), quiet.end());
  return s;
}

TEST(Limiter, LoudSignalStaysWithinTheLimit) {
  for (int channels : {1, 2}) {
    for (std::int32_t rate : {8000, 44100}) {
      SourceRef src = MakeRef<LMemorySource>(rate, channels, Burst(rate, channels, 1 << 21), 1 << 21);
      LimiterFactory(kPeak16).ApplyInPlace(src);
      ASSERT_NE(dynamic_cast<LLimiter*>(src.get()), nullptr);
      const std::int64_t frames = 5 * rate / 2;
      auto y = ReadFrames(*src, frames);
      std::int32_t hi = 0, lo = 0;
      for (auto v : y) hi = std::max(hi, v), lo = std::min(lo, v);
      EXPECT_LE(hi, kPeak16) << rate << " Hz, " << channels << " channels";
      // The products round towards minus infinity: one unit more is possible below 0.
      EXPECT_GE(lo, -kPeak16 - 1) << rate << " Hz, " << channels << " channels";
      const double burstLevel = ToneAmplitude(y, channels, rate, 1250, rate + rate / 8, rate + 3 * rate / 8);
      EXPECT_GT(burstLevel, 0.95 * kPeak16);  // brought down to the limit, not below it
      // Three blocks after the burst ends, the quiet tone is back as it was.
      const std::int64_t quietFrom = 3 * rate / 2 + 3 * std::clamp(rate / 35, 20, 8192);
      const auto original = Burst(rate, channels, 1 << 21);
      for (std::int64_t i = quietFrom * channels; i < frames * channels; ++i)
        ASSERT_EQ(y[i], original[i]) << i;
    }
  }
}

TEST(Limiter, QuietSignalIsBitIdentical) {
  auto quiet = Tone(8000, 2, 1000, kPeak16, 30000);
  SourceRef src = MakeRef<LMemorySource>(8000, 2, quiet, 1 << 21);  // peak claims more
  LimiterFactory(kPeak16).ApplyInPlace(src);
  ASSERT_NE(dynamic_cast<LLimiter*>(src.get()), nullptr);
  EXPECT_EQ(ReadFrames(*src, 30000), quiet);
}

TEST(Limiter, BlockGain) {
  EXPECT_EQ(LLimiter::BlockGain(kPeak16, kPeak16), 1 << 24);
  EXPECT_EQ(LLimiter::BlockGain(0, kPeak16), 1 << 24);
  const double half = LLimiter::BlockGain(2 * kPeak16, kPeak16) / double(1 << 24);
  EXPECT_NEAR(half, 0.5, 0.001);
  EXPECT_LE(half, 0.5);
  // Limits of 2^22 and more would overflow a 32-bit (limit << 9).
  EXPECT_NEAR(LLimiter::BlockGain(1 << 30, 1 << 28) / double(1 << 24), 0.25, 0.001);
  EXPECT_EQ(LLimiter::BlockGain(std::numeric_limits<std::int32_t>::max(), 0), 0);
}

TEST(Limiter, BlockLength) {
  struct Case { std::int32_t rate, frames; };
  for (auto c : {Case{8000, 228}, Case{44100, 1260}, Case{1, 20}, Case{192000, 5485}, Case{400000, 8192}}) {
    LLimiter l(MakeRef<LMemorySource>(c.rate, 1, std::vector<std::int32_t>(10, 1 << 21), 1 << 21), kPeak16);
    EXPECT_EQ(l.BlockFrames(), c.frames) << c.rate;
    auto y = ReadFrames(l, 100);  // shorter than three blocks
    for (auto v : y) ASSERT_LE(std::abs(v), kPeak16 + 1);
  }
}

TEST(Limiter, SeekAndPosition) {
  auto s = Burst(8000, 1, 1 << 21);
  LLimiter l(MakeRef<LMemorySource>(8000, 1, s, 1 << 21), kPeak16);
  EXPECT_EQ(l.GetPosition(), 0);
  ReadFrames(l, 1000);
  EXPECT_EQ(l.GetPosition(), 1000);
  l.Seek(100);
  EXPECT_EQ(l.GetPosition(), 100);
  auto y = ReadFrames(l, 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(y[i], s[100 + i]);  // quiet part: unchanged
  // Seeking into the burst starts with its gain already down.
  l.Seek(8000 + 1000);
  auto loud = ReadFrames(l, 300);
  for (auto v : loud) ASSERT_LE(std::abs(v), kPeak16 + 1);
}

}  // namespace
}  // namespace tav
