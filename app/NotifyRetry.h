// When the notification worker tries again after a run that left a mail or upload
// due: 1, 5 and 15 minutes after the first, second and third such run in a row, then
// every 60 minutes while anything stays due. A run with nothing due ends the series.
//
// Loop thread only; start is called on it when a retry is due.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/loop/Loop.h"

namespace tav {

class NotifyRetry {
 public:
  static constexpr std::int64_t kDelaysMs[] = {60'000, 300'000, 900'000, 3'600'000};

  NotifyRetry(Loop& loop, std::function<void()> start);

  // A worker run ended; pending: a message is still due.
  void RunEnded(bool pending);
  void Stop();
  bool IsArmed() const { return timer_.IsActive(); }
  // Runs in a row that left something due.
  int FailedRuns() const { return failedRuns_; }

 private:
  std::function<void()> start_;
  Timer timer_;
  int failedRuns_ = 0;
};

}  // namespace tav
