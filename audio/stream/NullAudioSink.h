// A sink that stores nothing and only counts the frames given to it: a stand-in device
// for the call test simulator, and a drain for tests and benchmarks.
#pragma once

#include "audio/stream/AudioStream.h"

namespace tav {

class NullAudioSink : public LAudioSink {
 public:
  NullAudioSink(std::int32_t rate, std::uint8_t channels, std::int32_t peak = kPeak16)
      : LAudioSink(rate, channels, peak) {}

  void Write(const std::int32_t*, std::int32_t frames) override {
    if (frames > 0) framesWritten += frames;
  }
  void SetLength(std::int64_t frames) override {
    if (frames < 0) frames = 0;
    if (frames < framesWritten) framesWritten = frames;
  }
};

}  // namespace tav
