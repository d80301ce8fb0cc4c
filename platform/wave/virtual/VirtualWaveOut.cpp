#include "platform/wave/virtual/VirtualWaveOut.h"

#include <algorithm>

namespace tav {

VirtualWaveOut::VirtualWaveOut(std::shared_ptr<VirtualWaveCard> card, const WaveFormat& format,
                               Loop& loop)
    : WaveOut(card->name, format), card_(std::move(card)), loop_(loop), event_(loop),
      timer_(loop, [this] { OnTimer(); }) {
  std::lock_guard lock(card_->mutex);
  ++card_->opens;
  card_->lastFormat = format;
  card_->log.push_back("@" + std::to_string(loop_.TickMs()) + " open " +
                       std::to_string(format.sampleRate) + "/" + std::to_string(format.channels));
}

VirtualWaveOut::~VirtualWaveOut() {
  Reset();
  timer_.Stop();
  Log("close");
}

std::int64_t VirtualWaveOut::FramesOf(const WaveBuffer& b) const {
  return b.bytes / Format().BlockAlign();
}

void VirtualWaveOut::Log(const std::string& what) {
  // The tick is read from the feeding thread only while the loop thread waits for it.
  std::lock_guard lock(card_->mutex);
  card_->log.push_back("@" + std::to_string(loop_.TickMs()) + " " + what);
}

bool VirtualWaveOut::Write(WaveBuffer& buffer) {
  std::unique_lock lock(mutex_);
  if (!TakeForQueue(buffer)) return false;
  queue_.push_back(&buffer);
  {
    std::lock_guard cl(card_->mutex);
    ++card_->writes;
  }
  Log("write " + std::to_string(buffer.bytes));
  RequestSync(lock);
  return true;
}

void VirtualWaveOut::Pause() {
  std::unique_lock lock(mutex_);
  CatchUpLocked();
  paused_ = true;
  running_ = false;
  Log("pause");
  RequestSync(lock);
}

void VirtualWaveOut::Restart() {
  std::unique_lock lock(mutex_);
  paused_ = false;
  Log("restart");
  RequestSync(lock);
}

void VirtualWaveOut::Reset() {
  bool any = false;
  {
    std::unique_lock lock(mutex_);
    CatchUpLocked();  // what was heard of the playing buffer stays heard
    for (WaveBuffer* b : queue_) GiveBack(*b);
    any = !queue_.empty();
    queue_.clear();
    cursor_ = 0;
    loopStart_ = -1;
    paused_ = false;
    running_ = false;
    headPlayed_ = 0;
    Log("reset");
    RequestSync(lock);
  }
  if (any) event_.Set();
}

void VirtualWaveOut::BreakLoop() {
  std::lock_guard lock(mutex_);
  if (loopStart_ >= 0) loopsLeft_ = 1;
  Log("breakloop");
}

void VirtualWaveOut::CatchUpLocked() {
  if (!running_) return;
  running_ = false;
  const std::int64_t heard = (loop_.TickMs() - baseTick_) * Format().sampleRate / 1000 - offset_;
  if (cursor_ < queue_.size() && heard > 0) {
    const WaveBuffer& b = *queue_[cursor_];
    const std::int64_t upTo = std::min(headPlayed_ + heard, FramesOf(b));
    std::lock_guard cl(card_->mutex);
    card_->played.insert(card_->played.end(), b.data + headPlayed_ * Format().channels,
                         b.data + upTo * Format().channels);
    headPlayed_ = upTo;
  }
}

void VirtualWaveOut::RequestSync(std::unique_lock<std::mutex>& lock) {
  if (loop_.IsLoopThread()) {
    SyncLocked();
    return;
  }
  if (syncPosted_) return;
  syncPosted_ = true;
  lock.unlock();
  loop_.Post([this, alive = std::weak_ptr<int>(alive_)] {
    if (!alive.lock()) return;
    std::lock_guard l(mutex_);
    syncPosted_ = false;
    SyncLocked();
  });
  lock.lock();
}

void VirtualWaveOut::SyncLocked() {
  if (paused_ || cursor_ >= queue_.size()) {
    running_ = false;
    timer_.Stop();
    return;
  }
  const std::int64_t now = loop_.TickMs();
  if (!running_) {
    running_ = true;
    baseTick_ = now;
    offset_ = 0;
  }
  const std::int64_t rate = Format().sampleRate;
  const std::int64_t end = offset_ + FramesOf(*queue_[cursor_]) - headPlayed_;
  // Rounded up, so a buffer is never done before its last frame was heard; counted
  // from the base, which moves only on pauses and gaps, so rounding never adds up.
  const std::int64_t dueTick = baseTick_ + (end * 1000 + rate - 1) / rate;
  timer_.Start(dueTick - now);
}

void VirtualWaveOut::OnTimer() {
  bool done = false;
  {
    std::lock_guard lock(mutex_);
    if (paused_ || cursor_ >= queue_.size()) return;
    WaveBuffer& b = *queue_[cursor_];
    const std::int64_t frames = FramesOf(b);
    {
      std::lock_guard cl(card_->mutex);
      card_->played.insert(card_->played.end(), b.data + headPlayed_ * Format().channels,
                           b.data + frames * Format().channels);
    }
    offset_ += frames - headPlayed_;
    headPlayed_ = 0;
    const std::uint32_t f = b.flags.load(std::memory_order_acquire);
    if (loopStart_ < 0 && (f & kWaveBeginLoop)) {
      loopStart_ = static_cast<int>(cursor_);
      loopsLeft_ = std::max<std::uint32_t>(1, b.loops);
    }
    if (loopStart_ >= 0 && (f & kWaveEndLoop)) {
      if (loopsLeft_ > 1) {
        --loopsLeft_;
        cursor_ = static_cast<std::size_t>(loopStart_);
      } else {
        for (std::size_t i = 0; i <= cursor_; ++i) {
          GiveBack(*queue_[i]);
          Log("done");
        }
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(cursor_) + 1);
        cursor_ = 0;
        loopStart_ = -1;
        done = true;
      }
    } else if (loopStart_ >= 0) {
      ++cursor_;
    } else {
      GiveBack(b);
      Log("done");
      queue_.pop_front();
      done = true;
    }
    SyncLocked();
  }
  if (done) event_.Set();
}

}  // namespace tav
