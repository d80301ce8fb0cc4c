// A fixed gain in dB for the play chain ([settings] audiogain). A positive gain
// declares a peak of 2^21, which brings in the player's limiter; a negative one keeps
// the input's peak.
//
// Owns its input handle. Not thread-safe, like every stream.
#pragma once

#include "audio/stream/AudioFilter.h"

namespace tav {

class LGainFilter : public LAudioFilter {
 public:
  // gainDb is a signed 8-bit dB value; -127 and below is silence.
  LGainFilter(SourceRef input, int gainDb);

  void Read(std::int32_t* buffer, std::int32_t frames) override;

  std::int32_t Factor() const { return factor_; }

 private:
  std::int32_t factor_;  // 2^24 = 1.0
};

}  // namespace tav
