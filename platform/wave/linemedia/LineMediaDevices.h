// The two devices of a line media pair and the state they share with the
// provider's LineMediaCall (see LineMediaBackend.h). Internal to platform/wave.
//
// Locks: Shared::mutex guards the pointers to the open devices and is taken before a
// device's own mutex (PullOutput holds it while it pulls), never after.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/loop/Loop.h"
#include "platform/wave/PacedWaveDevices.h"
#include "platform/wave/linemedia/LineMediaBackend.h"

namespace tav::linemedia {

class LineMediaOut;
class LineMediaIn;

struct Shared {
  LineMediaOptions options;  // fixed after creation
  Loop* loop = nullptr;
  std::int64_t startTick = 0;

  std::mutex mutex;
  bool detached = false;
  bool failOutputOpen = false;
  bool failInputOpen = false;
  LineMediaOut* out = nullptr;
  LineMediaIn* in = nullptr;

  bool Clocked() const { return options.pace == LineMediaOptions::Pace::kLoopClock; }
  // Frames since the pair was created, on the loop's clock.
  std::int64_t PositionAt(std::int64_t tick) const {
    return (tick - startTick) * options.format.sampleRate / 1000;
  }
};

class LineMediaOut final : public PacedWaveOut {
 public:
  LineMediaOut(std::shared_ptr<Shared> shared, Loop& loop);
  ~LineMediaOut() override;

  WaveEvent& DoneEvent() override { return *event_; }
  bool Write(WaveBuffer& buffer) override;
  void Pause() override;
  void Restart() override;
  void Reset() override;
  void BreakLoop() override;
  std::string LastError() const override;

  // kPulled, with Shared::mutex held.
  std::int32_t Pull(std::int16_t* out, std::int32_t frames);
  // With Shared::mutex held: buffers back, the device dead.
  void Detach();

 private:
  void CatchUpLocked(bool& done);
  bool EmptyQueueLocked();
  void SyncLocked() override { ArmTimerLocked(!dead_); }
  void AfterPostedSync() override { FlushPlayed(); }
  bool Clocked() const override { return shared_->Clocked(); }
  void OnTimer() override;
  void FlushPlayed();  // loop thread, no lock held
  void AfterOp(bool done);

  // queue_: kLoopClock, on the loop's clock; kPulled, as pulled.
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<WaveEvent> event_;
  bool dead_ = false;
  std::vector<std::pair<std::int64_t, std::vector<std::int16_t>>> pendingPlayed_;
};

class LineMediaIn final : public PacedWaveIn {
 public:
  LineMediaIn(std::shared_ptr<Shared> shared, WaveInDone done, Loop& loop);
  ~LineMediaIn() override;

  bool AddBuffer(WaveBuffer& buffer) override;
  bool Start() override;

  void Push(const std::int16_t* samples, std::int32_t frames);  // kPulled
  void Detach();

 private:
  void CatchUp() override;
  void Sync() override;

  std::shared_ptr<Shared> shared_;
  Timer timer_;
  std::int64_t nextPos_ = 0;  // kLoopClock: position of the next frame to fill
  bool dead_ = false;
};

}  // namespace tav::linemedia
