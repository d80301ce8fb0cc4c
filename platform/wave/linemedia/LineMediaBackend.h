// Line media: the wave devices of telephone calls. A telephony provider creates a
// device pair per call; the playback engine opens its output ("wave/out": what the
// caller hears) and the recording engine its input ("wave/in": what the caller
// says) through WaveRegistry with the line media id that lineGetID hands out, as
// they would open a modem's wave devices.
//
// Two paces:
//   - kPulled: the provider drives the call's clock. It calls PullOutput for every
//     frame it sends (a SIP provider: 160 frames each 20 ms) and PushInput with what
//     it received. Output buffers are done when their last frame was pulled.
//   - kLoopClock: the pair runs on the loop's clock by itself, at the audio rate, as
//     the virtual wave devices do (a 100 ms buffer is done 100 ms of loop time after
//     it started); the provider gets what was played through `played` and supplies
//     what the caller says through `render`. For the virtual provider: with a
//     VirtualLoop, calls run in no time and give the same ticks on every run.
// Output devices use a LockstepWaveEvent with `lockstep` (the default for
// kLoopClock; see LockstepWaveEvent.h) and a RealWaveEvent otherwise.
//
// Positions are frames counted from the pair's creation at the audio rate; in
// kLoopClock they follow the loop's tick, so a gap in playing is a gap in positions.
//
// Lifetime: the provider owns the LineMediaCall; destroying it (or Detach) frees the
// slot, hands every queued buffer back as done and turns the open devices dead (an
// output then finishes each buffer at once, an input fills nothing). Loop thread
// for everything except PullOutput, which any one thread may call. The played and
// render callbacks must not call the LineMediaCall.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/loop/Loop.h"
#include "platform/wave/WaveBackend.h"

namespace tav {

struct LineMediaOptions {
  enum class Pace { kPulled, kLoopClock };

  std::string name = "Line";    // device name (shown in errors)
  WaveFormat format;            // what the engines must open; 8000 Hz mono 16-bit by default
  Pace pace = Pace::kPulled;
  int lockstep = -1;            // 1 / 0: event kind; -1: lock-step for kLoopClock only
  bool failOutputOpen = false;  // failure injection: opening the device fails
  bool failInputOpen = false;
  // kLoopClock: what the output played (loop thread), at its position.
  std::function<void(std::int64_t position, const std::int16_t* samples, std::int32_t frames)> played;
  // kLoopClock: fills frames of what the caller says at position (loop thread).
  // Without it, silence.
  std::function<void(std::int64_t position, std::int16_t* out, std::int32_t frames)> render;
};

namespace linemedia {
struct Shared;
}

class LineMediaCall {
 public:
  ~LineMediaCall();
  LineMediaCall(const LineMediaCall&) = delete;
  LineMediaCall& operator=(const LineMediaCall&) = delete;

  int Slot() const { return slot_; }
  // The wave id for WaveRegistry and lineGetID (the same number both ways, as
  // output and input ids are counted apart).
  int WaveId() const { return LineMediaId(slot_); }
  const WaveFormat& Format() const;

  // kPulled: takes the next frames the caller hears into out (silence where nothing
  // is queued or the device is paused or closed). Returns how many frames came from
  // buffers. Sets the output's done event when a buffer is done.
  std::int32_t PullOutput(std::int16_t* out, std::int32_t frames);
  // kPulled: what the caller said; fills the input's queued buffers while it is
  // started and hands each full one to the owner through the loop; otherwise dropped.
  void PushInput(const std::int16_t* samples, std::int32_t frames);

  bool OutputOpen() const;
  bool InputOpen() const;
  // Failure injection after creation (a device that cannot be opened from now on).
  void SetFailOpen(bool output, bool input);

  // Frees the slot now (see above); the object stays harmless.
  void Detach();

 private:
  friend class LineMediaBackend;
  LineMediaCall() = default;
  int slot_ = -1;
  std::shared_ptr<linemedia::Shared> shared_;
};

class LineMediaBackend final : public WaveBackend {
 public:
  // The process's line media backend, registered with WaveRegistry at first use.
  static LineMediaBackend& Instance();

  // A new pair in the lowest free slot, or null when all kMaxLineMediaSlots are in
  // use. loop: the one the provider runs on (kLoopClock's clock).
  std::unique_ptr<LineMediaCall> CreateCall(LineMediaOptions options, Loop& loop);

  std::string BackendName() const override { return "linemedia"; }
  bool IsLineMedia() const override { return true; }
  // The pairs of the calls in progress, by slot (free slots have empty names).
  std::vector<WaveDeviceCaps> Outputs() override;
  std::vector<WaveDeviceCaps> Inputs() override;
  std::unique_ptr<WaveOut> OpenOutput(int index, const WaveFormat& format, std::uint32_t flags,
                                      Loop& loop, std::string& error) override;
  std::unique_ptr<WaveIn> OpenInput(int index, const WaveFormat& format, std::uint32_t flags,
                                    WaveInDone done, Loop& loop, std::string& error) override;

  // Called by LineMediaCall::Detach.
  void Release(int slot);

 private:
  LineMediaBackend() = default;
  std::shared_ptr<linemedia::Shared> Find(int slot, std::string& error, const char* way);
  std::vector<WaveDeviceCaps> List();

  std::mutex mutex_;
  std::vector<std::shared_ptr<linemedia::Shared>> slots_;
};

}  // namespace tav
