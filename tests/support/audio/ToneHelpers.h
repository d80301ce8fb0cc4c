// Signal helpers for the stream tests: tones in memory sources and their measurement.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "audio/stream/LMemorySource.h"

namespace tav::test {

// A sine of freqHz at amplitude (internal units) on every channel, starting at phase 0.
inline std::vector<std::int32_t> Tone(std::int32_t rate, int channels, double freqHz, double amplitude,
                                      std::int64_t frames) {
  std::vector<std::int32_t> s(static_cast<std::size_t>(frames * channels));
  for (std::int64_t i = 0; i < frames; ++i) {
    const auto v = static_cast<std::int32_t>(
        std::lround(amplitude * std::sin(2 * std::numbers::pi * freqHz * i / rate)));
    for (int c = 0; c < channels; ++c) s[i * channels + c] = v;
  }
  return s;
}

inline SourceRef ToneSource(std::int32_t rate, int channels, double freqHz, double amplitude,
                            std::int64_t frames) {
  return MakeRef<LMemorySource>(rate, static_cast<std::uint8_t>(channels),
                                Tone(rate, channels, freqHz, amplitude, frames));
}

inline std::vector<std::int32_t> ReadFrames(LAudioSource& src, std::int64_t frames) {
  std::vector<std::int32_t> out(static_cast<std::size_t>(frames * src.channels));
  std::int64_t done = 0;
  while (done < frames) {
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(frames - done, 4096));
    src.Read(out.data() + done * src.channels, n);
    done += n;
  }
  return out;
}

// Amplitude of the freqHz component of channel 0 over frames [from, to), by projection.
inline double ToneAmplitude(const std::vector<std::int32_t>& s, int channels, double rate,
                            double freqHz, std::int64_t from, std::int64_t to) {
  double re = 0, im = 0;
  for (std::int64_t i = from; i < to; ++i) {
    const double a = 2 * std::numbers::pi * freqHz * i / rate;
    re += s[i * channels] * std::cos(a);
    im += s[i * channels] * std::sin(a);
  }
  return 2 * std::hypot(re, im) / static_cast<double>(to - from);
}

// What is left on channel 0 over frames [from, to) once the best-fitting sine of freqHz
// is taken out (images, aliases, distortion), as a root mean square.
inline double ResidualRms(const std::vector<std::int32_t>& s, int channels, double rate, double freqHz,
                          std::int64_t from, std::int64_t to) {
  double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
  for (std::int64_t i = from; i < to; ++i) {
    const double a = 2 * std::numbers::pi * freqHz * i / rate, c = std::cos(a), n = std::sin(a);
    const double x = s[i * channels];
    cc += c * c; ss += n * n; cs += c * n; xc += x * c; xs += x * n;
  }
  const double det = cc * ss - cs * cs;
  const double ka = (xc * ss - xs * cs) / det, kb = (xs * cc - xc * cs) / det;
  double sum = 0;
  for (std::int64_t i = from; i < to; ++i) {
    const double a = 2 * std::numbers::pi * freqHz * i / rate;
    const double e = s[i * channels] - ka * std::cos(a) - kb * std::sin(a);
    sum += e * e;
  }
  return std::sqrt(sum / static_cast<double>(to - from));
}

// Root mean square of channel 0 over frames [from, to).
inline double Rms(const std::vector<std::int32_t>& s, int channels, std::int64_t from, std::int64_t to) {
  double sum = 0;
  for (std::int64_t i = from; i < to; ++i) sum += double(s[i * channels]) * s[i * channels];
  return std::sqrt(sum / static_cast<double>(to - from));
}

inline double Db(double ratio) { return 20 * std::log10(ratio); }

}  // namespace tav::test
