// First-order high-pass filter for the play chain: takes rumble and hum below the
// cut-off out of OGMs recorded with poor microphones before they reach a telephone
// line. One integer state per channel; a step input can overshoot, so the declared
// peak is doubled for 16-bit sources (which brings in the player's limiter).
//
// Owns its input handle. Not thread-safe, like every stream.
#pragma once

#include <vector>

#include "audio/stream/AudioFilter.h"

namespace tav {

class LHighPassFilter : public LAudioFilter {
 public:
  LHighPassFilter(SourceRef input, std::int32_t cutoffHz);

  void Read(std::int32_t* buffer, std::int32_t frames) override;
  // Seeks the input and clears the filter state.
  void Seek(std::int64_t frame) override;

  // (1 - exp(-2 pi cutoff / rate)) x 256, truncated: the smoothing of the state.
  static std::int32_t Coefficient(std::int32_t cutoffHz, std::int32_t rate);
  std::int32_t CoefficientQ8() const { return k_; }

 private:
  std::int32_t k_;
  // 64-bit so that loud chains (an MP3 source may reach 2^21) cannot overflow the
  // state; in range the values are those of a 32-bit state.
  std::vector<std::int64_t> state_;
};

}  // namespace tav
