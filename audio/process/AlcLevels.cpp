/*
 * Works out the two figures the level control steers by: a reference level from a histogram of
 * block levels, and a table of gain by relative level.
 */
#include "audio/process/AlcLevels.h"

#include <algorithm>
#include <cmath>

namespace tav {

int AlcReferenceLevel(const LevelHistogram& h) {
  auto at = [&](int level) -> std::int64_t {
    return level >= -128 && level <= 127 ? h[static_cast<std::size_t>(level + 128)] : 0;
  };
  std::int64_t n = 0;
  for (int level = -127; level <= 127; ++level) n += at(level);
  // The level above which at most an eighth of the blocks lie.
  int top = -127;
  std::int64_t remaining = n;
  while (remaining > ((n + 8) >> 3) && top <= 127) remaining -= at(top++);
  const int lower = top < -112 ? -127 : top - 15;
  for (int level = top - 1; level >= lower; --level) remaining += at(level);
  const std::int64_t m = remaining;
  // Example: 72 blocks at -20 and 8 at -10 put top at -19, and k stops there too.
  int k = lower;
  while (remaining > ((m + 2) >> 1) && k <= 127) remaining -= at(k++);
  return std::clamp(k, -127, 127);
}

std::array<int, 256> AlcLevelCurve(int ceilingDb, double slope, int thresholdDb) {
  std::array<int, 256> curve{};
  // With slope -0.5 and threshold -6 the curve starts at 3 dB and, for a ceiling of 0 or more,
  // reaches 0 dB at level 0.
  double v = thresholdDb * slope;
  for (int level = -128; level <= 127; ++level) {
    // std::round rounds halves away from zero.
    curve[static_cast<std::size_t>(level + 128)] = static_cast<int>(std::round(v));
    if (level < thresholdDb) continue;
    v += level < ceilingDb ? slope : -1.0;
  }
  return curve;
}

}  // namespace tav
