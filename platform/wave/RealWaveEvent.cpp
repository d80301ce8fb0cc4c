/*
 * Set and RequestStop change their flag under the mutex and then wake every waiter; Wait leaves
 * both flags as they are, so each holds until Reset or ClearStop.
 */
#include "platform/wave/RealWaveEvent.h"

#include <chrono>

namespace tav {

void RealWaveEvent::Set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  changed_.notify_all();
}

void RealWaveEvent::Reset() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

WaveEvent::WaitResult RealWaveEvent::Wait(int timeoutMs) {
  std::unique_lock lock(mutex_);
  // The predicate is tested before sleeping, so a zero or negative time-out acts as a poll.
  changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0),
                    [&] { return set_ || stop_; });
  if (stop_) return WaitResult::kStopped;
  return set_ ? WaitResult::kSignalled : WaitResult::kTimedOut;
}

void RealWaveEvent::RequestStop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
}

void RealWaveEvent::ClearStop() {
  std::lock_guard lock(mutex_);
  stop_ = false;
}

bool RealWaveEvent::StopRequested() const {
  std::lock_guard lock(mutex_);
  return stop_;
}

}  // namespace tav
