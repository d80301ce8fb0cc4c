// The one-shot timers of a loop: a binary heap ordered by (due tick, arm sequence)
// with lazy deletion. Re-arming or cancelling leaves the old heap entry behind; an
// entry counts only while its sequence matches the timer's, and the heap is rebuilt
// when stale entries outnumber live ones, so a time-out re-armed at every key press
// does not grow it without bound. Arming does not allocate once the heap has grown.
//
// Internal to the loops. Not thread-safe: loop thread only.
#pragma once

#include "platform/loop/Loop.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace tav {

class TimerQueue {
 public:
  Loop::TimerId Create(Loop::Task fn);
  // Arms (or moves) the timer to fire at dueTickMs. Unknown ids are ignored.
  void Arm(Loop::TimerId id, std::int64_t dueTickMs);
  void Cancel(Loop::TimerId id);
  bool IsArmed(Loop::TimerId id) const;
  void Destroy(Loop::TimerId id);

  // Due tick of the earliest armed timer, or -1.
  std::int64_t NextDueTick() const;

  // Fires the earliest timer due at or before nowTickMs whose arming sequence is at
  // most maxSeq (so a timer re-armed for "now" inside a turn waits for the next turn).
  // The timer is disarmed before its callback runs. Returns whether one fired.
  bool FireOne(std::int64_t nowTickMs, std::uint64_t maxSeq = UINT64_MAX);

  // Sequence number of the latest arming.
  std::uint64_t LastSeq() const { return seq_; }
  std::size_t ArmedCount() const { return armedCount_; }

 private:
  struct Entry {
    // Shared so that a callback that destroys its own timer keeps running on a live
    // function object.
    std::shared_ptr<Loop::Task> fn;
    std::int64_t dueTickMs = 0;
    std::uint64_t seq = 0;
    bool armed = false;
  };
  struct HeapItem {
    std::int64_t dueTickMs;
    std::uint64_t seq;
    Loop::TimerId id;
  };
  struct Later {
    bool operator()(const HeapItem& a, const HeapItem& b) const {
      return a.dueTickMs != b.dueTickMs ? a.dueTickMs > b.dueTickMs : a.seq > b.seq;
    }
  };

  bool IsLive(const HeapItem& item) const;
  // Drops stale entries from the top of the heap.
  void PruneTop() const;
  void CompactIfStale();

  std::unordered_map<Loop::TimerId, Entry> timers_;
  mutable std::vector<HeapItem> heap_;
  Loop::TimerId nextId_ = 1;
  std::uint64_t seq_ = 0;
  std::size_t armedCount_ = 0;
};

}  // namespace tav
