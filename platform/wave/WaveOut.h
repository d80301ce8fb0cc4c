// An open output device: the operations the playback engine uses (waveOut*). Created
// through WaveRegistry::OpenOutput; destroying it closes the device.
//
// Threads: every operation may be called from any thread; the owner calls them one at
// a time (the player holds its lock around each). The device sets kWaveDone on a
// buffer and then DoneEvent().Set() whenever it finishes one, from its own thread or
// the loop thread. Buffers stay the owner's; Reset and the destructor hand every
// queued buffer back as done before they return.
#pragma once

#include <string>

#include "platform/wave/WaveEvent.h"
#include "platform/wave/WaveTypes.h"

namespace tav {

class WaveOut {
 public:
  virtual ~WaveOut() = default;

  virtual WaveEvent& DoneEvent() = 0;
  const WaveFormat& Format() const { return format_; }
  const std::string& Name() const { return name_; }

  // Mark a buffer usable with the device / not any more (fails while it is queued).
  bool Prepare(WaveBuffer& buffer);
  bool Unprepare(WaveBuffer& buffer);

  // Queues a prepared buffer (clears kWaveDone); false when it is not prepared or
  // already queued, or the device has failed (LastError tells why).
  virtual bool Write(WaveBuffer& buffer) = 0;
  virtual void Pause() = 0;
  virtual void Restart() = 0;
  // Stops playing and hands every queued buffer back as done; a paused device is
  // paused no more.
  virtual void Reset() = 0;
  // Ends the loop being played after its current pass; playing goes on behind it.
  virtual void BreakLoop() = 0;

  virtual std::string LastError() const { return {}; }

 protected:
  WaveOut(std::string name, const WaveFormat& format) : format_(format), name_(std::move(name)) {}
  // For Write: prepared and not queued; sets kWaveInQueue and clears kWaveDone.
  static bool TakeForQueue(WaveBuffer& buffer);
  // Hands a buffer back: clears kWaveInQueue, sets kWaveDone.
  static void GiveBack(WaveBuffer& buffer);

 private:
  friend class PacedWaveQueue;  // hands the buffers of a paced device back

  WaveFormat format_;
  std::string name_;
};

}  // namespace tav
