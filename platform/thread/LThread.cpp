#include "platform/thread/LThread.h"

#include "platform/log/Log.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <system_error>

namespace tav {

struct LThread::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool stop = false;
  bool running = false;
  std::thread::id threadId;  // of the running body, so StopThread never waits for itself
  // Serialises StartThread, the join in StopThread and the destructor.
  std::mutex control;
};

LThread::LThread() : state_(std::make_shared<State>()) {}

LThread::~LThread() {
  RequestStop();
  bool fromBody;
  {
    std::unique_lock lock(state_->mutex);
    fromBody = state_->running && state_->threadId == std::this_thread::get_id();
    // Waited for here, not in join under the control lock, so that a body that calls
    // StartThread or StopThread while it ends cannot deadlock.
    if (!fromBody) state_->changed.wait(lock, [&] { return !state_->running; });
  }
  std::lock_guard control(state_->control);
  if (!thread_.joinable()) return;
  if (fromBody) {
    // Deleted from its own run body: it cannot wait for itself.
    thread_.detach();
  } else {
    thread_.join();
  }
}

void LThread::StartThread(Priority priority) {
  std::lock_guard control(state_->control);
  {
    std::lock_guard lock(state_->mutex);
    if (state_->running) return;
  }
  // The previous thread has finished its body; collect it.
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard lock(state_->mutex);
    state_->stop = false;
    state_->running = true;
  }
  try {
    thread_ = std::thread([this, state = state_, priority] {
      {
        std::lock_guard lock(state->mutex);
        state->threadId = std::this_thread::get_id();
      }
      if (priority == Priority::Lowest) {
        // Per-thread nice value; without the right to do so it simply stays normal.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
      }
      OnThreadEnter();
      try {
        Run();
      } catch (const std::exception& e) {
        log::Printf(log::Level::kError, "thread", "run body ended with an exception: %s", e.what());
      } catch (...) {
        log::Error("thread", "run body ended with an exception");
      }
      OnThreadExit();
      {
        std::lock_guard lock(state->mutex);
        state->running = false;
      }
      state->changed.notify_all();
    });
  } catch (const std::system_error& e) {
    log::Printf(log::Level::kError, "thread", "cannot start a thread: %s", e.what());
    std::lock_guard lock(state_->mutex);
    state_->running = false;
  }
}

bool LThread::StopThread(int timeoutMs) {
  RequestStop();
  std::shared_ptr<State> state = state_;
  {
    std::unique_lock lock(state->mutex);
    if (state->running && state->threadId == std::this_thread::get_id()) return false;
    auto ended = [&] { return !state->running; };
    if (timeoutMs < 0) {
      state->changed.wait(lock, ended);
    } else if (!state->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ended)) {
      // Left to finish on its own; the stop event stays set.
      return false;
    }
  }
  std::lock_guard control(state->control);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  return true;
}

bool LThread::IsThreadRunning() const {
  std::lock_guard lock(state_->mutex);
  return state_->running;
}

bool LThread::StopRequested() const {
  std::lock_guard lock(state_->mutex);
  return state_->stop;
}

bool LThread::WaitForStop(int ms) const {
  std::unique_lock lock(state_->mutex);
  if (ms <= 0) return state_->stop;
  return state_->changed.wait_for(lock, std::chrono::milliseconds(ms),
                                  [&] { return state_->stop; });
}

void LThread::RequestStop() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stop = true;
  }
  state_->changed.notify_all();
}

}  // namespace tav
