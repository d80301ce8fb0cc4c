// Factories of the play-chain stages. Each wraps a valid input in its filter and
// returns an invalid or missing input unchanged (a chain never wraps a broken source).
#pragma once

#include "audio/stream/AudioFilter.h"

namespace tav {

class HighPassFactory : public LFilterFactory {
 public:
  explicit HighPassFactory(std::int32_t cutoffHz) : cutoffHz_(cutoffHz) {}
  void Apply(SourceRef& result, const SourceRef& input) const override;

 private:
  std::int32_t cutoffHz_;
};

class CompressorFactory : public LFilterFactory {
 public:
  // 10^(-1/30): -2/3 dB of gain per dB of level above the threshold (1:3).
  static constexpr double kSlopeOneToThree = 0.9261187281287935;
  static constexpr std::int32_t kBlockTime10k = 500;  // 50 ms

  CompressorFactory(int thresholdDb, double slopeFactor = kSlopeOneToThree,
                    std::int32_t blockTime = kBlockTime10k)
      : thresholdDb_(thresholdDb), slopeFactor_(slopeFactor), blockTime10k_(blockTime) {}
  void Apply(SourceRef& result, const SourceRef& input) const override;

 private:
  int thresholdDb_;
  double slopeFactor_;
  std::int32_t blockTime10k_;
};

class GainFactory : public LFilterFactory {
 public:
  explicit GainFactory(int gainDb) : gainDb_(gainDb) {}
  void Apply(SourceRef& result, const SourceRef& input) const override;

 private:
  int gainDb_;
};

}  // namespace tav
