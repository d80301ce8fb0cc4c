/*
 * Builds the output one segment at a time by cross-fading two stretches of input held in
 * oldSegment_ and newSegment_. Read hands out blended samples until index_ reaches the segment's
 * end, then NextSegment moves the heads, picks the joining point and refills both segments. Input
 * reaches them through window_, which Ensure slides along the source and FillWindow loads.
 * Positions are absolute interleaved sample indices, so At is valid only inside the range Ensure
 * covered last.
 */
#include "audio/stream/LTimeScaleFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "audio/stream/Samples.h"

namespace tav {

LTimeScaleFilter::LTimeScaleFilter(SourceRef input, double startSpeed, double endSpeed,
                                   std::int32_t rampTime)
    : LAudioFilter(std::move(input)), endSpeed_(endSpeed) {
  const std::int64_t ch = channels;
  segment_ = std::clamp(sampleRate / 60, 20, 2730) * ch;
  // Dividing by ch before multiplying keeps the offsets on frame boundaries. Mono at 8000 Hz gives
  // segment_ 133, search_ 33 and mid_ 66.
  search_ = ((segment_ / 4) / ch) * ch;
  mid_ = ((segment_ / 2) / ch) * ch;
  fadeOut_.resize(segment_);
  fadeIn_.resize(segment_);
  for (std::int64_t k = 0; k < segment_; ++k) {
    const double w = std::cos(std::numbers::pi * k / segment_) * 0.5 + 0.5;
    fadeOut_[k] = static_cast<std::int32_t>(w * kUnity + 0.5);
    // Taking the complement makes each pair of gains add up to exactly 1.0, which rounding two
    // cosines separately might miss.
    fadeIn_[k] = kUnity - fadeOut_[k];
  }
  window_.assign(static_cast<std::size_t>(8 * (segment_ + search_)), 0);
  oldSegment_.assign(segment_, 0);
  newSegment_.assign(segment_, 0);

  step_ = static_cast<std::int64_t>(startSpeed * segment_);
  const std::int64_t t = std::max(rampTime, 0);
  // Whole seconds and the remainder are converted separately: 15000 at 8000 Hz gives 8000 + 4000 =
  // 12000 frames.
  rampLeft_ = ((t / 10000) * sampleRate + ((t % 10000) * sampleRate) / 10000) * ch;

  inputFrame_ = input_ ? input_->GetPosition() : 0;
  // Has to come last: it fills both segments, and Ensure looks at the sign of step_ to place the
  // window.
  if (IsValid()) Restart(inputFrame_);
}

std::int64_t LTimeScaleFilter::FloorFrame(std::int64_t pos) const {
  const std::int64_t ch = channels;
  std::int64_t q = pos / ch;
  if (pos % ch != 0 && pos < 0) --q;
  return q * ch;
}

void LTimeScaleFilter::FillWindow(std::int64_t from, std::int64_t count, std::int32_t* dst) {
  const std::int64_t ch = channels;
  std::int64_t frame = from / ch;  // from is frame-aligned
  if (frame != inputFrame_) input_->Seek(frame);
  std::int64_t frames = count / ch;
  while (frames > 0) {
    const std::int32_t n = static_cast<std::int32_t>(std::min<std::int64_t>(frames, kMaxReadFrames));
    input_->Read(dst, n);
    dst += n * ch;
    frames -= n;
    frame += n;
  }
  inputFrame_ = frame;
}

void LTimeScaleFilter::Ensure(std::int64_t lo, std::int64_t hi) {
  const std::int64_t size = static_cast<std::int64_t>(window_.size());
  lo = FloorFrame(lo);
  hi = FloorFrame(hi + channels - 1);
  if (windowFilled_ && lo >= windowStart_ && hi <= windowStart_ + size) return;
  // Leave the spare room on the side the heads are heading for.
  const std::int64_t start = step_ >= 0 ? lo : FloorFrame(hi - size);
  const std::int64_t end = start + size;
  std::int64_t keepFrom = 0, keepTo = 0;
  if (windowFilled_) {
    keepFrom = std::max(start, windowStart_);
    keepTo = std::min(end, windowStart_ + size);
  }
  if (keepFrom < keepTo) {
    // The move must precede the fills, which may write over the places the kept samples are moved
    // from.
    std::memmove(window_.data() + (keepFrom - start), window_.data() + (keepFrom - windowStart_),
                 static_cast<std::size_t>(keepTo - keepFrom) * sizeof(std::int32_t));
    if (start < keepFrom) FillWindow(start, keepFrom - start, window_.data());
    if (keepTo < end) FillWindow(keepTo, end - keepTo, window_.data() + (keepTo - start));
  } else {
    FillWindow(start, size, window_.data());
  }
  windowStart_ = start;
  windowFilled_ = true;
}

void LTimeScaleFilter::CopyOut(std::int64_t pos, std::vector<std::int32_t>& dst) {
  Ensure(pos, pos + segment_);
  std::memcpy(dst.data(), window_.data() + (pos - windowStart_),
              static_cast<std::size_t>(segment_) * sizeof(std::int32_t));
}

void LTimeScaleFilter::Restart(std::int64_t frame) {
  const std::int64_t pos = frame * channels;
  oldHead_ = newHead_ = nominal_ = pos;
  index_ = 0;
  CopyOut(pos, oldSegment_);
  newSegment_ = oldSegment_;
}

void LTimeScaleFilter::NextSegment() {
  const std::int64_t n = segment_, r = search_, ch = channels;
  oldHead_ = newHead_ + n;
  // base is the low end of a search range 2r wide, centred on the next nominal position. With n =
  // 133, r = 33 and both heads at 0, speed 1 gives base 100, so the old head at 133 simply plays
  // on; speed 1.5 gives step_ 199 and base 166, so a search is needed.
  const std::int64_t base = FloorFrame(nominal_ + step_) - r;
  if (oldHead_ >= base && oldHead_ < base + 2 * r) {
    newHead_ = oldHead_;  // already where the speed wants it: no seam at all
  } else {
    const std::int64_t lo = std::min(oldHead_, base);
    const std::int64_t hi = std::max(oldHead_ + n, base + 2 * r + n) + ch;
    const bool together = hi - lo <= static_cast<std::int64_t>(window_.size());
    if (together) Ensure(lo, hi);

    if (!together) Ensure(oldHead_ + mid_ - ch, oldHead_ + mid_ + ch);
    // ref and slope are read before the next Ensure, which may slide the window off the old head.
    // The match is judged at mid_, where both fades are near one half, and on the first channel
    // only.
    const std::int64_t ref = At(oldHead_ + mid_);
    const std::int64_t slope = ref - At(oldHead_ + mid_ - ch);
    if (!together) Ensure(base + mid_ - ch, base + mid_ + 2 * r + ch);
    std::int64_t best = base + mid_, bestScore = -1;
    for (std::int64_t p = base + mid_; p <= base + mid_ + 2 * r; p += ch) {
      const std::int64_t x = At(p), d = x - At(p - ch);
      const std::int64_t score = std::abs(x - ref) + std::abs(d - slope);
      if (bestScore < 0 || score <= bestScore) {  // later position wins a tie
        bestScore = score;
        best = p;
      }
    }
    newHead_ = best - mid_;
  }
  nominal_ = base + r;

  if (rampLeft_ > 0) {
    // Closes the share n / rampLeft_ of the remaining gap: from 133 towards 266 with 1330 samples
    // left, step_ grows by 13. The last segment's share can exceed 1, so step_ is then set to the
    // end value outright.
    step_ += static_cast<std::int64_t>((endSpeed_ * n - step_) * n / rampLeft_);
    rampLeft_ -= n;
    if (rampLeft_ < 1) step_ = static_cast<std::int64_t>(endSpeed_ * n);
  }

  CopyOut(oldHead_, oldSegment_);
  if (newHead_ == oldHead_)
    newSegment_ = oldSegment_;
  else
    CopyOut(newHead_, newSegment_);
  index_ = 0;
}

void LTimeScaleFilter::Read(std::int32_t* buffer, std::int32_t frames) {
  if (frames <= 0) return;
  std::int64_t left = static_cast<std::int64_t>(frames) * channels;
  if (!IsValid()) {
    std::fill(buffer, buffer + left, 0);
    return;
  }
  while (left > 0) {
    if (index_ == segment_) NextSegment();
    const std::int64_t count = std::min(left, segment_ - index_);
    const std::int32_t* o = oldSegment_.data() + index_;
    const std::int32_t* w = newSegment_.data() + index_;
    const std::int32_t* fo = fadeOut_.data() + index_;
    const std::int32_t* fi = fadeIn_.data() + index_;
    std::int64_t j = 0;
    // Adding as unsigned makes a sum beyond 32 bits wrap, where signed overflow would be
    // undefined.
    for (; j + 4 <= count; j += 4)
      for (int k = 0; k < 4; ++k)
        buffer[j + k] = static_cast<std::int32_t>(static_cast<std::uint32_t>(MulQ24(o[j + k], fo[j + k])) +
                                                  static_cast<std::uint32_t>(MulQ24(w[j + k], fi[j + k])));
    for (; j < count; ++j)
      buffer[j] = static_cast<std::int32_t>(static_cast<std::uint32_t>(MulQ24(o[j], fo[j])) +
                                            static_cast<std::uint32_t>(MulQ24(w[j], fi[j])));
    buffer += count;
    index_ += count;
    left -= count;
  }
}

void LTimeScaleFilter::Seek(std::int64_t frame) {
  if (!IsValid()) return;
  Restart(frame);
}

std::int64_t LTimeScaleFilter::GetPosition() {
  if (!IsValid()) return LAudioFilter::GetPosition();
  return FloorFrame(newHead_ + index_) / channels;
}

}  // namespace tav
