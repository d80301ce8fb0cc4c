// The loop of the program: epoll, an eventfd that wakes it for posted tasks, timers
// kept in a heap and served through the epoll_wait time-out (millisecond ticks from
// CLOCK_MONOTONIC; the wall clock is CLOCK_REALTIME).
//
// Each turn runs the tasks queued at its start, then the timers due (those armed
// before the turn began, each followed by what it posted), then waits for fds, posts
// and the next timer. fd watches are level-triggered: a callback that leaves data
// unread is called again. WatchFd returns 0 for an fd epoll refuses (a regular file).
// Owner: the program; the thread that constructs it is the loop thread until Run()
// is called from another one.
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
  // Stops the loop for good: queued tasks are dropped, Invoke callers (waiting or
  // later) get false, and Run() returns. Call it before stopping worker threads that
  // may be blocked in Invoke. Loop thread. The destructor does the same.
  void Shutdown();

  // For a loop driven by another event loop (the desktop's Qt loop), which watches
  // PollFd() for reading and calls DriveOnce() when it is readable or when the delay
  // DriveOnce last returned has passed. Quit() is not used then. Loop thread.
  // PollFd() becomes readable when a watched fd is ready or a task is posted.
  int PollFd() const;
  // Runs what is ready now without waiting (may be called again from inside a task,
  // as a nested dialog loop does), then makes sure that a post from any thread wakes
  // PollFd(). Returns the milliseconds until the next timer is due, 0 when work is
  // already waiting, -1 when no timer is armed.
  std::int64_t DriveOnce();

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
