// The level arithmetic of the automatic level control, kept apart from its streams so
// that it can be checked on its own. Levels are signed dB values as PowerDb gives
// them (-127 is silence); histograms have 256 counters indexed by level + 128.
#pragma once

#include <array>
#include <cstdint>

namespace tav {

using LevelHistogram = std::array<std::uint32_t, 256>;

// The level a message is normalised to: the median of the blocks that lie within 15 dB
// under the loudest eighth, so that a few shouts or long pauses do not move it.
int AlcReferenceLevel(const LevelHistogram& histogram);

// Gain in dB by level (index level + 128) relative to the tracked level: constant
// below threshold, slope dB per dB up to the ceiling, then -1 dB per dB.
std::array<int, 256> AlcLevelCurve(int ceilingDb, double slope, int thresholdDb);

}  // namespace tav
