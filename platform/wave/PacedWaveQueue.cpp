#include "platform/wave/PacedWaveQueue.h"

#include <algorithm>
#include <cstring>

#include "platform/wave/WaveOut.h"

namespace tav {

PacedWaveQueue::PacedWaveQueue(const WaveFormat& format, Finished finished)
    : channels_(format.channels), blockAlign_(std::max(1, static_cast<int>(format.BlockAlign()))),
      rate_(format.sampleRate), finished_(std::move(finished)) {}

void PacedWaveQueue::SetPaused(bool paused) {
  paused_ = paused;
  if (paused) running_ = false;
}

std::int64_t PacedWaveQueue::Take(std::int16_t* dst, std::int64_t frames, bool& done,
                                  std::vector<std::int16_t>* heard) {
  const int ch = channels_;
  std::int64_t taken = 0;
  auto finish = [&](WaveBuffer& b) {
    WaveOut::GiveBack(b);
    if (finished_) finished_(b);
  };
  while (!paused_ && cursor_ < queue_.size()) {
    WaveBuffer& b = *queue_[cursor_];
    const std::int64_t total = FramesOf(b);
    // An empty buffer is done the moment it is reached, even when no time passes.
    if (taken >= frames && total - headPlayed_ > 0) break;
    const std::int64_t n = std::min(total - headPlayed_, frames - taken);
    if (n > 0) {
      const std::int16_t* from = b.data + headPlayed_ * ch;
      if (dst) std::memcpy(dst + taken * ch, from, static_cast<std::size_t>(n * ch) * sizeof(std::int16_t));
      if (heard) heard->insert(heard->end(), from, from + n * ch);
      headPlayed_ += n;
      taken += n;
      if (loopStart_ >= 0) loopFrames_ += n;
    }
    if (headPlayed_ < total) break;
    // The buffer at the cursor has been heard to its end.
    headPlayed_ = 0;
    const std::uint32_t f = b.flags.load(std::memory_order_acquire);
    if (loopStart_ < 0 && (f & kWaveBeginLoop)) {
      loopStart_ = static_cast<int>(cursor_);
      loopsLeft_ = std::max<std::uint32_t>(1, b.loops);
      loopFrames_ = total;
    }
    if (loopStart_ >= 0 && (f & kWaveEndLoop)) {
      // An empty loop would repeat for ever without taking time: end it.
      if (loopsLeft_ > 1 && loopFrames_ > 0) {
        --loopsLeft_;
        loopFrames_ = 0;
        cursor_ = static_cast<std::size_t>(loopStart_);
      } else {
        const std::vector<WaveBuffer*> ended(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(cursor_) + 1);
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(cursor_) + 1);
        cursor_ = 0;
        loopStart_ = -1;
        for (WaveBuffer* e : ended) finish(*e);
        done = true;
      }
    } else if (loopStart_ >= 0) {
      ++cursor_;
    } else {
      queue_.pop_front();
      finish(b);
      done = true;
    }
  }
  return taken;
}

void PacedWaveQueue::CatchUp(std::int64_t nowTick, bool& done, std::vector<std::int16_t>* heard) {
  if (!running_) return;
  const std::int64_t due = std::max<std::int64_t>(0, (nowTick - baseTick_) * rate_ / 1000 - takenSinceBase_);
  takenSinceBase_ += Take(nullptr, due, done, heard);
  if (!Playing()) running_ = false;
}

std::optional<std::int64_t> PacedWaveQueue::Start(std::int64_t nowTick) {
  if (!Playing()) {
    running_ = false;
    return std::nullopt;
  }
  if (!running_) {
    running_ = true;
    baseTick_ = nowTick;
    takenSinceBase_ = 0;
  }
  const std::int64_t end = takenSinceBase_ + FramesOf(*queue_[cursor_]) - headPlayed_;
  // Rounded up, so a buffer is never done before its last frame was heard; counted
  // from the base, which moves only on pauses and gaps, so rounding never adds up.
  return baseTick_ + (end * 1000 + rate_ - 1) / rate_;
}

bool PacedWaveQueue::Clear() {
  for (WaveBuffer* b : queue_) WaveOut::GiveBack(*b);
  const bool any = !queue_.empty();
  queue_.clear();
  cursor_ = 0;
  loopStart_ = -1;
  loopFrames_ = 0;
  headPlayed_ = 0;
  running_ = false;
  return any;
}

}  // namespace tav
