/*
 * Tracks the slow part of each channel as a running estimate and subtracts it, leaving the faster
 * content. The estimate carries over between reads, so block sizes don't affect the output, and a
 * seek clears it.
 */
#include "audio/process/LHighPassFilter.h"

#include <cmath>

namespace tav {

std::int32_t LHighPassFilter::Coefficient(std::int32_t cutoffHz, std::int32_t rate) {
  if (rate <= 0) return 0;
  return static_cast<std::int32_t>((1.0 - std::exp(-2.0 * M_PI * cutoffHz / rate)) * 256.0);
}

LHighPassFilter::LHighPassFilter(SourceRef input, std::int32_t cutoffHz)
    : LAudioFilter(std::move(input)), k_(Coefficient(cutoffHz, sampleRate)), state_(channels, 0) {
  if (peak <= 1048576) peak *= 2;
}

void LHighPassFilter::Read(std::int32_t* buffer, std::int32_t frames) {
  if (frames <= 0) return;
  if (input_) {
    input_->Read(buffer, frames);
  } else {
    std::fill(buffer, buffer + static_cast<std::size_t>(frames) * channels, 0);
    return;
  }
  const int ch = channels;
  for (int c = 0; c < ch; ++c) {
    std::int64_t s = state_[c];
    std::int32_t* p = buffer + c;
    for (std::int32_t i = 0; i < frames; ++i, p += ch) {
      // The state is the estimate times 256. With k_ 19 and state 0, a sample of 1000 gives 1000
      // and state 19000; the next 1000 gives 926.
      std::int64_t y = *p - (s >> 8);
      s += y * k_;
      *p = static_cast<std::int32_t>(y);
    }
    state_[c] = s;
  }
}

void LHighPassFilter::Seek(std::int64_t frame) {
  LAudioFilter::Seek(frame);
  std::fill(state_.begin(), state_.end(), 0);
}

}  // namespace tav
