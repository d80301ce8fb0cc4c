// The output device of a VirtualWaveBackend card (see VirtualWaveBackend.h).
// Operations from any thread; the clock and the timer are served on the loop thread
// (work asked for from another thread is posted there). Destroy on the loop thread.
#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "platform/loop/Loop.h"
#include "platform/wave/LockstepWaveEvent.h"
#include "platform/wave/WaveOut.h"
#include "platform/wave/virtual/VirtualWaveCard.h"

namespace tav {

class VirtualWaveOut final : public WaveOut {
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
  std::int64_t FramesOf(const WaveBuffer& b) const;
  void Log(const std::string& what);  // card lock taken inside
  // Counts what the playing buffer has been heard up to now and stops the clock.
  void CatchUpLocked();
  void SyncLocked();  // loop thread
  void RequestSync(std::unique_lock<std::mutex>& lock);
  void OnTimer();

  std::shared_ptr<VirtualWaveCard> card_;
  Loop& loop_;
  LockstepWaveEvent event_;
  Timer timer_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  std::mutex mutex_;
  std::deque<WaveBuffer*> queue_;
  std::size_t cursor_ = 0;     // the buffer playing; before it only buffers of a loop
  int loopStart_ = -1;         // index in queue_ of the loop's first buffer
  std::uint32_t loopsLeft_ = 0;
  bool paused_ = false;
  bool syncPosted_ = false;
  // The clock: while running, frames are heard at the rate from baseTick_ on.
  bool running_ = false;
  std::int64_t baseTick_ = 0;
  std::int64_t offset_ = 0;      // frames heard since baseTick_ before the playing buffer's rest
  std::int64_t headPlayed_ = 0;  // frames of the playing buffer heard before baseTick_
};

}  // namespace tav
