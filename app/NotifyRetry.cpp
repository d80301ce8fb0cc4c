/*
 * Turns the number of failed runs in a row into a delay and arms one timer that calls start_; the
 * series goes on only if each run's end is reported to RunEnded.
 */
#include "app/NotifyRetry.h"

#include <algorithm>
#include <iterator>

#include "platform/log/Log.h"

namespace tav {

NotifyRetry::NotifyRetry(Loop& loop, std::function<void()> start)
    : start_(std::move(start)), timer_(loop, [this] { start_(); }) {}

void NotifyRetry::RunEnded(bool pending) {
  if (!pending) {
    failedRuns_ = 0;
    timer_.Stop();
    return;
  }
  // Clamped to the last entry: a count of 0 picks 60,000 ms, 3 or more picks 3,600,000.
  const std::size_t step = std::min<std::size_t>(static_cast<std::size_t>(failedRuns_), std::size(kDelaysMs) - 1);
  ++failedRuns_;
  timer_.Start(kDelaysMs[step]);
  log::Printf(log::Level::kInfo, "notify", "a notification is still due: next try in %lld minutes",
              static_cast<long long>(kDelaysMs[step] / 60'000));
}

// Keeps failedRuns_, so a later failed run continues the series.
void NotifyRetry::Stop() { timer_.Stop(); }

}  // namespace tav
