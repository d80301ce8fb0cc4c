// The background thread object: a stop event plus a thread. The thread procedure
// calls OnThreadEnter, Run and OnThreadExit in that order; Run polls the stop event
// (StopRequested / WaitForStop) to end early.
//
// A thread cannot be killed safely on Linux, so StopThread sets the stop event and
// waits; a thread that is still running after the time-out is left to finish on its
// own. Its stop event stays set, and every blocking call a run body makes must have
// a time-out and poll the event, so it ends soon after. The object must outlive its
// thread: the destructor sets the stop event and waits for the thread without a
// limit (a run body that never looks at its stop event would hang it, which is a
// bug in that body). Run bodies therefore use only the object's own members and what
// they own, never state of the object's owner that may be destroyed first.
//
// A derived class whose Run uses its own members calls StopThread(-1) first thing in
// its destructor: the base destructor runs after those members are gone, so its wait
// is only the last guard. A run body that throws is logged to stderr and ends as if
// it had returned (OnThreadExit still runs).
//
// Priorities: Linux cannot raise a thread above normal without privilege; the
// "lowest" priority is applied as a nice value of 19 for the thread, higher ones are
// left at the process's.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace tav {

class LThread {
 public:
  enum class Priority { Lowest, BelowNormal, Normal, AboveNormal, Highest };

  LThread();
  virtual ~LThread();
  LThread(const LThread&) = delete;
  LThread& operator=(const LThread&) = delete;

  // Does nothing while the thread is running (also when it is still finishing after a
  // StopThread that timed out); otherwise resets the stop event and starts the thread.
  // IsThreadRunning is true as soon as it returns. Any thread.
  void StartThread(Priority priority = Priority::Lowest);
  // Sets the stop event and waits up to timeoutMs (negative: without a limit) for the
  // thread to end. Returns true when it has ended (or was not running); false after
  // the time-out, or at once when called from the run body itself.
  bool StopThread(int timeoutMs);
  bool IsThreadRunning() const;

  // For the run body.
  bool StopRequested() const;
  // Waits up to ms for the stop event; true when it is set.
  bool WaitForStop(int ms) const;
  // Sets the stop event without waiting.
  void RequestStop();

 protected:
  virtual void Run() = 0;
  virtual void OnThreadEnter() {}
  virtual void OnThreadExit() {}

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace tav
