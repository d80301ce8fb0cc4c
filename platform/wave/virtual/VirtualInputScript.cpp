/*
 * Keeps a queue of sound steps and renders it into interleaved 16-bit frames. The builder methods
 * append a step and return the script itself, so calls can be chained, while Render consumes from
 * the front. Progress is stored in the step (done), so one step may be spread over several Render
 * calls and one call may run through several steps.
 */
#include "platform/wave/virtual/VirtualInputScript.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tav {

VirtualInputScript& VirtualInputScript::Silence(std::int64_t ms) {
  Step s;
  s.kind = Step::Kind::kSilence;
  s.ms = ms;
  steps_.push_back(std::move(s));
  return *this;
}

VirtualInputScript& VirtualInputScript::Tone(int hz, int amplitude, std::int64_t ms) {
  Step s;
  s.kind = Step::Kind::kTone;
  s.ms = ms;
  s.hz = hz;
  s.amplitude = amplitude;
  steps_.push_back(std::move(s));
  return *this;
}

VirtualInputScript& VirtualInputScript::Pcm(std::vector<std::int16_t> mono) {
  Step s;
  s.kind = Step::Kind::kPcm;
  // The length is taken before the move below empties mono.
  s.frames = static_cast<std::int64_t>(mono.size());
  s.pcm = std::move(mono);
  steps_.push_back(std::move(s));
  return *this;
}

VirtualInputScript& VirtualInputScript::Generate(Generator fn, std::int64_t frames) {
  Step s;
  s.kind = Step::Kind::kGenerator;
  s.frames = frames;
  s.fn = std::move(fn);
  steps_.push_back(std::move(s));
  return *this;
}

void VirtualInputScript::Render(std::int16_t* out, std::int32_t frames, int channels,
                                std::int32_t rate) {
  // Each pass serves one step or the part of it that fits. With 100 frames left of a silence and
  // 160 wanted, the first pass writes 100 and the second takes 60 from the next step.
  while (frames > 0) {
    if (steps_.empty()) {
      std::fill(out, out + static_cast<std::size_t>(frames) * channels, 0);
      return;
    }
    Step& s = steps_.front();
    // Milliseconds become frames once, at the rate of the first render that reaches the step,
    // rounded down: 250 ms at 11025 Hz gives 2756.
    if (s.frames < 0) s.frames = s.ms * rate / 1000;
    const std::int32_t n = static_cast<std::int32_t>(std::min<std::int64_t>(frames, s.frames - s.done));
    switch (s.kind) {
      case Step::Kind::kSilence:
        std::fill(out, out + static_cast<std::size_t>(n) * channels, 0);
        break;
      case Step::Kind::kTone:
        for (std::int32_t i = 0; i < n; ++i) {
          // Time counts from the start of the step, not of this call, so the sine has no jump
          // where two renders meet.
          const double t = static_cast<double>(s.done + i) / rate;
          const auto v = static_cast<std::int16_t>(std::lround(s.amplitude * std::sin(2 * std::numbers::pi * s.hz * t)));
          for (int c = 0; c < channels; ++c) out[i * channels + c] = v;
        }
        break;
      case Step::Kind::kPcm:
        for (std::int32_t i = 0; i < n; ++i) {
          for (int c = 0; c < channels; ++c) out[i * channels + c] = s.pcm[s.done + i];
        }
        break;
      case Step::Kind::kGenerator:
        s.fn(out, n, channels);
        break;
    }
    s.done += n;
    out += static_cast<std::size_t>(n) * channels;
    frames -= n;
    // A step of zero frames gives n = 0 and is dropped here, so the loop still moves on.
    if (s.done >= s.frames) steps_.pop_front();
  }
}

}  // namespace tav
