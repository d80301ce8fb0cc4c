/*
 * Multiplies the input's samples in the caller's own buffer by one factor fixed at construction;
 * without an input it delivers zeros.
 */
#include "audio/process/LGainFilter.h"

#include <algorithm>

#include "audio/stream/Samples.h"

namespace tav {

LGainFilter::LGainFilter(SourceRef input, int gainDb)
    : LAudioFilter(std::move(input)), factor_(DbGain(std::clamp(gainDb, -128, 127))) {
  // A boost can exceed the input's declared peak, so that figure no longer holds.
  if (gainDb > 0) peak = kPeakUnknown;
}

void LGainFilter::Read(std::int32_t* buffer, std::int32_t frames) {
  if (frames <= 0) return;
  const std::size_t n = static_cast<std::size_t>(frames) * channels;
  if (!input_) {
    std::fill(buffer, buffer + n, 0);
    return;
  }
  input_->Read(buffer, frames);
  const std::int32_t g = factor_;
  for (std::size_t i = 0; i < n; ++i) buffer[i] = MulQ24(buffer[i], g);
}

}  // namespace tav
