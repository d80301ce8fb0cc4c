/*
 * Copies the overlap between the requested range and the stored samples into a zeroed buffer, then
 * advances the position by the whole request, whether or not anything was copied.
 */
#include "audio/stream/LMemorySource.h"

#include <algorithm>
#include <cstring>

namespace tav {

LMemorySource::LMemorySource(std::int32_t rate, std::uint8_t ch, std::vector<std::int32_t> samples,
                             std::int32_t pk)
    : LAudioSource(rate, ch, pk), samples_(std::move(samples)) {
  lengthFrames_ = static_cast<std::int64_t>(samples_.size() / channels);
}

void LMemorySource::Read(std::int32_t* buffer, std::int32_t frames) {
  if (frames <= 0) return;
  const std::size_t ch = channels;
  std::fill(buffer, buffer + static_cast<std::size_t>(frames) * ch, 0);
  if (IsValid()) {
    const std::int64_t from = std::max<std::int64_t>(position_, 0);
    // With 10 frames stored, position 8 and 4 frames requested, frames 8 and 9 are copied and two
    // stay zero.
    const std::int64_t to = std::min<std::int64_t>(position_ + frames, lengthFrames_);
    if (from < to)
      std::memcpy(buffer + (from - position_) * ch, samples_.data() + from * ch,
                  static_cast<std::size_t>(to - from) * ch * sizeof(std::int32_t));
  }
  position_ += frames;
}

}  // namespace tav
