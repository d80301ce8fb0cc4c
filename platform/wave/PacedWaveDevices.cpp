/*
 * Keeps paced playback on the loop thread and hands recorded buffers back in queue order. For
 * output, RequestSync leads to the derived class's SyncLocked, and ArmTimerLocked turns the
 * queue's next due tick into a timer delay. For input, Stop and Reset catch up first, then Deliver
 * marks buffers done at once but reports them in a posted task.
 */
#include "platform/wave/PacedWaveDevices.h"

namespace tav {

PacedWaveOut::PacedWaveOut(std::string name, const WaveFormat& format, Loop& loop,
                           PacedWaveQueue::Finished finished)
    : WaveOut(std::move(name), format), loop_(loop), timer_(loop, [this] { OnTimer(); }),
      queue_(format, std::move(finished)) {}

void PacedWaveOut::RequestSync(std::unique_lock<std::mutex>& lock) {
  if (!Clocked()) return;
  if (loop_.IsLoopThread()) {
    SyncLocked();
    return;
  }
  if (syncPosted_) return;
  syncPosted_ = true;
  // The lock is dropped across Post, so state under mutex_ may have changed when this returns.
  lock.unlock();
  loop_.Post(alive_.Guard([this] {
    {
      std::lock_guard l(mutex_);
      syncPosted_ = false;
      SyncLocked();
    }
    AfterPostedSync();
  }));
  lock.lock();
}

void PacedWaveOut::ArmTimerLocked(bool allowed) {
  const std::int64_t now = loop_.TickMs();
  const std::optional<std::int64_t> due = allowed ? queue_.Start(now) : std::nullopt;
  if (!due) {
    queue_.StopClock();
    timer_.Stop();
    return;
  }
  timer_.Start(*due - now);
}

PacedWaveIn::PacedWaveIn(std::string name, const WaveFormat& format, WaveInDone done, Loop& loop)
    : WaveIn(std::move(name), format), loop_(loop), done_(std::move(done)) {}

void PacedWaveIn::Deliver(WaveBuffer& b) {
  b.recorded = static_cast<std::uint32_t>(headFilled_ * Format().BlockAlign());
  // Only the head can be partly filled, so further buffers delivered by Reset report 0 bytes.
  headFilled_ = 0;
  GiveBack(b);
  loop_.Post(alive_.Guard([this, &b] {
    if (done_) done_(b);
  }));
}

void PacedWaveIn::Stop() {
  CatchUp();
  if (started_ && !queue_.empty() && headFilled_ > 0) {
    WaveBuffer* b = queue_.front();
    queue_.pop_front();
    Deliver(*b);
  }
  started_ = false;
  Note("stop");
  Sync();
}

void PacedWaveIn::Reset() {
  CatchUp();
  while (!queue_.empty()) {
    WaveBuffer* b = queue_.front();
    queue_.pop_front();
    Deliver(*b);
  }
  started_ = false;
  Note("reset");
  Sync();
}

}  // namespace tav
