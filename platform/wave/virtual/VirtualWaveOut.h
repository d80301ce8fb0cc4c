// The output device of a VirtualWaveBackend card (see VirtualWaveBackend.h).
// Operations from any thread; the clock and the timer are served on the loop thread
// (work asked for from another thread is posted there). Destroy on the loop thread.
#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "platform/loop/Loop.h"
#include "platform/wave/LockstepWaveEvent.h"
#include "platform/wave/PacedWaveDevices.h"
#include "platform/wave/virtual/VirtualWaveCard.h"

namespace tav {

class VirtualWaveOut final : public PacedWaveOut {
 public:
  VirtualWaveOut(std::shared_ptr<VirtualWaveCard> card, const WaveFormat& format, Loop& loop);
  ~VirtualWaveOut() override;

  WaveEvent& DoneEvent() override { return event_; }
  bool Write(WaveBuffer& buffer) override;
  void Pause() override;
  void Restart() override;
  void Reset() override;
  void BreakLoop() override;

 private:
  void Log(const std::string& what);  // card lock taken inside
  // Takes what has been heard up to now onto the card; true when a buffer is done.
  bool CatchUpLocked();
  void SyncLocked() override { ArmTimerLocked(); }  // loop thread
  void OnTimer() override;

  std::shared_ptr<VirtualWaveCard> card_;
  LockstepWaveEvent event_;
};

}  // namespace tav
