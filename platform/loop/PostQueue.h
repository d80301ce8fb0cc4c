// The posted-task queue of a loop, the only part of it that other threads touch, and
// the blocking Invoke built on it. An eventfd wakes the loop thread, written only
// while the loop thread is going to sleep so that posts between busy turns cost no
// system call.
//
// Internal to the loops. Push/Invoke/Wake/Close from any thread; PopOne,
// PrepareSleep and EndSleep from the loop thread.
#pragma once

#include "platform/loop/Loop.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace tav {

class PostQueue {
 public:
  PostQueue();
  ~PostQueue();
  PostQueue(const PostQueue&) = delete;
  PostQueue& operator=(const PostQueue&) = delete;

  // Queues fn; returns false (fn is dropped) once the queue is closed.
  bool Push(Loop::Task fn);
  // Queues fn and blocks until the loop thread has run it. Returns false when the
  // queue is closed before fn runs (fn is then dropped, not run).
  bool InvokeAndWait(Loop::Task fn);
  // Takes the oldest task; false when none is queued.
  bool PopOne(Loop::Task& out);
  bool Empty() const;
  std::size_t Size() const;

  // Called by the loop thread just before it blocks on WakeFd(): returns false (do not
  // block) when tasks are already queued; otherwise later pushes will wake it.
  bool PrepareSleep();
  // Called after the blocking wait: clears the wake-up.
  void EndSleep();
  // Wakes a sleeping loop thread (for Quit and the like).
  void Wake();
  int WakeFd() const { return wakeFd_; }

  // Drops every queued task and refuses new ones; pending Invoke callers return false.
  void Close();
  bool IsClosed() const;

 private:
  void WriteWake();

  mutable std::mutex mutex_;
  std::deque<Loop::Task> tasks_;
  bool closed_ = false;
  bool sleeping_ = false;
  int wakeFd_ = -1;
};

}  // namespace tav
