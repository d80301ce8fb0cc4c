#include "platform/sip/JitterBuffer.h"

#include <algorithm>

namespace tav::sip {

JitterBuffer::JitterBuffer(int targetFrames, int maxFrames)
    : target_(std::clamp(targetFrames, 1, kSlots)), max_(std::clamp(maxFrames, target_, kSlots)) {}

void JitterBuffer::Reset() {
  for (Slot& s : slots_) s.used = false;
  haveNext_ = false;
  playing_ = false;
  offset_ = 0;
  count_ = 0;
}

void JitterBuffer::DropNext() {
  Slot& s = SlotFor(next_);
  if (s.used && s.sequence == next_) {
    s.used = false;
    --count_;
  }
  ++next_;
  offset_ = 0;
}

bool JitterBuffer::Push(std::uint16_t sequence, std::span<const std::int16_t> samples) {
  if (!haveNext_) {
    haveNext_ = true;
    next_ = sequence;
    offset_ = 0;
  }
  const auto ahead = static_cast<std::int16_t>(sequence - next_);
  if (ahead < 0 || (ahead == 0 && offset_ > 0 && !SlotFor(sequence).used)) {
    ++late_;
    return false;
  }
  if (ahead >= kSlots) {
    // Far ahead of what plays: the sender skipped (or restarted its sequence without
    // a new SSRC). Waiting for the gap would only add silence; follow it.
    if (ahead > 3 * kSlots) {
      Reset();
      return Push(sequence, samples);
    }
    while (static_cast<std::int16_t>(sequence - next_) >= kSlots) {
      if (SlotFor(next_).used) ++overflow_;
      DropNext();
    }
  }
  Slot& s = SlotFor(sequence);
  if (s.used) {
    ++late_;  // a duplicate
    return false;
  }
  s.used = true;
  s.sequence = sequence;
  s.length = static_cast<std::int16_t>(std::min<std::size_t>(samples.size(), kMaxFrameSamples));
  std::copy_n(samples.begin(), s.length, s.samples.begin());
  ++count_;
  while (count_ > max_) {
    if (SlotFor(next_).used) ++overflow_;
    DropNext();
  }
  return true;
}

int JitterBuffer::Pop(std::span<std::int16_t> out) {
  std::size_t done = 0;
  int fromFrames = 0;
  if (!playing_ && count_ >= target_) playing_ = true;
  while (done < out.size()) {
    if (!playing_ || count_ == 0) {
      playing_ = false;
      break;
    }
    Slot& s = SlotFor(next_);
    if (!s.used || s.sequence != next_) {
      // A gap with later frames waiting: the frame is lost (or later than we wait);
      // its time is kept as silence so that what follows stays in place.
      if (offset_ == 0) ++lost_;
      const int n = std::min<int>(lastLength_ - offset_, static_cast<int>(out.size() - done));
      std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(done), n, 0);
      done += static_cast<std::size_t>(n);
      offset_ += n;
      if (offset_ >= lastLength_) {
        ++next_;
        offset_ = 0;
      }
      continue;
    }
    lastLength_ = std::max<int>(s.length, 1);
    const int n = std::min<int>(s.length - offset_, static_cast<int>(out.size() - done));
    std::copy_n(s.samples.begin() + offset_, n, out.begin() + static_cast<std::ptrdiff_t>(done));
    done += static_cast<std::size_t>(n);
    fromFrames += n;
    offset_ += n;
    if (offset_ >= s.length) {
      s.used = false;
      --count_;
      ++next_;
      offset_ = 0;
    }
  }
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(done), out.end(), 0);
  return fromFrames;
}

}  // namespace tav::sip
