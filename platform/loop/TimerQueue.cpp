/*
 * Keeps one-shot timers in a map that holds their true state and a heap that only proposes which
 * fires next. Arming pushes a heap entry stamped with a fresh sequence number; cancelling,
 * destroying or re-arming touches the map alone. Readers of the heap's top therefore first discard
 * entries the map no longer confirms.
 */
#include "platform/loop/TimerQueue.h"

#include <algorithm>

namespace tav {

Loop::TimerId TimerQueue::Create(Loop::Task fn) {
  const Loop::TimerId id = nextId_++;
  timers_[id].fn = std::make_shared<Loop::Task>(std::move(fn));
  return id;
}

void TimerQueue::Arm(Loop::TimerId id, std::int64_t dueTickMs) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  Entry& e = it->second;
  if (!e.armed) ++armedCount_;
  e.armed = true;
  e.dueTickMs = dueTickMs;
  // The new number disowns any entry an earlier arming left in the heap.
  e.seq = ++seq_;
  heap_.push_back({dueTickMs, e.seq, id});
  std::push_heap(heap_.begin(), heap_.end(), Later{});
  CompactIfStale();
}

void TimerQueue::Cancel(Loop::TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end() || !it->second.armed) return;
  it->second.armed = false;
  --armedCount_;
}

bool TimerQueue::IsArmed(Loop::TimerId id) const {
  auto it = timers_.find(id);
  return it != timers_.end() && it->second.armed;
}

void TimerQueue::Destroy(Loop::TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  if (it->second.armed) --armedCount_;
  timers_.erase(it);
}

std::int64_t TimerQueue::NextDueTick() const {
  PruneTop();
  return heap_.empty() ? -1 : heap_.front().dueTickMs;
}

bool TimerQueue::FireOne(std::int64_t nowTickMs, std::uint64_t maxSeq) {
  PruneTop();
  if (heap_.empty()) return false;
  const HeapItem top = heap_.front();
  if (top.dueTickMs > nowTickMs || top.seq > maxSeq) return false;
  std::pop_heap(heap_.begin(), heap_.end(), Later{});
  heap_.pop_back();
  // The lookup cannot miss, since PruneTop leaves only a live entry on top.
  Entry& e = timers_.find(top.id)->second;
  // Disarmed before the call, so the callback can re-arm its own timer and have that stick.
  e.armed = false;
  --armedCount_;
  // A copy of the pointer, not of the function: no allocation per firing.
  std::shared_ptr<Loop::Task> fn = e.fn;
  if (*fn) (*fn)();
  return true;
}

bool TimerQueue::IsLive(const HeapItem& item) const {
  auto it = timers_.find(item.id);
  return it != timers_.end() && it->second.armed && it->second.seq == item.seq;
}

void TimerQueue::PruneTop() const {
  while (!heap_.empty() && !IsLive(heap_.front())) {
    std::pop_heap(heap_.begin(), heap_.end(), Later{});
    heap_.pop_back();
  }
}

void TimerQueue::CompactIfStale() {
  // Each armed timer has one live entry, so 100 entries with 25 armed are rebuilt, but with 26
  // armed (104) they stay.
  if (heap_.size() < 64 || heap_.size() < 4 * armedCount_) return;
  std::erase_if(heap_, [this](const HeapItem& item) { return !IsLive(item); });
  std::make_heap(heap_.begin(), heap_.end(), Later{});
}

}  // namespace tav
