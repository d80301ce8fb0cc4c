// What a virtual input device "hears": a list of steps (silence, a tone, PCM samples,
// a generator) played one after the other at the device's rate, then silence for
// ever. The position is kept across opens, so a recorder that stops and starts again
// hears the script go on, as it would hear a caller.
//
// Not thread-safe; the virtual backend keeps it under its card's lock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace tav {

class VirtualInputScript {
 public:
  // Fills frames x channels samples; called with the frames still wanted from a step.
  using Generator = std::function<void(std::int16_t* out, std::int32_t frames, int channels)>;

  VirtualInputScript& Silence(std::int64_t ms);
  // A sine of amplitude (16-bit units) on every channel.
  VirtualInputScript& Tone(int hz, int amplitude, std::int64_t ms);
  // Mono samples, copied to every channel, at the device's rate.
  VirtualInputScript& Pcm(std::vector<std::int16_t> mono);
  VirtualInputScript& Generate(Generator fn, std::int64_t frames);

  // Renders the next frames; past the last step, silence.
  void Render(std::int16_t* out, std::int32_t frames, int channels, std::int32_t rate);
  bool Finished() const { return steps_.empty(); }

 private:
  struct Step {
    enum class Kind { kSilence, kTone, kPcm, kGenerator } kind = Kind::kSilence;
    std::int64_t ms = 0;       // silence, tone
    std::int64_t frames = -1;  // resolved at the first render (ms need the rate)
    std::int64_t done = 0;
    int hz = 0;
    int amplitude = 0;
    std::vector<std::int16_t> pcm;
    Generator fn;
  };
  std::deque<Step> steps_;
};

}  // namespace tav
