/*
 * Passes audio on to an inner sink while watching the envelope of the first channel for a steady
 * or repeating pattern. Write gathers the extremes of a segment, which may span several blocks,
 * and calls EndSegment when it is full; that stores the peak, updates one running sum per lag and
 * raises the caller's flag on a loud match. The flag is only set here, so clearing it is up to its
 * owner.
 */
#include "telephony/EndOfCallToneDetector.h"

#include <algorithm>
#include <cstdlib>

namespace tav {

namespace {

bool Usable(const SinkRef& s) { return s && s->IsValid(); }

}  // namespace

// The base reads inner before it is moved into inner_, as bases are initialised first. remaining_
// copies segmentLength_, which must stay declared ahead of it.
EndOfCallToneDetector::EndOfCallToneDetector(SinkRef inner, std::uint8_t* flag)
    : LAudioSink(Usable(inner) ? inner->sampleRate : 8000, inner ? inner->channels : 1, kPeakUnknown,
                 inner ? inner->framesWritten : 0),
      inner_(std::move(inner)),
      flag_(flag),
      segmentLength_(std::max(sampleRate / kSegmentsPerSecond, kMinSegmentFrames)),
      remaining_(segmentLength_) {
  if (inner_ && !inner_->IsValid()) flags |= kStreamInvalid;
}

SinkRef EndOfCallToneDetector::Create(SinkRef inner, std::uint8_t* flag) {
  return MakeRef<EndOfCallToneDetector>(std::move(inner), flag);
}

void EndOfCallToneDetector::Write(const std::int32_t* samples, std::int32_t frames) {
  if (frames <= 0) return;
  framesWritten += frames;
  if (!samples) return;
  if (inner_) {
    inner_->Write(samples, frames);
    // The line must learn that the file takes no more (a full disk).
    if (!inner_->IsValid()) flags |= kStreamInvalid;
  }

  // One channel is enough: lines record in mono, and an exchange tone is on every
  // channel of a line anyway.
  const int stride = channels;
  const std::int32_t* p = samples;
  std::int32_t left = frames;
  while (left > 0) {
    // A run ends with the block or the segment, whichever is first: at 8000 Hz, 500 fresh frames
    // give 200, 200 and 100.
    const std::int32_t run = std::min(left, remaining_);
    std::int32_t hi = segMax_, lo = segMin_;
    for (std::int32_t i = 0; i < run; ++i, p += stride) {
      const std::int32_t x = *p;
      if (x > hi) hi = x;
      if (x < lo) lo = x;
    }
    segMax_ = hi;
    segMin_ = lo;
    left -= run;
    remaining_ -= run;
    if (remaining_ == 0) EndSegment();
  }
}

void EndOfCallToneDetector::EndSegment() {
  remaining_ = segmentLength_;
  // The negation is done in 64 bits: -(-2^31) does not fit.
  const std::int64_t peak = std::max<std::int64_t>(segMax_, -static_cast<std::int64_t>(segMin_));
  history_[index_] = static_cast<std::int32_t>(std::min<std::int64_t>(peak, kSegmentPeakCap));
  segMax_ = segMin_ = 0;
  ++segments_;

  // Both sums are running averages over about 64 segments (1.6 s).
  const std::int32_t c = history_[index_];
  // A steady peak c settles near 64c, so the limit is near 8c: the weighted envelope difference
  // must average below c / 8.
  levelSum_ += c - (levelSum_ >> 6);
  const std::int32_t limit = levelSum_ >> 3;
  bool periodic = false;
  for (int lag = kMinLag; lag <= kMaxLag; ++lag) {
    int back1 = index_ - lag;
    // One wrap is enough, since the furthest look back, 200 segments, is shorter than the ring.
    if (back1 < 0) back1 += kHistorySegments;
    int back2 = index_ - 2 * lag;
    if (back2 < 0) back2 += kHistorySegments;
    const std::int32_t d1 = std::abs(c - history_[back1]);
    const std::int32_t d2 = std::abs(c - history_[back2]);
    std::int32_t& sum = lagSums_[lag - kMinLag];
    sum += d1 + (d2 >> 1) - (sum >> 6);
    // The strict comparison keeps pure silence, with sum and limit both 0, from matching.
    if (sum < limit) periodic = true;
  }
  if (periodic) {
    std::int32_t loudest = 0;
    for (int k = 0; k < kLoudSegments; ++k) {
      int i = index_ - k;
      if (i < 0) i += kHistorySegments;
      loudest = std::max(loudest, history_[i]);
    }
    if (loudest >= kLoudPeak) {
      // OR-ing keeps the line's own bits in the byte.
      if (flag_) *flag_ |= kToneDetected;
      if (detectedAtSegment_ < 0) detectedAtSegment_ = segments_;
    }
  }
  // Advanced last, because the loops above count back from the segment just stored.
  index_ = (index_ + 1) % kHistorySegments;
}

void EndOfCallToneDetector::SetLength(std::int64_t frames) {
  if (frames < 0) frames = 0;
  if (frames > framesWritten) return;
  framesWritten = frames;
  if (inner_) inner_->SetLength(frames);
}

std::int32_t EndOfCallToneDetector::LagSum(int lag) const {
  if (lag < kMinLag || lag > kMaxLag) return 0;
  return lagSums_[lag - kMinLag];
}

int EndOfCallToneDetector::BestLag() const {
  int best = kMinLag;
  for (int lag = kMinLag + 1; lag <= kMaxLag; ++lag) {
    if (lagSums_[lag - kMinLag] < lagSums_[best - kMinLag]) best = lag;
  }
  return best;
}

}  // namespace tav
