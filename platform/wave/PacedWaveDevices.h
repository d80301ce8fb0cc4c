// Bases of the devices that play and record at the audio rate on the loop's clock
// (the line media pair of a call and the virtual cards): what their queues, clocks,
// stops and resets have in common, so that both kinds behave alike.
#pragma once

#include <deque>
#include <mutex>
#include <string>

#include "platform/loop/LifeToken.h"
#include "platform/loop/Loop.h"
#include "platform/wave/PacedWaveQueue.h"
#include "platform/wave/WaveIn.h"
#include "platform/wave/WaveOut.h"

namespace tav {

// Operations from any thread under mutex_; the clock and the timer are served on the
// loop thread (work asked for from another thread is posted there).
class PacedWaveOut : public WaveOut {
 protected:
  PacedWaveOut(std::string name, const WaveFormat& format, Loop& loop, PacedWaveQueue::Finished finished = {});

  // With mutex_ held: SyncLocked at once on the loop thread, else posted there (once
  // until it ran), followed by AfterPostedSync without the lock.
  void RequestSync(std::unique_lock<std::mutex>& lock);
  virtual void SyncLocked() = 0;
  virtual void AfterPostedSync() {}
  virtual void OnTimer() = 0;
  // False for a device whose samples are pulled by another thread: nothing to sync.
  virtual bool Clocked() const { return true; }
  // With mutex_ held: the timer for the end of the buffer playing, or stopped.
  void ArmTimerLocked(bool allowed = true);

  Loop& loop_;
  Timer timer_;
  LifeToken alive_;
  mutable std::mutex mutex_;
  PacedWaveQueue queue_;

 private:
  bool syncPosted_ = false;
};

// Loop thread only. Filled buffers come back with WaveBuffer::recorded set, and are
// reported to the owner on the loop, never after the device is gone.
class PacedWaveIn : public WaveIn {
 public:
  // A partly filled buffer at the head comes back; the others wait for a start.
  void Stop() override;
  // Every buffer comes back, filled as far as it is.
  void Reset() override;

 protected:
  PacedWaveIn(std::string name, const WaveFormat& format, WaveInDone done, Loop& loop);

  virtual void CatchUp() = 0;  // fills what is due by now
  virtual void Sync() = 0;     // the timer for the next buffer's end
  virtual void Note(const char* what) { (void)what; }  // "stop", "reset"
  std::int64_t FramesOf(const WaveBuffer& b) const { return b.bytes / Format().BlockAlign(); }
  void Deliver(WaveBuffer& b);

  Loop& loop_;
  WaveInDone done_;
  LifeToken alive_;  // ended first thing in a destructor: nothing on its way is delivered
  std::deque<WaveBuffer*> queue_;
  std::int64_t headFilled_ = 0;
  bool started_ = false;
};

}  // namespace tav
