// A loop for tests whose time advances only when the test says so. Timers fire in
// due order, posted tasks run between them, and the same scenario always gives the
// same order of events. The thread that constructs it is the loop thread.
//
// One step runs the oldest posted task; when none is queued it fires the earliest
// timer due by now (same tick: arm order); when none is due it serves the ready fd
// watches. So what a timer posts runs before the next timer, even one due at the same
// tick. A round of fd callbacks that leaves nothing to run ends RunUntilIdle, so an
// fd that stays ready (a hang-up) is served once per call instead of for ever. Work
// that never runs out at one tick (a timer re-armed for 0 ms from its own callback)
// is cut off after ten million steps with a message on stderr.
// Invoke from another thread completes when the test next runs the loop; a loop
// destroyed first releases the caller with false.
//
// fd watches are polled without waiting at every turn, so a real pipe or socket can
// still be served; time does not pass while a test waits for one (use
// RunUntilReal for that).
#pragma once

#include "platform/loop/Loop.h"

#include <memory>

namespace tav {

class VirtualLoop final : public Loop {
 public:
  // startWallTimeMs: the wall clock at tick 0 (milliseconds since 1970 UTC).
  explicit VirtualLoop(std::int64_t startWallTimeMs = 1'700'000'000'000);
  ~VirtualLoop() override;

  // Runs posted tasks, ready fd watches and timers due at the current tick until none
  // is left; time stands still. Returns the number of tasks and timers run.
  int RunUntilIdle();
  // Advances time by ms, firing every timer due on the way at its own tick (time
  // stands at each timer's due tick while it runs), then RunUntilIdle at the end; a
  // timer due exactly at the end fires.
  void AdvanceMs(std::int64_t ms);
  // Advances time event by event until pred() is true (checked after every task and
  // timer) or maxMs have passed. Returns whether pred() became true; the tick then
  // stands where the event that made it true ran (or at the limit when it did not).
  bool RunUntil(const std::function<bool()>& pred, std::int64_t maxMs);
  // For tests with real threads or real peers: keeps running ready work, waiting up
  // to realTimeoutMs of real time, without advancing virtual time. Returns pred().
  bool RunUntilReal(const std::function<bool()>& pred, std::int64_t realTimeoutMs);
  // Jumps the wall clock (the tick is untouched), as when the user sets the clock.
  void SetWallTimeMs(std::int64_t ms);
  // Due tick of the next armed timer, or -1 when none is armed.
  std::int64_t NextTimerTick() const;

  void Post(Task fn) override;
  bool Invoke(Task fn) override;
  TimerId CreateTimer(Task fn) override;
  void ArmTimer(TimerId id, std::int64_t delayMs) override;
  void CancelTimer(TimerId id) override;
  bool IsTimerArmed(TimerId id) const override;
  void DestroyTimer(TimerId id) override;
  WatchId WatchFd(int fd, std::uint32_t events, std::function<void(std::uint32_t)> fn) override;
  void UnwatchFd(WatchId id) override;
  std::int64_t TickMs() const override;
  std::int64_t WallTimeMs() const override;
  bool IsLoopThread() const override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tav
