/*
 * Hands a single run permit back and forth between the loop thread and one feeding thread, under a
 * mutex and a condition variable. Settle() grants a turn when the parked thread has a reason to
 * run, then blocks until Wait() or ThreadExit() takes the grant back. ThreadStarting() must come
 * before ThreadEnter(), since it marks the thread parked and posts the first settle.
 */
#include "platform/wave/LockstepWaveEvent.h"

#include "platform/log/Log.h"

#include <chrono>
#include <cstdio>

namespace tav {

namespace {
// A turn of a feeding thread takes microseconds; this only keeps a broken scenario
// (a thread blocked on something the loop thread holds) from hanging for ever.
constexpr auto kTurnGuard = std::chrono::seconds(30);
}  // namespace

LockstepWaveEvent::LockstepWaveEvent(Loop& loop)
    : loop_(loop), timeout_(loop, [this] { Settle(); }) {}

LockstepWaveEvent::~LockstepWaveEvent() = default;

// The caller holds mutex_. Until Settle() clears the flag, further requests share the one posted
// task.
void LockstepWaveEvent::PostSettleLocked() {
  if (settlePosted_) return;
  settlePosted_ = true;
  loop_.Post(alive_.Guard([this] { Settle(); }));
}

void LockstepWaveEvent::Set() {
  std::lock_guard lock(mutex_);
  set_ = true;
  // A running thread sees it at its next Wait; a parked one needs a turn.
  if (worker_ == Worker::kParked) PostSettleLocked();
}

void LockstepWaveEvent::Reset() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

WaveEvent::WaitResult LockstepWaveEvent::Wait(int timeoutMs) {
  std::unique_lock lock(mutex_);
  if (stop_) return WaitResult::kStopped;
  if (set_) return WaitResult::kSignalled;
  if (timeoutMs <= 0) return WaitResult::kTimedOut;
  // Counted from the tick that granted this turn: granted at 1000, a 50 ms wait is due at 1050.
  deadlineTick_ = grantTick_ + timeoutMs;
  worker_ = Worker::kParked;
  granted_ = false;
  changed_.notify_all();
  changed_.wait(lock, [&] { return granted_; });
  worker_ = Worker::kRunning;
  if (stop_) return WaitResult::kStopped;
  return set_ ? WaitResult::kSignalled : WaitResult::kTimedOut;
}

void LockstepWaveEvent::RequestStop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    if (!loop_.IsLoopThread()) {
      if (worker_ == Worker::kParked) PostSettleLocked();
      return;
    }
  }
  // Called after the lock is released, because Settle() locks the same non-recursive mutex.
  Settle();
}

void LockstepWaveEvent::ClearStop() {
  std::lock_guard lock(mutex_);
  stop_ = false;
}

bool LockstepWaveEvent::StopRequested() const {
  std::lock_guard lock(mutex_);
  return stop_;
}

void LockstepWaveEvent::ThreadStarting() {
  std::lock_guard lock(mutex_);
  worker_ = Worker::kParked;
  entering_ = true;
  granted_ = false;
  deadlineTick_ = -1;
  PostSettleLocked();
}

void LockstepWaveEvent::ThreadEnter() {
  std::unique_lock lock(mutex_);
  // The grant may come before the thread gets here; the predicate then lets it through without
  // waiting.
  changed_.wait(lock, [&] { return granted_; });
  worker_ = Worker::kRunning;
}

void LockstepWaveEvent::ThreadExit() {
  {
    std::lock_guard lock(mutex_);
    worker_ = Worker::kNone;
    granted_ = false;
    deadlineTick_ = -1;
  }
  changed_.notify_all();
}

void LockstepWaveEvent::Settle() {
  if (settling_) return;
  settling_ = true;
  std::int64_t armDelay = -1;
  {
    std::unique_lock lock(mutex_);
    settlePosted_ = false;
    // Goes round again after each turn, as the thread may have ended or parked in a wait that is
    // already due.
    for (;;) {
      if (worker_ != Worker::kParked) break;
      const std::int64_t now = loop_.TickMs();
      const bool due = entering_ || set_ || stop_ || (deadlineTick_ >= 0 && now >= deadlineTick_);
      if (!due) {
        // A wait due at 1050, looked at on tick 1020, arms the timer for 30.
        if (deadlineTick_ >= 0) armDelay = deadlineTick_ - now;
        break;
      }
      entering_ = false;
      deadlineTick_ = -1;
      grantTick_ = now;
      granted_ = true;
      changed_.notify_all();
      if (!changed_.wait_for(lock, kTurnGuard, [&] { return !granted_; })) {
        log::Warning("wave", "feeding thread did not park within 30 s; letting it run free");
        break;
      }
    }
  }
  if (armDelay >= 0) {
    timeout_.Start(armDelay);
  } else {
    timeout_.Stop();
  }
  settling_ = false;
}

}  // namespace tav
