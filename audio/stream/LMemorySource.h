// A source over interleaved internal samples held in memory: for tests, tools and
// short generated sounds. Reads before frame 0 and past the end give zeros.
// Owns its samples; not thread-safe, like every stream.
#pragma once

#include <vector>

#include "audio/stream/AudioStream.h"

namespace tav {

class LMemorySource : public LAudioSource {
 public:
  // samples holds frames x channels values; a trailing partial frame is dropped.
  LMemorySource(std::int32_t rate, std::uint8_t channels, std::vector<std::int32_t> samples,
                std::int32_t peak = kPeak16);

  void Read(std::int32_t* buffer, std::int32_t frames) override;
  void Seek(std::int64_t frame) override { position_ = frame; }
  std::int64_t GetPosition() override { return position_; }
  std::int64_t GetLength() override { return lengthFrames_; }

  const std::vector<std::int32_t>& Samples() const { return samples_; }

 private:
  std::vector<std::int32_t> samples_;
  std::int64_t lengthFrames_ = 0;
  std::int64_t position_ = 0;
};

}  // namespace tav
