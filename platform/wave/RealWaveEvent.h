// A WaveEvent on real time: a manual-reset event and a stop flag under one mutex.
// Any thread may Set; see WaveEvent.h for the rest of the contract.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/wave/WaveEvent.h"

namespace tav {

class RealWaveEvent final : public WaveEvent {
 public:
  void Set() override;
  void Reset() override;
  WaitResult Wait(int timeoutMs) override;
  void RequestStop() override;
  void ClearStop() override;
  bool StopRequested() const override;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
  bool stop_ = false;
};

}  // namespace tav
