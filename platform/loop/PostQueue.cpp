#include "platform/loop/PostQueue.h"

#include "platform/log/Log.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>

namespace tav {

namespace {

// What an Invoke caller waits on. The ticket below marks it finished when the posted
// task is destroyed, run or not, so a queue that is closed or torn down releases its
// callers instead of leaving them blocked.
struct InvokeState {
  std::mutex mutex;
  std::condition_variable cv;
  bool finished = false;
  bool ran = false;
};

struct InvokeTicket {
  Loop::Task fn;
  std::shared_ptr<InvokeState> state;

  InvokeTicket(Loop::Task f, std::shared_ptr<InvokeState> s)
      : fn(std::move(f)), state(std::move(s)) {}
  ~InvokeTicket() {
    std::lock_guard lock(state->mutex);
    state->finished = true;
    state->cv.notify_all();
  }
  void Run() {
    if (fn) fn();
    std::lock_guard lock(state->mutex);
    state->ran = true;
  }
};

}  // namespace

PostQueue::PostQueue() {
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) {
    // Without it the loop cannot sleep and be woken; nothing sensible can follow.
    log::Printf(log::Level::kError, "loop", "eventfd failed: %s", std::strerror(errno));
    std::abort();
  }
}

PostQueue::~PostQueue() {
  Close();
  close(wakeFd_);
}

bool PostQueue::Push(Loop::Task fn) {
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      tasks_.push_back(std::move(fn));
      if (sleeping_) {
        sleeping_ = false;
        WriteWake();
      }
      return true;
    }
  }
  // Dropped outside the lock: its destructor may post again.
  fn = nullptr;
  return false;
}

bool PostQueue::InvokeAndWait(Loop::Task fn) {
  auto state = std::make_shared<InvokeState>();
  auto ticket = std::make_shared<InvokeTicket>(std::move(fn), state);
  Push([ticket = std::move(ticket)] { ticket->Run(); });
  // The ticket now lives only in the queue (or was already dropped by a closed one).
  std::unique_lock lock(state->mutex);
  state->cv.wait(lock, [&] { return state->finished; });
  return state->ran;
}

bool PostQueue::PopOne(Loop::Task& out) {
  std::lock_guard lock(mutex_);
  if (tasks_.empty()) return false;
  out = std::move(tasks_.front());
  tasks_.pop_front();
  return true;
}

bool PostQueue::Empty() const {
  std::lock_guard lock(mutex_);
  return tasks_.empty();
}

std::size_t PostQueue::Size() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

bool PostQueue::PrepareSleep() {
  std::lock_guard lock(mutex_);
  if (!tasks_.empty()) return false;
  sleeping_ = true;
  return true;
}

void PostQueue::EndSleep() {
  {
    std::lock_guard lock(mutex_);
    sleeping_ = false;
  }
  std::uint64_t count = 0;
  while (read(wakeFd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
  }
}

void PostQueue::Wake() { WriteWake(); }

void PostQueue::Close() {
  std::deque<Loop::Task> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(tasks_);
  }
  // Destroying the tasks releases waiting Invoke callers with false.
  dropped.clear();
}

bool PostQueue::IsClosed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void PostQueue::WriteWake() {
  const std::uint64_t one = 1;
  // EAGAIN means the counter is saturated, which wakes the loop just as well.
  [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
}

}  // namespace tav
