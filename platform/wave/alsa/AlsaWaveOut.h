// An ALSA output: a thread of the device writes the queued buffers in order
// (blocking snd_pcm_writei in pieces of at most 20 ms) and hands each back done.
// Loops of one buffer (begin and end loop on the same buffer) are played; the
// engines use no other kind. Operations from any thread, as WaveOut.h says.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/wave/RealWaveEvent.h"
#include "platform/wave/WaveOut.h"
#include "platform/wave/alsa/AlsaPcm.h"

namespace tav {

class AlsaWaveOut final : public WaveOut {
 public:
  AlsaWaveOut(std::string name, const WaveFormat& format);
  ~AlsaWaveOut() override;
  bool Open(const std::string& address, bool mapFormat, std::string& error);

  WaveEvent& DoneEvent() override { return event_; }
  bool Write(WaveBuffer& buffer) override;
  void Pause() override;
  void Restart() override;
  void Reset() override;
  void BreakLoop() override;
  std::string LastError() const override;

 private:
  void Run();

  AlsaPcm pcm_;
  RealWaveEvent event_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<WaveBuffer*> queue_;
  std::uint32_t loopsLeft_ = 0;
  bool inLoop_ = false;
  bool paused_ = false;
  bool quit_ = false;
  snd_pcm_uframes_t headDone_ = 0;  // frames of the first buffer written
  bool writing_ = false;      // the thread is inside snd_pcm_writei
  std::uint64_t resets_ = 0;  // a write that spans a reset is dropped
  std::string lastError_;
  std::thread thread_;
};

}  // namespace tav
