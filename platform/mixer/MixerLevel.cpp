#include "platform/mixer/MixerLevel.h"

#include <algorithm>

namespace tav::mixer {

int MixerValueFromDb(int levelDb) {
  if (levelDb <= kMixerFloorDb) return 0;
  // Work in 64 bits: a caller may pass any int, not just a dialog's 8-bit level.
  const long long v = (static_cast<long long>(levelDb) - kMixerFloorDb) * kMixerStepPerDb;
  return static_cast<int>(std::min<long long>(v, kMixerValueMax));
}

long ScaleToControlRange(int value, long min, long max) {
  if (max <= min) return min;
  const long long v = std::clamp(value, 0, kMixerValueMax);
  const long long span = static_cast<long long>(max) - min;
  return static_cast<long>(min + (v * span + kMixerValueMax / 2) / kMixerValueMax);
}

int ClampLevelDb(int levelDb) { return std::clamp(levelDb, -127, 127); }

}  // namespace tav::mixer
