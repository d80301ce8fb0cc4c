// An open input device: the operations the recording engine uses (waveIn*). Created
// through WaveRegistry::OpenInput; destroying it closes the device, after which no
// callback of it runs any more (also none that was already on its way).
//
// Threads: operations on the loop thread. The device fills queued buffers in order,
// sets kWaveDone and calls the done callback for each, as a task posted to the loop,
// so full buffers are processed in order on the owner's thread. The callback may
// call any operation of the device, destroy it included.
#pragma once

#include <functional>
#include <string>

#include "platform/wave/WaveTypes.h"

namespace tav {

using WaveInDone = std::function<void(WaveBuffer&)>;

class WaveIn {
 public:
  virtual ~WaveIn() = default;

  const WaveFormat& Format() const { return format_; }
  const std::string& Name() const { return name_; }

  bool Prepare(WaveBuffer& buffer);
  bool Unprepare(WaveBuffer& buffer);

  // Queues a prepared buffer to be filled (recorded = 0, kWaveDone cleared).
  virtual bool AddBuffer(WaveBuffer& buffer) = 0;
  virtual bool Start() = 0;
  // Stops capturing; the buffer being filled comes back with what it holds.
  virtual void Stop() = 0;
  // Stops and hands every queued buffer back as done.
  virtual void Reset() = 0;

  virtual std::string LastError() const { return {}; }

 protected:
  WaveIn(std::string name, const WaveFormat& format) : format_(format), name_(std::move(name)) {}
  static bool TakeForQueue(WaveBuffer& buffer);
  static void GiveBack(WaveBuffer& buffer);

 private:
  WaveFormat format_;
  std::string name_;
};

}  // namespace tav
