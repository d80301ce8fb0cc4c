#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "support/audio/ToneHelpers.h"
#include "audio/stream/LMemorySource.h"
#include "audio/stream/LResampler.h"

namespace tav {
namespace {

using namespace tav::test;

TEST(ResamplerDesign, RationalStep) {
  struct Case { std::int32_t in, out; int n; std::int64_t m; };
  for (auto c : {Case{44100, 8000, 39, 215}, Case{16000, 8000, 1, 2}, Case{8000, 8000, 1, 1},
                 Case{8000, 44100, 11, 2}, Case{11025, 8000, 37, 51}, Case{48000, 8000, 1, 6},
                 Case{192000, 1, 1, 192000},
                 // more than 510 times up: every step would round to 0; the nearest is 1/255
                 Case{1, 192000, 255, 1}}) {
    LResampler r(MakeRef<LMemorySource>(c.in, 1, std::vector<std::int32_t>(100, 1000)), c.out);
    EXPECT_EQ(r.Phases(), c.n) << c.in << " to " << c.out;
    EXPECT_EQ(r.StepFrames(), c.m) << c.in << " to " << c.out;
    EXPECT_EQ(r.sampleRate, c.out);
    EXPECT_GT(r.CutOff(), 0);
    std::vector<std::int32_t> out(64);
    r.Read(out.data(), 64);  // extreme ratios must still run
  }
}

// The output is the convolution of the coefficient rows with the input, centred on
// input position k x m / n. Checked against a 64-bit reference on a full-scale signal
// at the band edge: it drives a 32-bit sum of the up-sampler's half-sample rows about
// 45 % past 2^31, so this also shows that the sums cannot wrap.
TEST(Resampler, MatchesReferenceConvolutionAtFullScale) {
  for (auto [in, outRate] : {std::pair{8000, 44100}, std::pair{44100, 8000}, std::pair{11025, 8000}}) {
    std::vector<std::int32_t> x(20000);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = (i & 1) ? -kPeak16 : kPeak16;
    LResampler r(MakeRef<LMemorySource>(in, 1, x), outRate);
    const int n = r.Phases();
    const std::int64_t m = r.StepFrames();
    const std::int64_t frames = r.GetLength();
    auto out = ReadFrames(r, frames);
    std::int64_t worst = 0;
    for (std::int64_t k = 0; k < frames; ++k) {
      const std::int64_t centre = k * m / n, phase = k * m % n;
      const std::int32_t* c = r.Coefficients(static_cast<int>(phase));
      double ref = 0;
      for (int t = 0; t < r.Taps(); ++t) {
        const std::int64_t j = centre - r.HalfTaps() + t;
        if (j >= 0 && j < static_cast<std::int64_t>(x.size())) ref += double(c[t]) * x[j];
      }
      ref /= 65536;
      worst = std::max<std::int64_t>(worst, std::llabs(out[k] - std::llround(ref)));
    }
    // Blocks at this level are scaled down by 4 bits before the products.
    EXPECT_LE(worst, 64) << in << " to " << outRate;
  }
}

// A conversion to the telephone rate gives, sample for sample, the band-limited
// signal itself: tones in the band, computed in double precision at the instants the
// output frames stand for (k x m / n input frames), less than -60 dB away.
TEST(Resampler, TelephoneBandConversionMatchesTheSignalItself) {
  for (std::int32_t in : {44100, 48000, 16000, 11025}) {
    const double hz[] = {300, 1000, 2500, 3400}, amp = 60000;
    auto signal = [&](double t) {
      double v = 0;
      for (double f : hz) v += amp * std::sin(2 * M_PI * f * t + f / 1000);
      return v;
    };
    std::vector<std::int32_t> x(static_cast<std::size_t>(in) * 2);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<std::int32_t>(std::lround(signal(double(i) / in)));
    LResampler r(MakeRef<LMemorySource>(in, 1, x), 8000);
    const auto y = ReadFrames(r, r.GetLength());
    double err = 0, ref = 0;
    // Away from the ends, where the kernel reaches past the signal.
    for (std::int64_t k = 1000; k < static_cast<std::int64_t>(y.size()) - 1000; ++k) {
      const double want = signal(double(k) * r.StepFrames() / r.Phases() / in);
      err += (y[k] - want) * (y[k] - want);
      ref += want * want;
    }
    EXPECT_LT(10 * std::log10(err / ref), -60) << in;
  }
}

// Pass band and stop band measured on stepped tones (one every 50 or 100 Hz). The
// output rate is in x n / m, which is within 0.1 % of the nominal one.
struct Band {
  std::int32_t in, out;
  double passToHz, rippleDb;    // gain stays within +-rippleDb up to passToHz
  double stopFromHz, stopDb;    // tones from stopFromHz on leave less than stopDb in total
  double cleanToHz, residualDb; // below cleanToHz, images/aliases stay under residualDb
};

class ResamplerResponse : public ::testing::TestWithParam<Band> {};

TEST_P(ResamplerResponse, PassAndStopBand) {
  const Band b = GetParam();
  const double amp = 100000;
  LResampler probe(MakeRef<LMemorySource>(b.in, 1, std::vector<std::int32_t>(1)), b.out);
  const double effective = double(b.in) * probe.Phases() / probe.StepFrames();
  const std::int64_t outFrames = b.out / 2, from = outFrames / 5, to = outFrames - outFrames / 10;
  double worstRipple = 0, worstStop = -300, worstResidual = -300;
  for (double f = 100; f < b.in / 2.0 - 50; f += (f < b.stopFromHz ? 50 : 100)) {
    LResampler r(ToneSource(b.in, 1, f, amp, b.in / 2), b.out);
    auto y = ReadFrames(r, outFrames);
    if (f <= b.passToHz) {
      worstRipple = std::max(worstRipple, std::abs(Db(ToneAmplitude(y, 1, effective, f, from, to) / amp)));
    }
    if (f <= b.cleanToHz)
      worstResidual = std::max(worstResidual, Db(ResidualRms(y, 1, effective, f, from, to) * std::sqrt(2.0) / amp));
    if (f >= b.stopFromHz) worstStop = std::max(worstStop, Db(Rms(y, 1, from, to) * std::sqrt(2.0) / amp));
  }
  EXPECT_LT(worstRipple, b.rippleDb);
  if (b.stopFromHz > 0) {
    EXPECT_LT(worstStop, b.stopDb);
  }
  EXPECT_LT(worstResidual, b.residualDb);
  RecordProperty("ripple_db", std::to_string(worstRipple));
  RecordProperty("stop_db", std::to_string(worstStop));
  RecordProperty("residual_db", std::to_string(worstResidual));
}

// Measured: 44100->8000 ripple 0.002 dB to 3.4 kHz, every tone from 4 kHz on at
// -72.8 dB or less, residue -74 dB; 16000->8000 stop -70.9 dB; 11025->8000 stop
// -78.8 dB; 48000->8000 stop -65.7 dB (the tones right at 4 kHz); 8000->44100 ripple
// 0.13 dB to 3.7 kHz, images -48.4 dB to 3 kHz. Thresholds sit a little outside.
INSTANTIATE_TEST_SUITE_P(
    Rates, ResamplerResponse,
    ::testing::Values(Band{44100, 8000, 3400, 1.0, 4000, -70, 3400, -70},
                      Band{8000, 44100, 3700, 0.25, 0, 0, 3000, -46},
                      Band{16000, 8000, 3400, 1.0, 4000, -70, 3400, -70},
                      Band{11025, 8000, 3400, 1.0, 4000, -70, 3400, -70},
                      Band{48000, 8000, 3400, 1.0, 4000, -64, 3400, -70}),
    [](const auto& info) {
      return std::to_string(info.param.in) + "to" + std::to_string(info.param.out);
    });

// Seek(k) then Read gives what a continuous read from 0 gives at k: bit for bit while
// the blocks need no scaling (samples below 2^15), and within two steps of the block
// scaling otherwise (16 units at 16-bit full scale; 10 measured): a seek moves the
// block boundaries, so a block may get another shift and round differently.
TEST(Resampler, SeekMatchesContinuousRead) {
  for (auto [amp, tolerance] : {std::pair{30000.0, 0}, std::pair{double(kPeak16), 32}}) {
    for (auto [in, outRate] : {std::pair{44100, 8000}, std::pair{8000, 44100}, std::pair{16000, 8000}}) {
      // A swelling tone, so blocks of one read are scaled by different shifts.
      auto tone = Tone(in, 2, 697, amp, 3 * in);
      for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<std::int32_t>(tone[i] * (0.05 + 0.95 * std::abs(std::sin(i * 1.1 / in))));
      LResampler whole(MakeRef<LMemorySource>(in, 2, tone), outRate);
      const std::int64_t length = whole.GetLength();
      const auto all = ReadFrames(whole, length);
      LResampler seeker(MakeRef<LMemorySource>(in, 2, tone), outRate);
      for (std::int64_t k : {std::int64_t{0}, std::int64_t{1}, std::int64_t{38}, std::int64_t{4001},
                             length / 2 + 7, length - 100}) {
        seeker.Seek(k);
        EXPECT_EQ(seeker.GetPosition(), k);
        const auto part = ReadFrames(seeker, 100);
        EXPECT_EQ(seeker.GetPosition(), k + 100);
        std::int64_t worst = 0;
        for (std::size_t i = 0; i < part.size(); ++i)
          worst = std::max<std::int64_t>(worst, std::llabs(part[i] - all[2 * k + i]));
        EXPECT_LE(worst, tolerance) << in << " to " << outRate << " at " << k << " amp " << amp;
      }
    }
  }
}

TEST(Resampler, PositionAndLength) {
  LResampler r(MakeRef<LMemorySource>(44100, 1, std::vector<std::int32_t>(44100, 500)), 8000);
  EXPECT_EQ(r.GetPosition(), 0);
  EXPECT_EQ(r.GetLength(), 44100 * 39 / 215);
  for (int i = 1; i <= 5; ++i) {
    ReadFrames(r, 1000);
    EXPECT_EQ(r.GetPosition(), 1000 * i);
  }
  // Past the end and the kernel's reach: zeros, and the position runs on.
  r.Seek(r.GetLength() + r.HalfTaps() * r.Phases() / r.StepFrames() + 2);
  for (auto v : ReadFrames(r, 50)) ASSERT_EQ(v, 0);
  EXPECT_GT(r.GetPosition(), r.GetLength());
}

TEST(Resampler, NegativeSeekGivesSilenceFirst) {
  const std::vector<std::int32_t> dc(16000, 20000);
  LResampler r(MakeRef<LMemorySource>(16000, 1, dc), 8000);
  r.Seek(-800);
  EXPECT_EQ(r.GetPosition(), -800);
  auto y = ReadFrames(r, 1600);
  // The window reaches HalfTaps() input frames (half as many output frames) ahead of
  // its centre.
  const int reach = r.HalfTaps() / 2 + 1;
  for (int i = 0; i < 800 - reach; ++i) ASSERT_EQ(y[i], 0) << i;
  for (int i = 800 + reach; i < 1600; ++i) ASSERT_NEAR(y[i], 20000, 20000 * 0.01) << i;
}

TEST(Resampler, ShortSourceAndInvalidInput) {
  // Shorter than one 8192-frame block and than the filter itself.
  LResampler r(MakeRef<LMemorySource>(8000, 1, std::vector<std::int32_t>(5, 10000)), 16000);
  EXPECT_EQ(r.GetLength(), 10);
  auto y = ReadFrames(r, 100);
  EXPECT_GT(*std::max_element(y.begin(), y.end()), 5000);
  for (int i = 80; i < 100; ++i) ASSERT_EQ(y[i], 0);  // 10 frames plus the 62-frame tail

  LResampler bad(MakeRef<LMemorySource>(0, 1, std::vector<std::int32_t>(5, 10000)), 8000);
  EXPECT_FALSE(bad.IsValid());
  for (auto v : ReadFrames(bad, 10)) ASSERT_EQ(v, 0);
  LResampler badRate(MakeRef<LMemorySource>(8000, 1, std::vector<std::int32_t>(5, 10000)), 0);
  EXPECT_FALSE(badRate.IsValid());
}

}  // namespace
}  // namespace tav
