#include "platform/loop/RealLoop.h"

#include "platform/log/Log.h"

#include "platform/loop/PostQueue.h"
#include "platform/loop/TimerQueue.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tav {

static_assert(Loop::kReadable == EPOLLIN && Loop::kWritable == EPOLLOUT &&
              Loop::kError == EPOLLERR && Loop::kHangUp == EPOLLHUP);

namespace {

// epoll data of the wake-up eventfd; an fd watch carries fd + 1.
constexpr std::uint64_t kWakeKey = 0;
constexpr int kMaxEventsPerWait = 64;

std::int64_t ClockMs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

}  // namespace

struct RealLoop::Impl {
  struct Watch {
    int fd;
    std::uint32_t events;
    std::shared_ptr<std::function<void(std::uint32_t)>> fn;
  };

  PostQueue posts;
  TimerQueue timers;
  int epollFd = -1;
  std::atomic<bool> quit{false};
  std::atomic<std::thread::id> owner{std::this_thread::get_id()};
  std::unordered_map<WatchId, Watch> watches;
  // Several watches may share one fd (a reader and a writer); epoll takes one
  // registration per fd, with the union of their events.
  std::unordered_map<int, std::vector<WatchId>> watchesByFd;
  WatchId nextWatchId = 1;

  void Turn(bool mayBlock);
  // Runs the tasks queued now (not those they post). False when Quit cut it short.
  bool RunQueuedTasks();
  void Dispatch(int fd, std::uint32_t revents);
  // (Re-)registers fd with the union of its watches' events, or removes it.
  bool Register(int fd);
};

bool RealLoop::Impl::RunQueuedTasks() {
  for (std::size_t n = posts.Size(); n > 0; --n) {
    if (quit.load(std::memory_order_relaxed)) return false;
    Task task;
    if (!posts.PopOne(task)) break;
    task();
  }
  return !quit.load(std::memory_order_relaxed);
}

void RealLoop::Impl::Turn(bool mayBlock) {
  const std::int64_t nowMs = ClockMs(CLOCK_MONOTONIC);
  // Timers armed during this turn (a callback re-arming itself for "now") wait for
  // the next one, so neither they nor a busy queue can starve the fds.
  const std::uint64_t maxSeq = timers.LastSeq();
  if (!RunQueuedTasks()) return;
  while (timers.FireOne(nowMs, maxSeq)) {
    // What a timer posts runs before the next timer, as on the virtual loop.
    if (!RunQueuedTasks()) return;
  }

  int timeoutMs = 0;
  bool sleeping = false;
  if (mayBlock && !quit.load(std::memory_order_relaxed) && posts.PrepareSleep()) {
    sleeping = true;
    const std::int64_t next = timers.NextDueTick();
    if (next < 0) {
      timeoutMs = -1;
    } else {
      // Ticks are truncated milliseconds, so sleeping the difference never wakes
      // before the due tick.
      timeoutMs = static_cast<int>(std::clamp<std::int64_t>(next - ClockMs(CLOCK_MONOTONIC), 0, INT_MAX));
    }
  }
  epoll_event events[kMaxEventsPerWait];
  int n = epoll_wait(epollFd, events, kMaxEventsPerWait, timeoutMs);
  if (sleeping) posts.EndSleep();
  if (n < 0) {
    if (errno != EINTR) log::Printf(log::Level::kError, "loop", "epoll_wait: %s", std::strerror(errno));
    return;
  }
  for (int i = 0; i < n; ++i) {
    if (events[i].data.u64 == kWakeKey) {
      if (!sleeping) posts.EndSleep();  // a Quit's wake-up
      continue;
    }
    if (quit.load(std::memory_order_relaxed)) return;
    Dispatch(static_cast<int>(events[i].data.u64 - 1), events[i].events);
  }
}

void RealLoop::Impl::Dispatch(int fd, std::uint32_t revents) {
  // By index and looked up again each time: a callback may add or remove watches.
  for (std::size_t i = 0;; ++i) {
    auto byFd = watchesByFd.find(fd);
    if (byFd == watchesByFd.end() || i >= byFd->second.size()) return;
    auto it = watches.find(byFd->second[i]);
    if (it == watches.end()) continue;
    const std::uint32_t ev = revents & (it->second.events | kError | kHangUp);
    if (ev == 0) continue;
    auto fn = it->second.fn;
    (*fn)(ev);
  }
}

bool RealLoop::Impl::Register(int fd) {
  auto byFd = watchesByFd.find(fd);
  if (byFd == watchesByFd.end() || byFd->second.empty()) {
    epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);  // fails harmlessly if already closed
    if (byFd != watchesByFd.end()) watchesByFd.erase(byFd);
    return true;
  }
  epoll_event ev{};
  for (WatchId id : byFd->second) ev.events |= watches[id].events & (EPOLLIN | EPOLLOUT);
  ev.data.u64 = static_cast<std::uint64_t>(fd) + 1;
  if (epoll_ctl(epollFd, EPOLL_CTL_MOD, fd, &ev) == 0) return true;
  // Not registered yet, or the kernel dropped it when an earlier fd with this number
  // was closed under its watch.
  return epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) == 0;
}

RealLoop::RealLoop() : impl_(std::make_unique<Impl>()) {
  impl_->epollFd = epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeKey;
  if (impl_->epollFd < 0 ||
      epoll_ctl(impl_->epollFd, EPOLL_CTL_ADD, impl_->posts.WakeFd(), &ev) != 0) {
    // Without them there is no loop; nothing sensible can follow.
    log::Printf(log::Level::kError, "loop", "epoll set-up failed: %s", std::strerror(errno));
    std::abort();
  }
}

RealLoop::~RealLoop() {
  ClearCurrentIf(this);
  // Releases Invoke callers still waiting: this loop will not run again.
  impl_->posts.Close();
  // Moved out first: a callback's destructor may still call back into this loop.
  TimerQueue timers = std::move(impl_->timers);
  impl_->timers = TimerQueue();
  auto watches = std::move(impl_->watches);
  impl_->watches.clear();
  impl_->watchesByFd.clear();
  close(impl_->epollFd);
}

void RealLoop::Run() {
  impl_->owner.store(std::this_thread::get_id());
  while (!impl_->quit.load(std::memory_order_acquire) && !impl_->posts.IsClosed()) {
    impl_->Turn(true);
  }
  impl_->quit.store(false, std::memory_order_release);
}

void RealLoop::Quit() {
  impl_->quit.store(true, std::memory_order_release);
  impl_->posts.Wake();
}

void RealLoop::RunPending() {
  assert(IsLoopThread());
  impl_->Turn(false);
}

void RealLoop::Shutdown() {
  assert(IsLoopThread());
  impl_->posts.Close();
  Quit();
}

int RealLoop::PollFd() const { return impl_->epollFd; }

std::int64_t RealLoop::DriveOnce() {
  assert(IsLoopThread());
  impl_->posts.EndSleep();
  impl_->Turn(false);
  // From here on a post writes the wake-up fd, which makes PollFd() readable.
  if (!impl_->posts.PrepareSleep()) return 0;
  const std::int64_t next = impl_->timers.NextDueTick();
  if (next < 0) return -1;
  return std::max<std::int64_t>(next - ClockMs(CLOCK_MONOTONIC), 0);
}

void RealLoop::Post(Task fn) { impl_->posts.Push(std::move(fn)); }

bool RealLoop::Invoke(Task fn) {
  if (IsLoopThread()) {
    if (impl_->posts.IsClosed()) return false;
    if (fn) fn();
    return true;
  }
  return impl_->posts.InvokeAndWait(std::move(fn));
}

Loop::TimerId RealLoop::CreateTimer(Task fn) {
  assert(IsLoopThread());
  return impl_->timers.Create(std::move(fn));
}

void RealLoop::ArmTimer(TimerId id, std::int64_t delayMs) {
  assert(IsLoopThread());
  impl_->timers.Arm(id, TickMs() + std::max<std::int64_t>(delayMs, 0));
}

void RealLoop::CancelTimer(TimerId id) {
  assert(IsLoopThread());
  impl_->timers.Cancel(id);
}

bool RealLoop::IsTimerArmed(TimerId id) const {
  assert(IsLoopThread());
  return impl_->timers.IsArmed(id);
}

void RealLoop::DestroyTimer(TimerId id) {
  assert(IsLoopThread());
  impl_->timers.Destroy(id);
}

Loop::WatchId RealLoop::WatchFd(int fd, std::uint32_t events,
                                std::function<void(std::uint32_t)> fn) {
  assert(IsLoopThread());
  if (fd < 0 || !fn) return 0;
  const WatchId id = impl_->nextWatchId++;
  impl_->watches[id] = {fd, events,
                        std::make_shared<std::function<void(std::uint32_t)>>(std::move(fn))};
  impl_->watchesByFd[fd].push_back(id);
  if (!impl_->Register(fd)) {
    // epoll refuses regular files and closed fds.
    log::Printf(log::Level::kError, "loop", "cannot watch fd %d: %s", fd, std::strerror(errno));
    UnwatchFd(id);
    return 0;
  }
  return id;
}

void RealLoop::UnwatchFd(WatchId id) {
  assert(IsLoopThread());
  auto it = impl_->watches.find(id);
  if (it == impl_->watches.end()) return;
  const int fd = it->second.fd;
  impl_->watches.erase(it);
  auto byFd = impl_->watchesByFd.find(fd);
  if (byFd != impl_->watchesByFd.end()) std::erase(byFd->second, id);
  impl_->Register(fd);
}

std::int64_t RealLoop::TickMs() const { return ClockMs(CLOCK_MONOTONIC); }

std::int64_t RealLoop::WallTimeMs() const { return ClockMs(CLOCK_REALTIME); }

bool RealLoop::IsLoopThread() const {
  return std::this_thread::get_id() == impl_->owner.load(std::memory_order_relaxed);
}

}  // namespace tav
