// Frames and times (1/10000 s) in integer arithmetic that does not overflow.
#pragma once

#include <cstdint>

namespace tav {

inline std::int32_t EngineFramesToTime(std::int64_t frames, std::int32_t rate) {
  if (rate <= 0) return 0;
  return static_cast<std::int32_t>((frames / rate) * 10000 + ((frames % rate) * 10000) / rate);
}

inline std::int64_t EngineTimeToFrames(std::int64_t time, std::int32_t rate) {
  return (time / 10000) * rate + ((time % 10000) * rate) / 10000;
}

}  // namespace tav
