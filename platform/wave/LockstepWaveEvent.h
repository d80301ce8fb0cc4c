// A WaveEvent whose waits run on the loop's clock and whose feeding thread runs only
// while the loop thread waits for it, like a coroutine of the loop.
//
// Why: the devices that use it (virtual devices, line media in virtual time) finish
// buffers from loop timers. If their feeding thread ran freely, a VirtualLoop could
// advance time before the thread had queued its buffers, and the order of its reports
// against other loop work would change from run to run. In lock-step, each turn of
// the feeding thread happens at one loop tick, between two loop tasks, so a scenario
// always gives the same transcript and a 28-second idle wait costs no real time.
//
// How: the feeding thread parks in ThreadEnter() and in every Wait() that does not
// return at once. The loop thread lets it run ("settles") when there is a reason:
// the thread has just started, the event was set (a settle task is posted), the stop
// was requested (settled inside RequestStop), or the wait's time-out is due on the
// loop's clock (a loop timer). It then blocks until the thread parks again or ends.
//
// Rules on top of WaveEvent.h: construct and destroy on the loop thread; destroy only
// after the feeding thread has ended. While a turn runs the loop thread is blocked, so
// the feeding thread must not Invoke() on the loop nor wait for the loop thread in
// any other way; Post() is fine. Also usable with a RealLoop (the loop then waits for
// each turn, which is short for devices fed from memory).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/loop/LifeToken.h"
#include "platform/loop/Loop.h"
#include "platform/wave/WaveEvent.h"

namespace tav {

class LockstepWaveEvent final : public WaveEvent {
 public:
  explicit LockstepWaveEvent(Loop& loop);
  ~LockstepWaveEvent() override;

  void Set() override;
  void Reset() override;
  WaitResult Wait(int timeoutMs) override;
  void RequestStop() override;
  void ClearStop() override;
  bool StopRequested() const override;
  void ThreadStarting() override;
  void ThreadEnter() override;
  void ThreadExit() override;

  // Lets the parked feeding thread take the turns that are due now. Loop thread,
  // holding no lock the feeding thread takes. Usually called by the event itself.
  void Settle();

 private:
  enum class Worker { kNone, kParked, kRunning };
  void PostSettleLocked();

  Loop& loop_;
  Timer timeout_;
  LifeToken alive_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Worker worker_ = Worker::kNone;
  bool granted_ = false;       // the feeding thread may run
  bool entering_ = false;      // parked in ThreadEnter: runs at the next settle
  bool set_ = false;
  bool stop_ = false;
  bool settlePosted_ = false;
  bool settling_ = false;      // loop thread only
  std::int64_t grantTick_ = 0;
  std::int64_t deadlineTick_ = -1;  // of the parked wait; -1: none
};

}  // namespace tav
