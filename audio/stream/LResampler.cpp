#include "audio/stream/LResampler.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>

namespace tav {

namespace {

// I0 by the first seven terms of its series, each term the previous times z^2/(4k^2).
double BesselI0(double z) {
  const double y = z * z;
  double term = 1.0, sum = 1.0;
  for (double factor : {1.0 / 4, 1.0 / 16, 1.0 / 36, 1.0 / 64, 1.0 / 100, 1.0 / 144}) {
    term *= y * factor;
    sum += term;
  }
  return sum;
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::int32_t Clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// Dot product of 32 taps. Each product fits in 32 bits (|c| < 2^16, |x| <= 2^15), but
// their sum does not for every signal: a full-scale tone near the band edge against the
// half-sample row of an up-sampler reaches about 1.45 x 2^31. The sums are therefore
// kept in 64 bits, which gives the 32-bit result wherever that does not overflow.
inline std::int64_t Dot32(const std::int32_t* c, const std::int32_t* x) {
  std::int64_t acc[4] = {};
  for (int t = 0; t < 32; t += 4)
    for (int k = 0; k < 4; ++k) acc[k] += c[t + k] * x[t + k];
  return (acc[0] + acc[1]) + (acc[2] + acc[3]);
}

// The filter sum from the 16-bit copies: c = high x 256 + low with high in -256..255
// and low in 0..255, |x| <= 32767, so every partial sum below stays under 2^29 in
// magnitude and 32-bit lanes hold it exactly. Each half of the row is halved (rounded
// down) on its own, as in Dot32; 256 x high is even, so only the low sums need halves.
[[gnu::always_inline]] inline std::int64_t DotSplit(const std::int16_t* high, const std::int16_t* low,
                                                  const std::int16_t* x) {
  std::int32_t sh = 0, sl0 = 0, sl1 = 0;
  for (int t = 0; t < 32; ++t) {
    sh += high[t] * x[t];
    sl0 += low[t] * x[t];
  }
  for (int t = 32; t < 64; ++t) {
    sh += high[t] * x[t];
    sl1 += low[t] * x[t];
  }
  return std::int64_t{sh} * 128 + (sl0 >> 1) + (sl1 >> 1);
}

// One rounding and scaling for the 16-bit and the wide path alike.
inline std::int32_t Output(std::int64_t sum, int s) {
  // Blocks are scaled down by s, the coefficients up by 2^16: undo both. A shift of
  // 15 or more (samples beyond 2^29) has no rounding bit left.
  const std::int64_t v = s < 15 ? (sum + (std::int64_t{1} << (14 - s))) >> (15 - s) : sum << (s - 15);
  return Clamp32(v);
}

// With 16-bit coefficients whose absolute sum over each half row, times 32767, stays
// below 2^31 (every down-sampler to 8 kHz from the usual rates), one product per tap
// is enough: no partial sum can leave 32 bits.
[[gnu::always_inline]] inline std::int64_t DotSingle(const std::int16_t* c, const std::int16_t* x) {
  std::int32_t s0 = 0, s1 = 0;
  for (int t = 0; t < 32; ++t) s0 += c[t] * x[t];
  for (int t = 32; t < 64; ++t) s1 += c[t] * x[t];
  return (s0 >> 1) + (s1 >> 1);
}

struct SplitJob {
  const std::int16_t* planes;  // channel c starts at planes + c x stride
  std::size_t stride;
  int channels;
  const std::int16_t* high;  // rows of 64 per phase: the coefficients when single
  const std::int16_t* low;
  std::int64_t phases;
  std::int64_t step;
  int shift;
};

template <bool kSingle>
[[gnu::always_inline]] inline std::int32_t FilterRun(const SplitJob& j, std::int64_t& indexRef,
                                                     std::int64_t& phaseRef, std::int32_t* out,
                                                     std::int32_t k, std::int32_t frames,
                                                     std::int64_t blockFrames) {
  const int ch = j.channels;
  // The phase advances by whole frames and a remainder, without a division per frame;
  // the state left behind is the one the per-frame form leaves.
  const std::int64_t whole = j.step / j.phases, rest = j.step % j.phases;
  std::int64_t index = indexRef + phaseRef / j.phases;
  std::int64_t phase = phaseRef % j.phases;
  while (index < blockFrames) {
    const std::int16_t* high = j.high + phase * 64;
    const std::int16_t* low = j.low + phase * 64;
    const std::int16_t* x = j.planes + index;
    std::int32_t* o = out + static_cast<std::size_t>(k) * ch;
    for (int c = 0; c < ch; ++c, x += j.stride) {
      o[c] = Output(kSingle ? DotSingle(high, x) : DotSplit(high, low, x), j.shift);
    }
    if (++k == frames) {
      phase += j.step;
      break;
    }
    index += whole;
    phase += rest;
    if (phase >= j.phases) {
      phase -= j.phases;
      ++index;
    }
  }
  indexRef = index;
  phaseRef = phase;
  return k;
}

// The hot loops, built for AVX2 as well where the compiler can pick at run time; the
// default versions run on any processor.
#if defined(__x86_64__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define TAV_RESAMPLER_CLONES __attribute__((target_clones("avx2", "default")))
#endif
#endif
#ifndef TAV_RESAMPLER_CLONES
#define TAV_RESAMPLER_CLONES
#endif

struct ScaledBlock {
  int shift;
  bool fits16;
};

// Scales the block down by the smallest shift that brings its peak (as Peak measures
// it) below 32768, rounding half up, and keeps a 16-bit copy. Rounding can carry a
// sample to 32768, which 16 bits cannot hold: such a block takes the wide path.
TAV_RESAMPLER_CLONES
ScaledBlock ScaleBlock(std::int32_t* x, std::int16_t* y, std::size_t count) {
  std::int32_t hi = 0, lo = 0;
  for (std::size_t j = 0; j < count; ++j) {
    hi = std::max(hi, x[j]);
    lo = std::min(lo, x[j]);
  }
  const std::int32_t pk = lo == std::numeric_limits<std::int32_t>::min() ? std::numeric_limits<std::int32_t>::max()
                                                                         : std::max(hi, -lo);
  int s = 0;
  while ((pk >> s) >= 32768) ++s;
  if (s == 0) {
    for (std::size_t j = 0; j < count; ++j) y[j] = static_cast<std::int16_t>(x[j]);
    return {0, true};
  }
  std::int32_t over = 0;
  for (std::size_t j = 0; j < count; ++j) {
    const std::int32_t v = (x[j] >> s) + ((x[j] >> (s - 1)) & 1);
    x[j] = v;
    over |= v > 32767;
    y[j] = static_cast<std::int16_t>(v);
  }
  return {s, over == 0};
}

TAV_RESAMPLER_CLONES
std::int32_t FilterSplit(const SplitJob& j, std::int64_t& index, std::int64_t& phase, std::int32_t* out,
                         std::int32_t k, std::int32_t frames, std::int64_t blockFrames) {
  return FilterRun<false>(j, index, phase, out, k, frames, blockFrames);
}

TAV_RESAMPLER_CLONES
std::int32_t FilterSingle(const SplitJob& j, std::int64_t& index, std::int64_t& phase, std::int32_t* out,
                          std::int32_t k, std::int32_t frames, std::int64_t blockFrames) {
  return FilterRun<true>(j, index, phase, out, k, frames, blockFrames);
}

}  // namespace

LResampler::Step LResampler::ChooseStep(double ratio) {
  Step best{0, 0};
  double bestError = ratio;
  for (int n = 1; n <= 255; ++n) {
    const std::int64_t m = std::llround(n * ratio);
    const double error = std::fabs(ratio - static_cast<double>(m) / n);
    if (error < bestError) {
      bestError = error;
      best = {n, m};
    }
    if (error < 0.001) break;
  }
  // Up-sampling by more than 510 rounds every step to 0, which would never advance the
  // input; 1/255 is the nearest ratio the phase count can express.
  if (best.phases == 0 || best.step < 1) best = {255, 1};
  return best;
}

LResampler::LResampler(SourceRef input, std::int32_t outRate) : LAudioFilter(std::move(input)) {
  if (peak <= 1048576) peak *= 2;  // the sinc's overshoot
  const std::int32_t inRate = sampleRate;
  if (outRate < 1) {
    flags |= kStreamInvalid;
    outRate = inRate;
  }
  sampleRate = outRate;
  Design(inRate, outRate);

  planes_.assign(static_cast<std::size_t>(channels) * kBufferFrames, 0);
  planes16_.assign(planes_.size(), 0);
  readBuffer_.assign(static_cast<std::size_t>(kBlockFrames) * channels, 0);
  // History: 31 zero frames, then the first 32 frames of the input, so that output
  // frame 0 is centred on input frame 0.
  if (IsValid()) {
    input_->Read(readBuffer_.data(), kTaps - kHalfTaps);
    Scatter(readBuffer_.data(), kTaps - kHalfTaps, kBlockFrames + kHalfTaps);
    Refill();
  }
}

void LResampler::Design(std::int32_t inRate, std::int32_t outRate) {
  const double ratio = static_cast<double>(inRate) / outRate;
  const Step st = ChooseStep(ratio);
  phases_ = st.phases;
  step_ = st.step;

  double fc, beta;
  if (inRate < outRate) {
    fc = 1.0 - 1.6 / kTaps;
    beta = 2.12;
  } else {
    const double r = static_cast<double>(outRate) / inRate;
    fc = r - 3.0 / kTaps;
    // Above a ratio of 10.5 the transition margin eats the pass band (at 21 the cut-off
    // would turn negative): keep at least half of the output band.
    fc = std::max(fc, r / 2);
    beta = 4.538;
  }
  cutOff_ = fc;

  coef_.assign(static_cast<std::size_t>(phases_) * kRowTaps, 0);
  const double scale = fc * 65536.0 / BesselI0(beta);
  for (int p = 0; p < phases_; ++p) {
    for (int t = 0; t < kTaps; ++t) {
      const double x = (t - kHalfTaps) - static_cast<double>(p) / phases_;
      double c;
      if (x != 0) {
        const double a = std::numbers::pi * fc * x;
        c = std::sin(a) / a * scale * BesselI0(beta * std::sqrt(1.0 - x * x / 1024.0));
      } else {
        c = fc * 65536.0;
      }
      coef_[p * kRowTaps + t] = static_cast<std::int32_t>(std::lround(c));
    }
  }
  // One 16-bit product per tap when no half row can take a 32-bit sum past 2^31 with
  // samples of up to 32767; otherwise each coefficient is split in two.
  single16_ = true;
  for (std::size_t half = 0; half < coef_.size(); half += 32) {
    std::int64_t sum = 0;
    for (std::size_t t = half; t < half + 32; ++t) {
      const std::int64_t c = std::abs(static_cast<std::int64_t>(coef_[t]));
      if (c > 32767) single16_ = false;
      sum += c;
    }
    if (sum * 32767 > std::numeric_limits<std::int32_t>::max()) single16_ = false;
  }
  coefHigh_.resize(coef_.size());
  coefLow_.resize(single16_ ? 0 : coef_.size());
  for (std::size_t i = 0; i < coef_.size(); ++i) {
    if (single16_) {
      coefHigh_[i] = static_cast<std::int16_t>(coef_[i]);
    } else {
      coefHigh_[i] = static_cast<std::int16_t>(coef_[i] >> 8);
      coefLow_[i] = static_cast<std::int16_t>(coef_[i] & 255);
    }
  }
}

void LResampler::Scatter(const std::int32_t* in, std::int32_t frames, std::int32_t at) {
  const int ch = channels;
  if (ch == 1) {
    std::copy(in, in + frames, Plane(0) + at);
    return;
  }
  for (int c = 0; c < ch; ++c) {
    std::int32_t* p = Plane(c) + at;
    for (std::int32_t j = 0; j < frames; ++j) p[j] = in[static_cast<std::size_t>(j) * ch + c];
  }
}

void LResampler::Refill() {
  const int ch = channels;
  // The last 63 frames become the history, back at full scale (their low bits stay lost).
  for (int c = 0; c < ch; ++c) {
    std::int32_t* p = Plane(c);
    for (int j = 0; j < kTaps; ++j)
      p[j] = Clamp32(static_cast<std::int64_t>(p[kBlockFrames + j]) * (std::int64_t{1} << shift_));
  }
  if (ch == 1) {
    input_->Read(Plane(0) + kTaps, kBlockFrames);  // already in plane order
  } else {
    input_->Read(readBuffer_.data(), kBlockFrames);
    Scatter(readBuffer_.data(), kBlockFrames, kTaps);
  }

  const ScaledBlock scaled = ScaleBlock(planes_.data(), planes16_.data(), planes_.size());
  fits16_ = scaled.fits16;
  shift_ = scaled.shift;
  index_ -= kBlockFrames;
}

void LResampler::Read(std::int32_t* buffer, std::int32_t frames) {
  if (frames <= 0) return;
  const int ch = channels;
  if (!IsValid()) {
    std::fill(buffer, buffer + static_cast<std::size_t>(frames) * ch, 0);
    return;
  }
  for (std::int32_t k = 0; k < frames;) {
    index_ += phase_ / phases_;
    phase_ %= phases_;
    while (index_ >= kBlockFrames) Refill();
    if (fits16_) {
      k = Filter16(buffer, k, frames);
      continue;
    }
    const std::int32_t* row = Coefficients(static_cast<int>(phase_));
    for (int c = 0; c < ch; ++c) {
      const std::int32_t* x = Plane(c) + index_;
      const std::int64_t sum = (Dot32(row, x) >> 1) + (Dot32(row + 32, x + 32) >> 1);
      buffer[static_cast<std::size_t>(k) * ch + c] = Output(sum, shift_);
    }
    phase_ += step_;
    ++k;
  }
}

std::int32_t LResampler::Filter16(std::int32_t* buffer, std::int32_t k, std::int32_t frames) {
  const SplitJob job{planes16_.data(), static_cast<std::size_t>(kBufferFrames), channels,
                     coefHigh_.data(), coefLow_.data(), phases_, step_, shift_};
  return single16_ ? FilterSingle(job, index_, phase_, buffer, k, frames, kBlockFrames)
                   : FilterSplit(job, index_, phase_, buffer, k, frames, kBlockFrames);
}

void LResampler::Seek(std::int64_t outFrame) {
  if (!IsValid()) return;
  // Split division keeps outFrame x m from overflowing; floor division keeps the
  // phase in 0..n-1 for negative frames.
  const std::int64_t q = FloorDiv(outFrame, phases_);
  const std::int64_t r = outFrame - q * phases_;
  const std::int64_t centre = q * step_ + (r * step_) / phases_;
  input_->Seek(centre - kHalfTaps);
  input_->Read(readBuffer_.data(), kTaps);
  shift_ = 0;
  Scatter(readBuffer_.data(), kTaps, kBlockFrames);
  index_ = kBlockFrames;
  phase_ = (r * step_) % phases_;
  Refill();
}

std::int64_t LResampler::GetPosition() {
  if (!input_) return 0;
  // The last plane frame is the input frame just before the input's position; the next
  // output is centred at plane frame index + 31 plus phase / n.
  const std::int64_t centre = input_->GetPosition() - (kBufferFrames - kHalfTaps) + index_;
  return FloorDiv(centre * phases_ + phase_, step_);
}

std::int64_t LResampler::GetLength() {
  if (!input_) return 0;
  const std::int64_t len = input_->GetLength();
  return (len / step_) * phases_ + ((len % step_) * phases_) / step_;
}

}  // namespace tav
