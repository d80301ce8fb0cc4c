/*
 * Holds the process-wide loop pointer and the Timer wrapper, which passes its calls to the loop
 * that made its id. A Timer without a loop ignores them.
 */
#include "platform/loop/Loop.h"

#include <atomic>
#include <utility>

namespace tav {

namespace {
std::atomic<Loop*> gCurrent{nullptr};
}  // namespace

Loop* Loop::Current() { return gCurrent.load(std::memory_order_acquire); }

void Loop::SetCurrent(Loop* loop) { gCurrent.store(loop, std::memory_order_release); }

void Loop::ClearCurrentIf(Loop* loop) {
  Loop* expected = loop;
  // Clears the pointer only if it still names this loop, so a newer current loop stays in place.
  gCurrent.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

Timer::Timer(Loop& loop, Loop::Task fn) : loop_(&loop), id_(loop.CreateTimer(std::move(fn))) {}

Timer::~Timer() {
  if (loop_) loop_->DestroyTimer(id_);
}

Timer::Timer(Timer&& other) noexcept
    : loop_(std::exchange(other.loop_, nullptr)), id_(std::exchange(other.id_, 0)) {}

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    // The timer held so far is destroyed first, or its id would be lost while the loop kept it.
    if (loop_) loop_->DestroyTimer(id_);
    loop_ = std::exchange(other.loop_, nullptr);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void Timer::Start(std::int64_t delayMs) {
  if (loop_) loop_->ArmTimer(id_, delayMs);
}

void Timer::Stop() {
  if (loop_) loop_->CancelTimer(id_);
}

bool Timer::IsActive() const { return loop_ && loop_->IsTimerArmed(id_); }

}  // namespace tav
