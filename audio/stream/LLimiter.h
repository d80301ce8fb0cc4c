// Keeps the output peak at or below a limit without clipping: each block of about
// 1/35 s gets the gain limit / block peak, and the applied gain ramps from block to
// block, looking two blocks ahead so it is already down when a loud block starts.
// Quiet audio (every block at or below the limit) passes bit for bit.
//
// Owns its input handle and three block buffers allocated here. Not thread-safe.
#pragma once

#include <vector>

#include "audio/stream/AudioFilter.h"

namespace tav {

class LLimiter : public LAudioFilter {
 public:
  // A negative limit counts as 0.
  LLimiter(SourceRef input, std::int32_t limit);

  void Read(std::int32_t* buffer, std::int32_t frames) override;
  // Seeks the input and starts over with three fresh blocks.
  void Seek(std::int64_t frame) override;
  std::int64_t GetPosition() override;

  // limit / peak in 2^24 fixed point (1.0 when the peak is within the limit).
  static std::int32_t BlockGain(std::int32_t blockPeak, std::int32_t limit);
  std::int32_t BlockFrames() const { return blockFrames_; }

 private:
  static constexpr std::int32_t kUnity = 1 << 24;

  void Start();
  void Rotate();
  void SetRamp();
  std::int32_t LoadBlock(std::int32_t* block);
  std::int32_t* Block(int k) { return blocks_.data() + static_cast<std::size_t>(k) * blockSamples_; }

  std::int32_t limit_;
  std::int32_t blockFrames_;
  std::size_t blockSamples_;
  std::vector<std::int32_t> blocks_;  // three blocks; which is which rotates
  int current_ = 0;                   // block A; A+1 is B, A+2 is C (mod 3)
  std::int32_t used_ = 0;             // frames of block A already delivered
  std::int32_t gainPrev_ = kUnity, gainA_ = kUnity, gainB_ = kUnity, gainC_ = kUnity;
  std::int32_t gain_ = kUnity, step_ = 0;
};

}  // namespace tav
