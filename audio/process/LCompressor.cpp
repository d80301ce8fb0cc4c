#include "audio/process/LCompressor.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "audio/stream/Samples.h"

namespace tav {
namespace {

// The gain above the ceiling falls 1 dB per dB (10^(-1/20)).
constexpr double kAboveCeiling = 0.8913;

// A threshold near -127 asks for a make-up gain beyond 32 bits: capped like DbGain.
std::int32_t ToFixed(double g) {
  if (g >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(g);
}

}  // namespace

LCompressor::LCompressor(SourceRef input, int thresholdDb, double slopeFactor, std::int32_t blockTime,
                         int ceilingDb)
    : LAudioFilter(std::move(input)) {
  peak = 4194303;
  double g = thresholdDb < 0 ? kUnity / std::pow(slopeFactor, -thresholdDb) : kUnity;
  for (int level = -128; level <= 127; ++level) {
    table_[static_cast<std::size_t>(level + 128)] = ToFixed(g);
    if (level < thresholdDb) continue;
    g *= level < ceilingDb ? slopeFactor : kAboveCeiling;
  }
  // blockTime x rate / 10000 without overflow, then 128..8192 frames.
  std::int64_t frames = static_cast<std::int64_t>(blockTime / 10000) * sampleRate +
                        static_cast<std::int64_t>(blockTime % 10000) * sampleRate / 10000;
  blockFrames_ = static_cast<std::int32_t>(std::clamp<std::int64_t>(frames, 128, 8192));
  blockSamples_ = static_cast<std::size_t>(blockFrames_) * channels;
  blocks_.assign(2 * blockSamples_, 0);
  Start();
}

std::int32_t LCompressor::LoadBlock(std::int32_t* block) {
  if (input_)
    input_->Read(block, blockFrames_);
  else
    std::fill(block, block + blockSamples_, 0);
  int level = PowerDb(MeanSquare(block, blockSamples_));
  return TableGain(level);
}

void LCompressor::SetStep() {
  const std::int64_t b = blockFrames_;
  if (target_ < gain_) {
    // The next block is louder: attack over 1.25 blocks.
    step_ = static_cast<std::int32_t>((std::int64_t{target_} - gain_) / (b / 4 + b));
  } else {
    // Release over two blocks towards the average of the last two targets.
    std::int64_t towards = (std::int64_t{target_} + previousTarget_) / 2;
    step_ = static_cast<std::int32_t>((towards - gain_) / (2 * b));
  }
}

void LCompressor::Start() {
  current_ = 0;
  gain_ = previousTarget_ = LoadBlock(blocks_.data());
  target_ = LoadBlock(blocks_.data() + blockSamples_);
  SetStep();
  position_ = 0;
}

void LCompressor::Read(std::int32_t* buffer, std::int32_t frames) {
  const int ch = channels;
  for (std::int32_t i = 0; i < frames; ++i) {
    if (position_ == blockFrames_) {
      // The look-ahead block becomes current; the freed buffer takes the next one.
      std::int32_t* freed = blocks_.data() + static_cast<std::size_t>(current_) * blockSamples_;
      current_ ^= 1;
      previousTarget_ = target_;
      target_ = LoadBlock(freed);
      SetStep();
      position_ = 0;
    }
    const std::int32_t* in = blocks_.data() + static_cast<std::size_t>(current_) * blockSamples_ +
                             static_cast<std::size_t>(position_) * ch;
    for (int c = 0; c < ch; ++c) *buffer++ = MulQ24(in[c], gain_);
    gain_ += step_;
    ++position_;
  }
}

void LCompressor::Seek(std::int64_t frame) {
  LAudioFilter::Seek(frame);
  Start();
}

std::int64_t LCompressor::GetPosition() {
  return LAudioFilter::GetPosition() - (2 * std::int64_t{blockFrames_} - position_);
}

}  // namespace tav
