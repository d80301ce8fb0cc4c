// The factories of the format-adaptation filters. Each Apply either wraps the input in
// a new filter or, when nothing needs converting, hands back the input itself (one
// more reference). An invalid or missing input is never wrapped.
//
//   SourceRef src = OpenAudioReader(path);
//   ChannelFactory(1).ApplyInPlace(src);
//   ResampleFactory(8000).ApplyInPlace(src);
#pragma once

#include "audio/stream/AudioFilter.h"

namespace tav {

// Stereo to mono (left channel kept) or mono to stereo; other pairs pass unchanged.
class ChannelFactory : public LFilterFactory {
 public:
  explicit ChannelFactory(std::uint16_t ch) : channels(ch) {}
  void Apply(SourceRef& result, const SourceRef& input) const override;
  std::uint16_t channels;
};

// To sampleRate, when the input's rate differs (a rate below 1 passes unchanged).
class ResampleFactory : public LFilterFactory {
 public:
  explicit ResampleFactory(std::int32_t rate) : sampleRate(rate) {}
  void Apply(SourceRef& result, const SourceRef& input) const override;
  std::int32_t sampleRate;
};

// A limiter when the input's peak exceeds peakLimit.
class LimiterFactory : public LFilterFactory {
 public:
  explicit LimiterFactory(std::int32_t limit) : peakLimit(limit) {}
  void Apply(SourceRef& result, const SourceRef& input) const override;
  std::int32_t peakLimit;
};

// Speed change from startSpeed to endSpeed over rampTime (1/10000 s); built for every
// valid input, speed 1 included, so a player can keep one chain.
class TimeScaleFactory : public LFilterFactory {
 public:
  TimeScaleFactory(double a, double b, std::int32_t ramp) : startSpeed(a), endSpeed(b), rampTime(ramp) {}
  void Apply(SourceRef& result, const SourceRef& input) const override;
  double startSpeed;
  double endSpeed;
  std::int32_t rampTime;
};

}  // namespace tav
