// The input device of a VirtualWaveBackend card: fills queued buffers from the card's
// script at the audio rate in loop time. The script only moves on while a buffer is
// being filled (nothing is lost while none is queued). Loop thread only.
#pragma once

#include <deque>
#include <memory>

#include "platform/loop/Loop.h"
#include "platform/wave/PacedWaveDevices.h"
#include "platform/wave/virtual/VirtualWaveCard.h"

namespace tav {

class VirtualWaveIn final : public PacedWaveIn {
 public:
  VirtualWaveIn(std::shared_ptr<VirtualWaveCard> card, const WaveFormat& format, WaveInDone done,
                Loop& loop);
  ~VirtualWaveIn() override;

  bool AddBuffer(WaveBuffer& buffer) override;
  bool Start() override;

 private:
  void Log(const std::string& what);
  void Note(const char* what) override { Log(what); }
  void Fill(WaveBuffer& b, std::int64_t upTo);  // renders the head up to upTo frames
  void CatchUp() override;
  void Sync() override;
  void OnTimer();

  std::shared_ptr<VirtualWaveCard> card_;
  Timer timer_;
  bool running_ = false;
  std::int64_t baseTick_ = 0;
  std::int64_t offset_ = 0;
};

}  // namespace tav
