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
#include "platform/wave/WaveIn.h"
#include "platform/wave/WaveOut.h"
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

class LineMediaOut final : public WaveOut {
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
  std::int64_t FramesOf(const WaveBuffer& b) const { return b.bytes / Format().BlockAlign(); }
  // Takes up to frames from the queue (dst may be null); sets done when a buffer
  // was handed back. Appends what was taken to heard when given.
  std::int64_t ConsumeLocked(std::int16_t* dst, std::int64_t frames, bool& done,
                             std::vector<std::int16_t>* heard);
  void CatchUpLocked(bool& done);
  bool EmptyQueueLocked();
  void SyncLocked();
  void RequestSync(std::unique_lock<std::mutex>& lock);
  void OnTimer();
  void FlushPlayed();  // loop thread, no lock held
  void AfterOp(bool done);

  std::shared_ptr<Shared> shared_;
  Loop& loop_;
  std::unique_ptr<WaveEvent> event_;
  Timer timer_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  mutable std::mutex mutex_;
  std::deque<WaveBuffer*> queue_;
  std::size_t cursor_ = 0;
  int loopStart_ = -1;
  std::uint32_t loopsLeft_ = 0;
  std::int64_t loopFrames_ = 0;  // frames taken in the current pass of the loop
  std::int64_t headPlayed_ = 0;  // frames of the buffer at cursor_ already taken
  bool paused_ = false;
  bool dead_ = false;
  bool syncPosted_ = false;
  // kLoopClock: frames are heard at the rate from baseTick_ on.
  bool running_ = false;
  std::int64_t baseTick_ = 0;
  std::int64_t basePos_ = 0;
  std::int64_t consumedSinceBase_ = 0;
  std::vector<std::pair<std::int64_t, std::vector<std::int16_t>>> pendingPlayed_;
};

class LineMediaIn final : public WaveIn {
 public:
  LineMediaIn(std::shared_ptr<Shared> shared, WaveInDone done, Loop& loop);
  ~LineMediaIn() override;

  bool AddBuffer(WaveBuffer& buffer) override;
  bool Start() override;
  void Stop() override;
  void Reset() override;

  void Push(const std::int16_t* samples, std::int32_t frames);  // kPulled
  void Detach();

 private:
  std::int64_t FramesOf(const WaveBuffer& b) const { return b.bytes / Format().BlockAlign(); }
  void CatchUp();
  void Sync();
  void Deliver(WaveBuffer& b);

  std::shared_ptr<Shared> shared_;
  Loop& loop_;
  WaveInDone done_;
  Timer timer_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::deque<WaveBuffer*> queue_;
  std::int64_t headFilled_ = 0;
  std::int64_t nextPos_ = 0;  // kLoopClock: position of the next frame to fill
  bool started_ = false;
  bool dead_ = false;
};

}  // namespace tav::linemedia
