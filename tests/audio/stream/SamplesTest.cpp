/*
 * Checks the integer arithmetic beneath the audio streams: PCM conversions, level measurement,
 * decibel tables and the fixed-point gain product. Internal samples are 16-bit values times 16, so
 * 8-bit samples, centred on 128, are stretched by 2048. The conversions are first pinned at
 * hand-picked edges and then compared with a 64-bit rule on random input. The level and gain tests
 * compare with worked constants.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "audio/stream/AudioStream.h"
#include "audio/stream/Samples.h"

namespace tav {
namespace {

constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();

// The conversions at their rounding edges, at full scale and beyond it (no clamping:
// values wrap into the stored width).
TEST(SampleConversion, EdgeValues) {
  struct Case8 { std::uint8_t in; std::int32_t internal; };
  for (auto c : {Case8{0, -262144}, Case8{128, 0}, Case8{255, 260096}}) {
    std::int32_t v;
    Pcm8ToInternal(&c.in, &v, 1);
    // The cast makes a failure print the byte as a number rather than as a character.
    EXPECT_EQ(v, c.internal) << int(c.in);
  }
  // Half a step is added before the shift, so ties go upwards: 1024 becomes (1024 + 1024) >> 11 =
  // 1, plus 128 is 129, while -1024 becomes 0 and gives 128.
  struct CaseOut8 { std::int32_t internal; std::uint8_t out; };
  for (auto c : {CaseOut8{0, 128}, CaseOut8{1023, 128}, CaseOut8{1024, 129}, CaseOut8{-1024, 128},
                 CaseOut8{-1025, 127}, CaseOut8{kPeak8, 255}, CaseOut8{-262144, 0},
                 CaseOut8{kPeak16, 128} /* 384 wraps */}) {
    std::uint8_t b;
    InternalToPcm8(&c.internal, &b, 1);
    EXPECT_EQ(b, c.out) << c.internal;
  }
  struct Case16 { std::int32_t internal; std::int16_t out; };
  for (auto c : {Case16{7, 0}, Case16{8, 1}, Case16{-8, 0}, Case16{-9, -1}, Case16{kPeak16, 32767},
                 Case16{-524288, -32768}, Case16{kMax32, 0} /* 2^27 wraps */}) {
    std::int16_t s;
    InternalToPcm16(&c.internal, &s, 1);
    EXPECT_EQ(s, c.out) << c.internal;
  }
  // One internal unit is 4096 PCM units. At the top, (2^31 - 1 + 2048) >> 12 is 524288, 16 more
  // than kPeak16, so this conversion can exceed the 16-bit peak.
  struct Case32 { std::int32_t pcm; std::int32_t internal; };
  for (auto c : {Case32{2047, 0}, Case32{2048, 1}, Case32{-2048, 0}, Case32{-2049, -1},
                 Case32{kMax32, 524288}, Case32{kMin32, -524288}}) {
    std::int32_t v;
    Pcm32ToInternal(&c.pcm, &v, 1);
    EXPECT_EQ(v, c.internal) << c.pcm;
  }
  const std::int32_t outs[] = {1, -1, kPeak16};
  std::int32_t pcm[3];
  InternalToPcm32(outs, pcm, 3);
  EXPECT_EQ(pcm[0], 4096);
  EXPECT_EQ(pcm[1], -4096);
  EXPECT_EQ(pcm[2], 0x7FFF0000);
}

// The grouped loops and the overflow-free rounding give the plain 64-bit rule for every
// length (vector part and tail) and every value.
TEST(SampleConversion, AllLengthsMatchTheRule) {
  // The fixed seed repeats the same values on every run, so a failure can be reproduced.
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::int32_t> any(kMin32, kMax32);
  for (std::size_t n = 0; n < 20; ++n) {
    std::vector<std::int32_t> x(n);
    for (auto& v : x) v = any(rng);
    // The extremes are planted because adding the rounding term to kMax32 would overflow 32 bits.
    if (n > 2) x[0] = kMax32, x[1] = kMin32;
    std::vector<std::int16_t> p16(n);
    std::vector<std::uint8_t> p8(n);
    std::vector<std::int32_t> back(n), from32(n);
    InternalToPcm16(x.data(), p16.data(), n);
    InternalToPcm8(x.data(), p8.data(), n);
    Pcm32ToInternal(x.data(), from32.data(), n);
    // Reads the 16-bit output made above, so it has to come after InternalToPcm16.
    Pcm16ToInternal(p16.data(), back.data(), n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::int64_t v = x[i];
      EXPECT_EQ(p16[i], static_cast<std::int16_t>((v + 8) >> 4));
      EXPECT_EQ(p8[i], static_cast<std::uint8_t>(((v + 1024) >> 11) + 128));
      EXPECT_EQ(from32[i], static_cast<std::int32_t>((v + 2048) >> 12));
      EXPECT_EQ(back[i], p16[i] * 16);
    }
  }
}

TEST(Levels, PeakAndMeanSquare) {
  EXPECT_EQ(Peak(nullptr, 0), 0);
  const std::int32_t a[] = {3, -5, 2, 0, 1, 1, 1, 1, 4};  // one group of eight and a tail
  EXPECT_EQ(Peak(a, 9), 5);
  const std::int32_t b[] = {1, 1, 1, 1, 1, 1, 1, 1, -9};
  EXPECT_EQ(Peak(b, 9), 9);
  // The magnitude of -2^31 does not fit in 32 bits, so the peak saturates at kMax32.
  const std::int32_t lowest = kMin32;
  EXPECT_EQ(Peak(&lowest, 1), kMax32);

  // Interleaved left and right: channel 0 holds 10, -20, 5 and channel 1 holds -100, 50, 7. The
  // arguments after the data are channel, frames and channel count.
  const std::int32_t stereo[] = {10, -100, -20, 50, 5, 7};
  EXPECT_EQ(ChannelPeak(stereo, 0, 3, 2), 20);
  EXPECT_EQ(ChannelPeak(stereo, 1, 3, 2), 100);

  EXPECT_EQ(MeanSquare(nullptr, 0), 0);
  // The squares sum to 5, and 5 / 2 is cut to 2.
  const std::int32_t m[] = {32, -64};  // (x >> 5): 1 and -2
  EXPECT_EQ(MeanSquare(m, 2), 2);
  const std::int32_t sm[] = {32, 640, -64, 0};
  EXPECT_EQ(ChannelMeanSquare(sm, 0, 2, 2), 2);
  EXPECT_EQ(ChannelMeanSquare(sm, 1, 2, 2), 200);
  // The largest squares (2^52) over many samples would overflow a 64-bit sum.
  std::vector<std::int32_t> loud(100003, kMin32);
  // Each sample is -2^26 after the shift. From 2048 such squares on, a signed 64-bit sum would
  // pass its range, yet the mean must still be exact.
  EXPECT_EQ(MeanSquare(loud.data(), loud.size()), std::int64_t{1} << 52);
}

TEST(Levels, DecibelsAtReferencePoints) {
  // 0 dB lies at 131072 and doubling adds 6 dB. Results stay within -127 to 127: 2^40 would be
  // about 138 dB and is held at 127.
  struct Case { std::int64_t value; int peakDb; };
  for (auto c : {Case{0, -127}, Case{131072, 0}, Case{131071, 0}, Case{262144, 6}, Case{65536, -6},
                 Case{kPeak16, 12}, Case{1, -102}, Case{std::int64_t{1} << 40, 127}})
    EXPECT_EQ(PeakDb(c.value), c.peakDb) << c.value;
  // Power takes 10 dB per factor of ten, where the peak scale takes 20.
  struct PCase { std::int64_t value; int powerDb; };
  for (auto c : {PCase{0, -127}, PCase{8388626, 0}, PCase{83886260, 10}, PCase{838863, -10},
                 PCase{1, -69}, PCase{std::int64_t{1} << 62, 117}})
    EXPECT_EQ(PowerDb(c.value), c.powerDb) << c.value;
}

TEST(Levels, DecibelTables) {
  EXPECT_EQ(DbGainTable[0], 1 << 24);
  EXPECT_EQ(DbPowerTable[0], 1 << 24);
  // The two lowest entries are true zeros, so -127 dB mutes, while -126 dB still leaves a gain of
  // 8.
  for (int silent : {-128, -127}) {
    EXPECT_EQ(DbGainTable[silent], 0);
    EXPECT_EQ(DbPowerTable[silent], 0);
  }
  EXPECT_EQ(DbGainTable[-126], 8);
  EXPECT_EQ(DbGainTable[-6], 8408526);
  EXPECT_EQ(DbGainTable[-20], 1677722);
  EXPECT_EQ(DbGainTable[20], 167772160);
  // 42 dB is a factor of about 125.9, which times 2^24 still fits in 31 bits; 43 dB, about 141.3,
  // does not. The power table reaches the same factor at 21 dB.
  EXPECT_EQ(DbGainTable[42], 2112126356);
  EXPECT_EQ(DbGainTable[43], kMax32);  // capped
  EXPECT_EQ(DbGainTable[127], kMax32);
  EXPECT_EQ(DbPowerTable[-10], 1677722);
  EXPECT_EQ(DbPowerTable[21], 2112126356);
  EXPECT_EQ(DbPowerTable[22], kMax32);
  // The functions accept levels outside the tables and clamp them, unlike direct indexing.
  EXPECT_EQ(DbGain(-6), DbGainTable[-6]);
  EXPECT_EQ(DbGain(500), kMax32);
  EXPECT_EQ(DbPower(-500), 0);
}

TEST(FixedPoint, ProductOfGainStages) {
  // Gains have 24 fraction bits, so 1 << 24 is unity. Negative products round down: -1 times one
  // half gives -1, not 0. For kMax32 squared, a 64-bit product shifted by 24 and cut to 32 bits
  // would end in -256, so replacing the formula that way fails the -257 case.
  struct Case { std::int32_t x, g, result; };
  for (auto c : {Case{kPeak16, 1 << 24, kPeak16}, Case{-12345, 1 << 24, -12345},
                 Case{kPeak16, 1 << 23, 0x3FFF8}, Case{-1, 1 << 23, -1},
                 Case{-524272, 8388000, -262118},
                 // beyond the 32-bit range the result wraps as the 32-bit formula does
                 Case{1 << 30, 1 << 30, 0}, Case{kMax32, kMax32, -257}, Case{kMin32, 1 << 24, kMin32}})
    EXPECT_EQ(MulQ24(c.x, c.g), c.result) << c.x << " x " << c.g;
}

TEST(Levels, LevelRecordSingle) {
  LevelRecord r;
  EXPECT_EQ(r.Single(), -127);
  r.count = 1;
  r.levels[0] = 5;
  EXPECT_EQ(r.Single(), 5);
  r.count = 3;
  r.levels[0] = -3;
  r.levels[1] = 7;
  r.levels[2] = 100;  // only the first two count
  EXPECT_EQ(r.Single(), 7);
}

}  // namespace
}  // namespace tav
