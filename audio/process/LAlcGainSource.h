// The second pass of the automatic level control: reads back the raw audio that the
// first pass stored and applies one gain per block and channel. The gain follows a
// tracked level that looks one second (50 blocks) ahead, so that it is already moving
// when speech gets louder or softer, and ramps from block to block over 1.5 blocks;
// the last block fades to silence.
//
// Reads from a temporary file it does not own (the level control owns it and outlives
// this source). Not thread-safe, like every stream.
#pragma once

#include <array>
#include <cstdio>
#include <vector>

#include "audio/stream/AudioStream.h"

namespace tav {

class LAlcGainSource : public LAudioSource {
 public:
  struct Curve {
    int ceilingDb;
    double slope;
    int thresholdDb;
    int riseLimit;
    int fallLimit;
    int trim;
  };
  static constexpr int kWindowBlocks = 50;

  // raw holds the blocks of blockFrames x channels 32-bit samples; levels holds one
  // byte per block and channel; lengthFrames is the audio in them (the last block is
  // padded).
  LAlcGainSource(std::FILE* raw, std::int32_t rate, std::uint8_t channels, std::int32_t blockFrames,
                 std::int64_t lengthFrames, std::vector<std::int8_t> levels,
                 const std::vector<int>& references, const Curve& curve);

  void Read(std::int32_t* buffer, std::int32_t frames) override;
  void Seek(std::int64_t frame) override { position_ = frame; }
  std::int64_t GetPosition() override { return position_; }
  std::int64_t GetLength() override { return endFrame_ - startFrame_; }

 private:
  int Level(std::int64_t block, int channel) const;
  int SingleLevel(std::int64_t block) const;     // absolute, as a level record
  int RelativeLevel(std::int64_t block) const;   // relative to the references
  void Restart();
  void BeginBlock();
  void Push(std::int64_t block);
  int WindowPercentile() const;
  void Produce(std::int32_t* out, std::int64_t frames);

  std::FILE* raw_;
  std::int32_t blockFrames_;
  std::vector<std::int8_t> levels_;
  std::vector<int> offsets_;
  std::array<int, 256> curve_;
  Curve params_;
  std::int64_t blocks_ = 0;
  std::int64_t firstBlock_ = 0, endBlock_ = 0;  // kept blocks, after trimming
  std::int64_t startFrame_ = 0, endFrame_ = 0;

  // Tracker: the relative levels of the next 50 blocks, as a ring and a histogram.
  std::array<int, kWindowBlocks> ring_{};
  std::array<bool, kWindowBlocks> ringFilled_{};
  int ringHead_ = 0;
  std::array<int, 256> windowCounts_{};
  int windowFilled_ = 0;
  double tracked_ = -2.0;

  std::vector<std::int32_t> gain_, step_;
  bool firstBlockDone_ = false;
  std::int64_t block_ = 0;        // block being output
  std::int32_t blockUsed_ = 0;    // frames of it delivered
  std::int32_t blockLength_ = 0;  // frames of it that belong to the audio
  std::int64_t cursor_ = 0;       // output frame the gains have reached
  std::int64_t position_ = 0;
  std::vector<std::int32_t> scratch_;
};

}  // namespace tav
