#include "audio/stream/LResampler.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>

namespace tav {

namespace {

// I0 by its series, each term the previous times z^2/(4k^2), until the terms no longer
// count.
double BesselI0(double z) {
  const double y = z * z / 4;
  double term = 1.0, sum = 1.0;
  for (int k = 1; k < 64 && term > sum * 1e-17; ++k) {
    term *= y / (static_cast<double>(k) * k);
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

// The exact filter sum of n taps (a multiple of 16) in 64 bits: the path for blocks
// that do not fit 16 bits.
inline std::int64_t DotWide(const std::int32_t* c, const std::int32_t* x, int n) {
  std::int64_t acc[4] = {};
  for (int t = 0; t < n; t += 4)
    for (int k = 0; k < 4; ++k) acc[k] += std::int64_t{c[t + k]} * x[t + k];
  return (acc[0] + acc[1]) + (acc[2] + acc[3]);
}

// One rounding and scaling for the 16-bit and the wide path alike.
inline std::int32_t Output(std::int64_t sum, int s) {
  // sum is in units of 2^-15 of the block, which is scaled down by s: undo both. A
  // shift of 15 or more (samples beyond 2^29) has no rounding bit left.
  const std::int64_t v = s < 15 ? (sum + (std::int64_t{1} << (14 - s))) >> (15 - s) : sum << (s - 15);
  return Clamp32(v);
}

// The filter sum from the 16-bit copies, n taps in groups of 32, each summed in 32
// bits and the groups in 64. Every group's absolute sum of 1.15 coefficients stays
// below 2^16 (checked by Design) and |x| <= 32767, so no group's sum leaves 32 bits.
[[gnu::always_inline]] inline std::int64_t Dot16(const std::int16_t* c, const std::int16_t* x, int n) {
  std::int64_t s = 0;
  for (int g = 0; g < n; g += 32) {
    std::int32_t part = 0;
    for (int t = 0; t < 32; ++t) part += c[g + t] * x[g + t];
    s += part;
  }
  return s;
}

struct FilterJob {
  const std::int16_t* planes;  // channel c starts at planes + c x stride
  std::size_t stride;
  int channels;
  const std::int16_t* coef;  // rows of rowTaps per phase
  int rowTaps;
  std::int64_t phases;
  std::int64_t step;
  int shift;
};

[[gnu::always_inline]] inline std::int32_t FilterRun(const FilterJob& j, std::int64_t& indexRef,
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
    const std::int16_t* row = j.coef + phase * j.rowTaps;
    const std::int16_t* x = j.planes + index;
    std::int32_t* o = out + static_cast<std::size_t>(k) * ch;
    for (int c = 0; c < ch; ++c, x += j.stride) o[c] = Output(Dot16(row, x, j.rowTaps), j.shift);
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
std::int32_t Filter(const FilterJob& j, std::int64_t& index, std::int64_t& phase, std::int32_t* out,
                    std::int32_t k, std::int32_t frames, std::int64_t blockFrames) {
  return FilterRun(j, index, phase, out, k, frames, blockFrames);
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

  planes_.assign(static_cast<std::size_t>(channels) * bufferFrames_, 0);
  planes16_.assign(planes_.size(), 0);
  readBuffer_.assign(static_cast<std::size_t>(std::max<std::int32_t>(kBlockFrames, history_)) * channels, 0);
  // History: HalfTaps() zero frames, then the first input frames, so that output
  // frame 0 is centred on input frame 0.
  if (IsValid()) {
    input_->Read(readBuffer_.data(), history_ - HalfTaps());
    Scatter(readBuffer_.data(), history_ - HalfTaps(), kBlockFrames + HalfTaps());
    Refill();
  }
}

void LResampler::Design(std::int32_t inRate, std::int32_t outRate) {
  const double ratio = static_cast<double>(inRate) / outRate;
  const Step st = ChooseStep(ratio);
  phases_ = st.phases;
  step_ = st.step;

  // fc: the cut-off (-6 dB) relative to the input's Nyquist frequency.
  double fc, beta;
  if (inRate < outRate) {
    fc = 1.0 - 1.6 / kTaps;
    beta = 2.12;
    taps_ = kTaps;
  } else if (inRate == outRate) {
    fc = 1.0 - 3.0 / kTaps;
    beta = 4.538;
    taps_ = kTaps;
  } else {
    // Flat to 85 % of the output band, at least 75 dB down from the output's Nyquist
    // frequency on, so nothing folds back into the band: the transition is centred on
    // 92.5 % and the Kaiser window's length follows from its width and depth.
    constexpr double kPass = 0.85, kStopDb = 82.0;
    const double r = static_cast<double>(outRate) / inRate;
    fc = r * (1.0 + kPass) / 2;
    beta = 0.1102 * (kStopDb - 8.7);
    const double width = r * (1.0 - kPass) / 2;  // cycles per input sample
    const int n = static_cast<int>(std::ceil((kStopDb - 7.95) / (2.285 * 2 * std::numbers::pi * width))) + 1;
    taps_ = std::min(kMaxTaps, n | 1);
  }
  cutOff_ = fc;
  rowTaps_ = (taps_ / 32 + 1) * 32;
  history_ = rowTaps_ - 1;
  bufferFrames_ = kBlockFrames + rowTaps_;

  const int half = taps_ / 2;
  // The window reaches zero one tap beyond the kernel's ends.
  const double edge = static_cast<double>(half + 1) * (half + 1);
  coef_.assign(static_cast<std::size_t>(phases_) * rowTaps_, 0);
  coef16_.assign(coef_.size(), 0);
  const double i0Beta = BesselI0(beta);
  bool sumsFit = true;
  for (int p = 0; p < phases_; ++p) {
    for (int t = 0; t < taps_; ++t) {
      const double x = (t - half) - static_cast<double>(p) / phases_;
      const double a = std::numbers::pi * fc * x;
      const double sinc = x != 0 ? std::sin(a) / a : 1.0;
      const double c = fc * sinc * BesselI0(beta * std::sqrt(std::max(0.0, 1.0 - x * x / edge))) / i0Beta;
      const long q = std::lround(c * 32768.0);
      const auto q16 = static_cast<std::int16_t>(std::clamp<long>(q, -32768, 32767));
      coef16_[static_cast<std::size_t>(p) * rowTaps_ + t] = q16;
      coef_[static_cast<std::size_t>(p) * rowTaps_ + t] = 2 * std::int32_t{q16};
    }
  }
  // One 32-bit sum per group of 32 taps holds any block of 16-bit samples only below this.
  for (std::size_t group = 0; group < coef16_.size(); group += 32) {
    std::int64_t absSum = 0;
    for (std::size_t t = group; t < group + 32; ++t) absSum += std::abs(std::int64_t{coef16_[t]});
    if (absSum * 32767 > std::numeric_limits<std::int32_t>::max()) sumsFit = false;
  }
  if (!sumsFit) coef16_.clear();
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
  // The last frames become the history, back at full scale (their low bits stay lost).
  for (int c = 0; c < ch; ++c) {
    std::int32_t* p = Plane(c);
    for (int j = 0; j < history_; ++j)
      p[j] = Clamp32(static_cast<std::int64_t>(p[kBlockFrames + j]) * (std::int64_t{1} << shift_));
  }
  if (ch == 1) {
    input_->Read(Plane(0) + history_, kBlockFrames);  // already in plane order
  } else {
    input_->Read(readBuffer_.data(), kBlockFrames);
    Scatter(readBuffer_.data(), kBlockFrames, history_);
  }

  const ScaledBlock scaled = ScaleBlock(planes_.data(), planes16_.data(), planes_.size());
  fits16_ = scaled.fits16 && !coef16_.empty();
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
      // The coefficients are even (twice the 1.15 values): the halving is exact.
      buffer[static_cast<std::size_t>(k) * ch + c] = Output(DotWide(row, x, rowTaps_) >> 1, shift_);
    }
    phase_ += step_;
    ++k;
  }
}

std::int32_t LResampler::Filter16(std::int32_t* buffer, std::int32_t k, std::int32_t frames) {
  const FilterJob job{planes16_.data(), static_cast<std::size_t>(bufferFrames_), channels,
                      coef16_.data(), rowTaps_, phases_, step_, shift_};
  return Filter(job, index_, phase_, buffer, k, frames, kBlockFrames);
}

void LResampler::Seek(std::int64_t outFrame) {
  if (!IsValid()) return;
  // Split division keeps outFrame x m from overflowing; floor division keeps the
  // phase in 0..n-1 for negative frames.
  const std::int64_t q = FloorDiv(outFrame, phases_);
  const std::int64_t r = outFrame - q * phases_;
  const std::int64_t centre = q * step_ + (r * step_) / phases_;
  input_->Seek(centre - HalfTaps());
  input_->Read(readBuffer_.data(), history_);
  shift_ = 0;
  Scatter(readBuffer_.data(), history_, kBlockFrames);
  index_ = kBlockFrames;
  phase_ = (r * step_) % phases_;
  Refill();
}

std::int64_t LResampler::GetPosition() {
  if (!input_) return 0;
  // The last plane frame is the input frame just before the input's position; the next
  // output is centred at plane frame index + 31 plus phase / n.
  const std::int64_t centre = input_->GetPosition() - (bufferFrames_ - 1 - HalfTaps()) + index_;
  return FloorDiv(centre * phases_ + phase_, step_);
}

std::int64_t LResampler::GetLength() {
  if (!input_) return 0;
  const std::int64_t len = input_->GetLength();
  return (len / step_) * phases_ + ((len % step_) * phases_) / step_;
}

}  // namespace tav
