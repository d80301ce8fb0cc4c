// The input device of a VirtualWaveBackend card: fills queued buffers from the card's
// script at the audio rate in loop time. The script only moves on while a buffer is
// being filled (nothing is lost while none is queued). Loop thread only.
#pragma once

#include <deque>
#include <memory>

#include "platform/loop/Loop.h"
#include "platform/wave/WaveIn.h"
#include "platform/wave/virtual/VirtualWaveCard.h"

namespace tav {

class VirtualWaveIn final : public WaveIn {
 public:
  VirtualWaveIn(std::shared_ptr<VirtualWaveCard> card, const WaveFormat& format, WaveInDone done,
                Loop& loop);
  ~VirtualWaveIn() override;

  bool AddBuffer(WaveBuffer& buffer) override;
  bool Start() override;
  void Stop() override;
  void Reset() override;

 private:
  std::int64_t FramesOf(const WaveBuffer& b) const;
  void Log(const std::string& what);
  void Fill(WaveBuffer& b, std::int64_t upTo);  // renders the head up to upTo frames
  void CatchUp();
  void Sync();
  void OnTimer();
  void Deliver(WaveBuffer& b);

  std::shared_ptr<VirtualWaveCard> card_;
  Loop& loop_;
  WaveInDone done_;
  Timer timer_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::deque<WaveBuffer*> queue_;
  bool started_ = false;
  bool running_ = false;
  std::int64_t baseTick_ = 0;
  std::int64_t offset_ = 0;
  std::int64_t headFilled_ = 0;
};

}  // namespace tav
