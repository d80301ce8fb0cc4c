// The main loop: the one thread on which timers, telephony messages, engine reports
// and every reaction of the call engine run. Nothing that runs on it is locked,
// because no two of its tasks ever run at the same time.
//
// Thread rules: Post(), Invoke(), TickMs(), WallTimeMs() and IsLoopThread() may be
// called from any thread. Everything else (timers, fd watches, running a concrete
// loop) is for the loop thread only.
//
// Time: TickMs() is a monotonic millisecond count; WallTimeMs() is the system clock
// in milliseconds since 1970 UTC. Both come from the loop so that a virtual-time loop
// can run a 20-second time-out in no time (see VirtualLoop.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace tav {

class Loop {
 public:
  using Task = std::function<void()>;
  using TimerId = std::uint64_t;
  using WatchId = std::uint64_t;

  // fd watch events, as poll(2)/epoll(7) name them.
  static constexpr std::uint32_t kReadable = 0x001;  // POLLIN
  static constexpr std::uint32_t kWritable = 0x004;  // POLLOUT
  static constexpr std::uint32_t kError = 0x008;     // POLLERR
  static constexpr std::uint32_t kHangUp = 0x010;    // POLLHUP

  virtual ~Loop() = default;

  // Queues fn to run on the loop thread after every task posted before it. Any thread.
  virtual void Post(Task fn) = 0;

  // Runs fn on the loop thread and returns when it has run ("sent" messages from a
  // worker). Called on the loop thread itself, fn runs at once. Any thread.
  // Returns false (and fn does not run) when the loop has stopped for good.
  virtual bool Invoke(Task fn) = 0;

  // One-shot timers. A timer is created disarmed; Arm() (re-)arms it to fire once,
  // delayMs from now (a negative delay counts as 0); arming an armed timer moves it.
  // Timers due at the same moment fire in the order they were armed. The callback
  // runs on the loop thread; it may re-arm, cancel or destroy any timer, its own too.
  virtual TimerId CreateTimer(Task fn) = 0;
  virtual void ArmTimer(TimerId id, std::int64_t delayMs) = 0;
  virtual void CancelTimer(TimerId id) = 0;
  virtual bool IsTimerArmed(TimerId id) const = 0;
  virtual void DestroyTimer(TimerId id) = 0;

  // Calls fn(events) on the loop thread whenever fd is ready for one of the events
  // (level-triggered; kError and kHangUp are always reported). The loop does not own
  // fd; remove the watch before closing it. Use non-blocking fds: a callback may see
  // readiness that another callback of the same turn has already consumed.
  // Returns 0 when fd cannot be watched.
  virtual WatchId WatchFd(int fd, std::uint32_t events, std::function<void(std::uint32_t)> fn) = 0;
  virtual void UnwatchFd(WatchId id) = 0;

  virtual std::int64_t TickMs() const = 0;
  virtual std::int64_t WallTimeMs() const = 0;

  // True when called on the loop's own thread.
  virtual bool IsLoopThread() const = 0;

  // The process-wide loop that components use when none is given to them. Set once
  // by the program (or a test) before any component runs; not owned.
  static Loop* Current();
  static void SetCurrent(Loop* loop);

 protected:
  // For destructors: a loop that goes away stops being the current one.
  static void ClearCurrentIf(Loop* loop);
};

// A one-shot timer owned by its user: the RAII form of CreateTimer/DestroyTimer.
// Loop thread only; it must not outlive its loop. A default-constructed Timer does
// nothing.
class Timer {
 public:
  Timer() = default;
  Timer(Loop& loop, Loop::Task fn);
  ~Timer();
  Timer(Timer&& other) noexcept;
  Timer& operator=(Timer&& other) noexcept;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void Start(std::int64_t delayMs);  // arms or re-arms
  void Stop();
  bool IsActive() const;

 private:
  Loop* loop_ = nullptr;
  Loop::TimerId id_ = 0;
};

}  // namespace tav
