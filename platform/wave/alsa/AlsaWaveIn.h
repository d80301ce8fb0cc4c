// An ALSA input: a thread of the device reads into the queued buffers in order and
// hands each full one to the owner as a task posted to the loop.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/loop/LifeToken.h"
#include "platform/loop/Loop.h"
#include "platform/wave/WaveIn.h"
#include "platform/wave/alsa/AlsaPcm.h"

namespace tav {

class AlsaWaveIn final : public WaveIn {
 public:
  AlsaWaveIn(std::string name, const WaveFormat& format, WaveInDone done, Loop& loop);
  ~AlsaWaveIn() override;
  bool Open(const std::string& address, bool mapFormat, std::string& error);

  bool AddBuffer(WaveBuffer& buffer) override;
  bool Start() override;
  void Stop() override;
  void Reset() override;
  std::string LastError() const override;

 private:
  void Run();
  void DeliverLocked(WaveBuffer* b);

  AlsaPcm pcm_;
  WaveInDone done_;
  Loop& loop_;
  LifeToken alive_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<WaveBuffer*> queue_;
  std::uint32_t headFilled_ = 0;  // bytes
  bool started_ = false;
  bool quit_ = false;
  bool reading_ = false;
  std::string lastError_;
  std::thread thread_;
};

}  // namespace tav
