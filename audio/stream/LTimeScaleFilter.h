// Changes the playing speed without changing the pitch, by waveform-similarity
// overlap-add: the output is made of segments of about 1/60 s, each the cross-fade of
// the previous segment's continuation (old head) into a segment taken near the next
// nominal input position (new head), the new one placed where its waveform matches
// the old one best. Speeds below 0 play backwards segment by segment. The speed can
// ramp from a start to an end value over a time.
//
// Owns its input handle, a window of input samples and two segment buffers, all
// allocated here. Not thread-safe, like every stream.
#pragma once

#include <vector>

#include "audio/stream/AudioFilter.h"

namespace tav {

class LTimeScaleFilter : public LAudioFilter {
 public:
  // rampTime is in 1/10000 s; 0 keeps startSpeed for good.
  LTimeScaleFilter(SourceRef input, double startSpeed, double endSpeed, std::int32_t rampTime);

  void Read(std::int32_t* buffer, std::int32_t frames) override;
  // Restarts both heads at frame; the speed ramp carries on where it was.
  void Seek(std::int64_t frame) override;
  // Input frame under the incoming head.
  std::int64_t GetPosition() override;

  std::int64_t SegmentSamples() const { return segment_; }
  std::int64_t SearchSamples() const { return search_; }

 private:
  static constexpr std::int32_t kUnity = 1 << 24;
  static constexpr std::int32_t kMaxReadFrames = 8192;

  void Restart(std::int64_t frame);
  void NextSegment();
  // Makes input samples [lo, hi) available in the window (hi - lo at most its size).
  void Ensure(std::int64_t lo, std::int64_t hi);
  void FillWindow(std::int64_t from, std::int64_t count, std::int32_t* dst);
  std::int32_t At(std::int64_t pos) const { return window_[static_cast<std::size_t>(pos - windowStart_)]; }
  void CopyOut(std::int64_t pos, std::vector<std::int32_t>& dst);
  std::int64_t FloorFrame(std::int64_t pos) const;

  std::int64_t segment_;  // N, in samples
  std::int64_t search_;   // R, in samples
  std::int64_t mid_;
  std::vector<std::int32_t> fadeOut_, fadeIn_;
  std::vector<std::int32_t> window_;
  std::int64_t windowStart_ = 0;
  bool windowFilled_ = false;
  std::int64_t inputFrame_;  // where the input will read next, to skip needless seeks
  std::vector<std::int32_t> oldSegment_, newSegment_;
  std::int64_t oldHead_ = 0, newHead_ = 0, nominal_ = 0, index_ = 0;  // in samples
  std::int64_t step_;
  double endSpeed_;
  std::int64_t rampLeft_;  // samples
};

}  // namespace tav
