// The level arithmetic of the mixer: dialog levels in signed 8-bit dB become a value on
// a 0..65535 scale (1424 steps per dB from -36 dB, so -36 dB is silence and +10 dB,
// 65504, about full), which is then spread over whatever range a control has.
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>

namespace tav::mixer {

inline constexpr int kMixerValueMax = 65535;
inline constexpr int kMixerFloorDb = -36;
inline constexpr int kMixerStepPerDb = 1424;

// 0 at or below -36 dB, (dB + 36) x 1424 above, capped at 65535.
int MixerValueFromDb(int levelDb);

// value (0..65535, clamped) on a control's range min..max, rounded to the nearest
// step: 0 gives min and 65535 gives max. A range with max <= min gives min.
long ScaleToControlRange(int value, long min, long max);

// dB clamped to the signed 8-bit levels (-127..127) the dialogs use.
int ClampLevelDb(int levelDb);

}  // namespace tav::mixer
