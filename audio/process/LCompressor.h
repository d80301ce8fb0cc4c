// Dynamic range compressor for the play chain ([settings] audiocompressorthres): above
// the threshold the output rises 1 dB for every 3 dB of input, and quieter audio gets
// a constant make-up gain of 2/3 of the threshold, so that 0 dB keeps unity gain and
// soft passages of an OGM become easier to hear on a telephone.
//
// Works on blocks of 50 ms: each block's mean-square level picks a gain from a table,
// and the applied gain ramps towards it, looking one block ahead (attack over 1.25
// blocks when the next block is louder, release over two blocks towards the average of
// the last two targets). The output is delayed by nothing: GetPosition accounts for
// the two blocks held.
//
// Owns its input handle and two block buffers allocated here. Not thread-safe.
#pragma once

#include <array>
#include <vector>

#include "audio/stream/AudioFilter.h"

namespace tav {

class LCompressor : public LAudioFilter {
 public:
  static constexpr std::int32_t kUnity = 1 << 24;

  // thresholdDb and ceilingDb are signed 8-bit dB levels; slopeFactor is the gain
  // factor per dB above the threshold (10^(-1/30) for 1:3); blockTime in 1/10000 s.
  LCompressor(SourceRef input, int thresholdDb, double slopeFactor, std::int32_t blockTime,
              int ceilingDb = 127);

  void Read(std::int32_t* buffer, std::int32_t frames) override;
  // Seeks the input and starts over with two fresh blocks.
  void Seek(std::int64_t frame) override;
  std::int64_t GetPosition() override;

  std::int32_t BlockFrames() const { return blockFrames_; }
  // Gain (2^24 = 1.0) for a block level in dB, -128..127.
  std::int32_t TableGain(int levelDb) const { return table_[static_cast<std::size_t>(levelDb + 128)]; }

 private:
  void Start();
  std::int32_t LoadBlock(std::int32_t* block);
  void SetStep();

  std::array<std::int32_t, 256> table_{};
  std::int32_t blockFrames_;
  std::size_t blockSamples_;
  std::vector<std::int32_t> blocks_;  // current and look-ahead; which is which swaps
  int current_ = 0;
  std::int32_t position_ = 0;  // frames of the current block already delivered
  std::int32_t gain_ = kUnity, step_ = 0, target_ = kUnity, previousTarget_ = kUnity;
};

}  // namespace tav
