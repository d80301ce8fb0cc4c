// The done event of an output device together with the owner's stop event: what a
// feeding thread waits on ("up to 100 ms for the stop event or the device").
//
// Each device supplies its own event, because the device decides on which clock the
// wait runs:
//   - RealWaveEvent: a condition variable with a real-time time-out. Devices that run
//     on their own thread (ALSA) or at a network's pace (SIP line media) use it.
//   - LockstepWaveEvent: waits measured on the loop's clock and served by the loop
//     thread, for devices driven by loop timers (virtual devices, line media of the
//     virtual telephony provider). With a VirtualLoop, a 28-second idle wait takes no
//     real time and every run of a scenario gives the same order of events.
//
// Thread contract, for both kinds:
//   - ThreadStarting() on the owner's (loop) thread just before it starts the feeding
//     thread; ThreadEnter() first and ThreadExit() last in the thread body. Only one
//     feeding thread per event at a time.
//   - Wait() and Reset() on the feeding thread.
//   - Set() by the device, from any thread.
//   - RequestStop() on the owner's thread, holding none of the owner's locks that the
//     feeding thread takes: a lockstep event lets the feeding thread run to its end
//     inside this call. ClearStop() before the next ThreadStarting().
#pragma once

namespace tav {

class WaveEvent {
 public:
  enum class WaitResult { kSignalled, kStopped, kTimedOut };

  virtual ~WaveEvent() = default;

  virtual void Set() = 0;
  virtual void Reset() = 0;
  // Returns at once when the stop is requested or the event is set; otherwise waits
  // up to timeoutMs on the event's clock. A stop wins over a set event.
  virtual WaitResult Wait(int timeoutMs) = 0;

  virtual void RequestStop() = 0;
  virtual void ClearStop() = 0;
  virtual bool StopRequested() const = 0;

  virtual void ThreadStarting() {}
  virtual void ThreadEnter() {}
  virtual void ThreadExit() {}
};

}  // namespace tav
