/*
 * Pulls blocks into a private buffer and writes them out with the other channel count; the
 * separate buffer is needed because input and output differ in size.
 */
#include "audio/stream/LChannelConverter.h"

#include <algorithm>

namespace tav {

// inChannels_ must take the input's count before channels is overwritten with the output's.
LChannelConverter::LChannelConverter(SourceRef input, std::uint8_t outChannels)
    : LAudioFilter(std::move(input)), inChannels_(channels) {
  const bool supported = (inChannels_ == 2 && outChannels == 1) || (inChannels_ == 1 && outChannels == 2);
  if (!supported) flags |= kStreamInvalid;
  if (outChannels != 0) channels = outChannels;
  block_.resize(static_cast<std::size_t>(kBlockFrames) * inChannels_);
}

void LChannelConverter::Read(std::int32_t* buffer, std::int32_t frames) {
  if (frames <= 0) return;
  if (!IsValid()) {
    std::fill(buffer, buffer + static_cast<std::size_t>(frames) * channels, 0);
    // The input still moves on, so the reported position advances through the silence.
    if (input_) input_->Seek(input_->GetPosition() + frames);
    return;
  }
  std::int32_t* out = buffer;
  while (frames > 0) {
    // A request for 20000 frames runs as 8192, 8192 and 3616.
    const std::int32_t n = std::min(frames, kBlockFrames);
    const std::int32_t* in = block_.data();
    input_->Read(block_.data(), n);
    if (inChannels_ == 2) {
      std::int32_t i = 0;
      // Groups of eight first, then the rest singly: 20 frames are two groups and four singles.
      for (; i + 8 <= n; i += 8)
        for (int k = 0; k < 8; ++k) out[i + k] = in[2 * (i + k)];
      for (; i < n; ++i) out[i] = in[2 * i];
      out += n;
    } else {
      std::int32_t i = 0;
      for (; i + 8 <= n; i += 8)
        for (int k = 0; k < 8; ++k) out[2 * (i + k)] = out[2 * (i + k) + 1] = in[i + k];
      for (; i < n; ++i) out[2 * i] = out[2 * i + 1] = in[i];
      out += 2 * n;
    }
    frames -= n;
  }
}

}  // namespace tav
