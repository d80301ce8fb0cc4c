// The loop of the program: epoll, an eventfd that wakes it for posted tasks, timers
// kept in a heap and served through one timerfd; ticks from CLOCK_MONOTONIC.
#pragma once

#include "platform/loop/Loop.h"

#include <memory>

namespace tav {

class RealLoop final : public Loop {
 public:
  RealLoop();
  ~RealLoop() override;

  // Runs tasks, timers and watches until Quit(). Loop thread (the thread that calls Run).
  void Run();
  // Makes Run() return after the task now running. Any thread.
  void Quit();
  // Runs whatever is ready now, without waiting (for a caller that must keep the loop
  // turning inside a long task, as a progress box does). Loop thread.
  void RunPending();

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
