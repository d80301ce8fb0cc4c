#include "platform/loop/VirtualLoop.h"

#include "platform/log/Log.h"

#include "platform/loop/PostQueue.h"
#include "platform/loop/TimerQueue.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <climits>
#include <cstdio>
#include <map>
#include <thread>
#include <utility>
#include <vector>

namespace tav {

static_assert(Loop::kReadable == POLLIN && Loop::kWritable == POLLOUT &&
              Loop::kError == POLLERR && Loop::kHangUp == POLLHUP);

namespace {
// A scenario whose work never runs out at one tick (a timer re-armed for "now" from its
// own callback, a task that posts itself) would hang the test; give up after this many
// steps and say why.
constexpr long kMaxStepsPerRun = 10'000'000;

enum class Step { kNone, kTask, kWatch, kTimer };
}  // namespace

struct VirtualLoop::Impl {
  struct Watch {
    int fd;
    std::uint32_t events;
    std::shared_ptr<std::function<void(std::uint32_t)>> fn;
  };

  PostQueue posts;
  TimerQueue timers;
  // Atomic only so that workers may read the clock; the loop thread alone moves it.
  std::atomic<std::int64_t> tickMs{0};
  std::atomic<std::int64_t> wallAtTick0Ms{0};
  std::thread::id owner = std::this_thread::get_id();
  // Ordered so that watches ready together are served in the order they were added.
  std::map<WatchId, Watch> watches;
  WatchId nextWatchId = 1;
  std::vector<pollfd> pollSet;
  std::vector<WatchId> pollIds;
  bool pollSetStale = true;

  Step RunOne();
  bool ServeWatches();
  // Runs until nothing is ready; counts tasks and timers. Checks pred after each step
  // when given and stops when it holds.
  int Drain(const std::function<bool()>* pred, bool* predHeld);
  void RebuildPollSet();
};

void VirtualLoop::Impl::RebuildPollSet() {
  pollSet.clear();
  pollIds.clear();
  for (const auto& [id, w] : watches) {
    pollSet.push_back({w.fd, static_cast<short>(w.events & (POLLIN | POLLOUT)), 0});
    pollIds.push_back(id);
  }
  pollSetStale = false;
}

bool VirtualLoop::Impl::ServeWatches() {
  if (watches.empty()) return false;
  if (pollSetStale) RebuildPollSet();
  if (poll(pollSet.data(), pollSet.size(), 0) <= 0) return false;
  // Collected first: a callback may add or remove watches.
  std::vector<std::pair<WatchId, std::uint32_t>> ready;
  for (std::size_t i = 0; i < pollSet.size(); ++i) {
    if (pollSet[i].revents != 0) ready.emplace_back(pollIds[i], pollSet[i].revents);
  }
  bool served = false;
  for (auto [id, revents] : ready) {
    auto it = watches.find(id);
    if (it == watches.end()) continue;
    if (revents & POLLNVAL) {
      // The fd was closed under its watch; the real loop drops such a watch silently.
      log::Printf(log::Level::kWarning, "loop", "fd %d closed while watched; watch dropped", it->second.fd);
      watches.erase(it);
      pollSetStale = true;
      continue;
    }
    const std::uint32_t events = revents & (it->second.events | POLLERR | POLLHUP);
    if (events == 0) continue;
    auto fn = it->second.fn;
    (*fn)(events);
    served = true;
  }
  return served;
}

Step VirtualLoop::Impl::RunOne() {
  Task task;
  if (posts.PopOne(task)) {
    task();
    return Step::kTask;
  }
  if (timers.FireOne(tickMs)) return Step::kTimer;
  if (ServeWatches()) return Step::kWatch;
  return Step::kNone;
}

int VirtualLoop::Impl::Drain(const std::function<bool()>* pred, bool* predHeld) {
  int count = 0;
  for (long steps = 0;; ++steps) {
    if (steps == kMaxStepsPerRun) {
      log::Printf(log::Level::kError, "loop",
                   "work never runs out at tick %lld (a timer re-armed for "
                   "now, or a task that posts itself?); giving up",
                   static_cast<long long>(tickMs.load()));
      break;
    }
    const Step step = RunOne();
    if (step == Step::kNone) break;
    if (step != Step::kWatch) ++count;
    if (pred && (*pred)()) {
      *predHeld = true;
      break;
    }
    // An fd that stays ready (a hang-up, a socket always writable) must not keep the
    // loop from going idle: watches that left nothing to run end the drain.
    if (step == Step::kWatch && posts.Empty()) {
      const std::int64_t next = timers.NextDueTick();
      if (next < 0 || next > tickMs) break;
    }
  }
  return count;
}

VirtualLoop::VirtualLoop(std::int64_t startWallTimeMs) : impl_(std::make_unique<Impl>()) {
  impl_->wallAtTick0Ms = startWallTimeMs;
}

VirtualLoop::~VirtualLoop() {
  ClearCurrentIf(this);
  impl_->posts.Close();
  // Moved out first: the destructor of a callback may still call back into this loop
  // (a captured object that owns a Timer), and must find it empty, not half-destroyed.
  TimerQueue timers = std::move(impl_->timers);
  impl_->timers = TimerQueue();
  auto watches = std::move(impl_->watches);
  impl_->watches.clear();
}

int VirtualLoop::RunUntilIdle() {
  assert(IsLoopThread());
  return impl_->Drain(nullptr, nullptr);
}

void VirtualLoop::AdvanceMs(std::int64_t ms) {
  assert(IsLoopThread());
  const std::int64_t target = impl_->tickMs + std::max<std::int64_t>(ms, 0);
  RunUntilIdle();
  for (;;) {
    const std::int64_t next = impl_->timers.NextDueTick();
    // next <= tick only after a run gave up on runaway work.
    if (next < 0 || next > target || next <= impl_->tickMs) break;
    impl_->tickMs = next;
    RunUntilIdle();
  }
  impl_->tickMs = std::max(impl_->tickMs.load(), target);
  RunUntilIdle();
}

bool VirtualLoop::RunUntil(const std::function<bool()>& pred, std::int64_t maxMs) {
  assert(IsLoopThread());
  if (pred()) return true;
  const std::int64_t deadline = impl_->tickMs + std::max<std::int64_t>(maxMs, 0);
  for (;;) {
    bool held = false;
    impl_->Drain(&pred, &held);
    if (held) return true;
    const std::int64_t next = impl_->timers.NextDueTick();
    if (next < 0 || next > deadline || next <= impl_->tickMs) {
      impl_->tickMs = std::max(impl_->tickMs.load(), deadline);
      // Work that became due at the deadline itself still runs.
      impl_->Drain(&pred, &held);
      return held || pred();
    }
    impl_->tickMs = next;
  }
}

bool VirtualLoop::RunUntilReal(const std::function<bool()>& pred, std::int64_t realTimeoutMs) {
  assert(IsLoopThread());
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(realTimeoutMs, 0));
  if (pred()) return true;
  std::vector<pollfd> waitSet;
  for (;;) {
    bool held = false;
    impl_->Drain(&pred, &held);
    if (held || pred()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    if (!impl_->posts.PrepareSleep()) continue;
    waitSet.clear();
    waitSet.push_back({impl_->posts.WakeFd(), POLLIN, 0});
    for (const auto& [id, w] : impl_->watches) {
      waitSet.push_back({w.fd, static_cast<short>(w.events & (POLLIN | POLLOUT)), 0});
    }
    // Bounded slices, so a watch whose events never match cannot keep us spinning
    // past the deadline nor sleeping through it.
    poll(waitSet.data(), waitSet.size(), static_cast<int>(std::min<std::int64_t>(left, 50)));
    impl_->posts.EndSleep();
  }
}

void VirtualLoop::SetWallTimeMs(std::int64_t ms) {
  assert(IsLoopThread());
  impl_->wallAtTick0Ms = ms - impl_->tickMs;
}

std::int64_t VirtualLoop::NextTimerTick() const {
  assert(IsLoopThread());
  return impl_->timers.NextDueTick();
}

void VirtualLoop::Post(Task fn) { impl_->posts.Push(std::move(fn)); }

bool VirtualLoop::Invoke(Task fn) {
  if (IsLoopThread()) {
    if (impl_->posts.IsClosed()) return false;
    if (fn) fn();
    return true;
  }
  return impl_->posts.InvokeAndWait(std::move(fn));
}

Loop::TimerId VirtualLoop::CreateTimer(Task fn) {
  assert(IsLoopThread());
  return impl_->timers.Create(std::move(fn));
}

void VirtualLoop::ArmTimer(TimerId id, std::int64_t delayMs) {
  assert(IsLoopThread());
  impl_->timers.Arm(id, impl_->tickMs + std::max<std::int64_t>(delayMs, 0));
}

void VirtualLoop::CancelTimer(TimerId id) {
  assert(IsLoopThread());
  impl_->timers.Cancel(id);
}

bool VirtualLoop::IsTimerArmed(TimerId id) const {
  assert(IsLoopThread());
  return impl_->timers.IsArmed(id);
}

void VirtualLoop::DestroyTimer(TimerId id) {
  assert(IsLoopThread());
  impl_->timers.Destroy(id);
}

Loop::WatchId VirtualLoop::WatchFd(int fd, std::uint32_t events,
                                   std::function<void(std::uint32_t)> fn) {
  assert(IsLoopThread());
  if (fd < 0 || !fn) return 0;
  const WatchId id = impl_->nextWatchId++;
  impl_->watches[id] = {fd, events,
                        std::make_shared<std::function<void(std::uint32_t)>>(std::move(fn))};
  impl_->pollSetStale = true;
  return id;
}

void VirtualLoop::UnwatchFd(WatchId id) {
  assert(IsLoopThread());
  if (impl_->watches.erase(id) != 0) impl_->pollSetStale = true;
}

std::int64_t VirtualLoop::TickMs() const { return impl_->tickMs; }

std::int64_t VirtualLoop::WallTimeMs() const { return impl_->wallAtTick0Ms + impl_->tickMs; }

bool VirtualLoop::IsLoopThread() const { return std::this_thread::get_id() == impl_->owner; }

}  // namespace tav
