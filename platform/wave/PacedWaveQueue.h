// The queue of an output device that hears its buffers at the audio rate: buffers in
// order, loops (kWaveBeginLoop .. kWaveEndLoop, played WaveBuffer::loops times), pause,
// and the clock that says how much has been heard by a tick of the loop. The line
// media and the virtual output devices both run on it, so a fix to the queue reaches
// both.
//
// Not locked: the device's own mutex guards it. Buffers are handed back as done
// (WaveOut::GiveBack) by Take, CatchUp and Clear; the device sets its done event.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "platform/wave/WaveTypes.h"

namespace tav {

class PacedWaveQueue {
 public:
  // Told of each buffer that was played to its end and handed back (not of those
  // that Clear hands back).
  using Finished = std::function<void(WaveBuffer&)>;
  explicit PacedWaveQueue(const WaveFormat& format, Finished finished = {});

  void Push(WaveBuffer& buffer) { queue_.push_back(&buffer); }
  // Something is queued that is not paused.
  bool Playing() const { return !paused_ && cursor_ < queue_.size(); }
  bool Paused() const { return paused_; }
  // Pausing stops the clock; what was heard up to then should be taken first (CatchUp).
  void SetPaused(bool paused);
  // The loop ends after its current pass.
  void BreakLoop() {
    if (loopStart_ >= 0) loopsLeft_ = 1;
  }

  // Takes up to frames from the queue into dst (which may be null) and appends them to
  // heard when given; done is set when a buffer was handed back. An empty buffer is done
  // the moment it is reached, and an empty loop ends at once.
  std::int64_t Take(std::int16_t* dst, std::int64_t frames, bool& done, std::vector<std::int16_t>* heard);

  // The clock. CatchUp takes what has been heard by nowTick; the clock stops when
  // nothing more plays. Start starts it at nowTick unless it runs, and gives the tick
  // by which the buffer playing has been heard to its end (nothing when none plays).
  void CatchUp(std::int64_t nowTick, bool& done, std::vector<std::int16_t>* heard);
  std::optional<std::int64_t> Start(std::int64_t nowTick);
  bool Running() const { return running_; }
  void StopClock() { running_ = false; }
  // Since the clock started: the tick, and the frames taken since.
  std::int64_t BaseTick() const { return baseTick_; }
  std::int64_t TakenSinceBase() const { return takenSinceBase_; }

  // Hands every buffer back, ends the loop and stops the clock; true when any was
  // queued. The pause stays as it was.
  bool Clear();

 private:
  std::int64_t FramesOf(const WaveBuffer& b) const { return b.bytes / blockAlign_; }

  int channels_;
  int blockAlign_;
  std::int64_t rate_;
  Finished finished_;
  std::deque<WaveBuffer*> queue_;
  std::size_t cursor_ = 0;       // the buffer playing; before it only buffers of a loop
  int loopStart_ = -1;           // index in queue_ of the loop's first buffer
  std::uint32_t loopsLeft_ = 0;
  std::int64_t loopFrames_ = 0;  // frames taken in the current pass of the loop
  std::int64_t headPlayed_ = 0;  // frames of the buffer at cursor_ already taken
  bool paused_ = false;
  // While running, frames are heard at the rate from baseTick_ on.
  bool running_ = false;
  std::int64_t baseTick_ = 0;
  std::int64_t takenSinceBase_ = 0;
};

}  // namespace tav
