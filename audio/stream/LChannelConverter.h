// Mono to stereo and stereo to mono. Stereo to mono keeps the left channel and drops
// the right one (not mixed: a right-only signal is silent afterwards); mono to stereo
// copies each sample to both channels. Built by ChannelFactory, which only asks for
// those two pairs. Owns its input handle and an 8192-frame read buffer.
#pragma once

#include <vector>

#include "audio/stream/AudioFilter.h"

namespace tav {

class LChannelConverter : public LAudioFilter {
 public:
  static constexpr std::int32_t kBlockFrames = 8192;

  // outChannels is 1 or 2 with an input of 2 or 1 channels; any other pair is invalid
  // and reads as silence.
  LChannelConverter(SourceRef input, std::uint8_t outChannels);

  // Any number of frames; the input is read in blocks of at most 8192 frames.
  void Read(std::int32_t* buffer, std::int32_t frames) override;

 private:
  std::vector<std::int32_t> block_;
  std::uint8_t inChannels_;
};

}  // namespace tav
