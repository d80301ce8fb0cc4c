// How much of a signal is one tone: the Goertzel power at a frequency relative to the
// signal's whole power, for tests that check what a far end heard.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace tav::test {

// Share of the power of x[from, from+n) at hz, 0..1.
inline double ToneShare(const std::vector<std::int16_t>& x, std::size_t from, std::size_t n, int hz, int rate = 8000) {
  if (from + n > x.size()) return 0;
  const double w = 2 * std::numbers::pi * hz / rate;
  double s1 = 0, s2 = 0, total = 0;
  for (std::size_t i = from; i < from + n; ++i) {
    const double s = x[i] + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s;
    total += static_cast<double>(x[i]) * x[i];
  }
  const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
  return total > 0 ? 2 * power / (static_cast<double>(n) * total) : 0;
}

// The best ToneShare of the whole-second windows of x (a call's audio has gaps where
// keys were sent as events, and starts at an unknown moment).
inline double BestToneShare(const std::vector<std::int16_t>& x, int hz, int rate = 8000) {
  double best = 0;
  for (std::size_t from = 0; from + static_cast<std::size_t>(rate) <= x.size(); from += static_cast<std::size_t>(rate))
    best = std::max(best, ToneShare(x, from, static_cast<std::size_t>(rate), hz, rate));
  return best;
}

}  // namespace tav::test
