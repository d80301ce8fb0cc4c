// Virtual wave devices on the loop's clock, for tests and the command-line tool.
//
// An output consumes its buffers at the audio rate in loop time (a 100 ms buffer is
// done 100 ms of loop time after it started playing), follows pause, restart, reset
// and loops as a sound card would, and keeps what it played. An input fills its
// buffers from a VirtualInputScript at the audio rate and hands them to the owner
// through the loop. Outputs use a LockstepWaveEvent, so with a VirtualLoop the
// player's feeding thread runs in lock-step with the test (see LockstepWaveEvent.h).
//
// Use: create, add cards, WaveRegistry::Register(backend); unregister at the end.
// Card settings are set before the device is opened. Open devices on the loop thread
// and destroy them there.
#pragma once

#include <memory>
#include <vector>

#include "platform/wave/WaveBackend.h"
#include "platform/wave/virtual/VirtualWaveCard.h"

namespace tav {

class VirtualWaveBackend final : public WaveBackend {
 public:
  // Returns the card; its index in this backend is the order of adding.
  std::shared_ptr<VirtualWaveCard> AddOutput(std::string name = "Virtual Output");
  std::shared_ptr<VirtualWaveCard> AddInput(std::string name = "Virtual Input");

  std::string BackendName() const override { return "virtual"; }
  std::vector<WaveDeviceCaps> Outputs() override;
  std::vector<WaveDeviceCaps> Inputs() override;
  std::unique_ptr<WaveOut> OpenOutput(int index, const WaveFormat& format, std::uint32_t flags,
                                      Loop& loop, std::string& error) override;
  std::unique_ptr<WaveIn> OpenInput(int index, const WaveFormat& format, std::uint32_t flags,
                                    WaveInDone done, Loop& loop, std::string& error) override;

 private:
  std::shared_ptr<VirtualWaveCard> Check(std::vector<std::shared_ptr<VirtualWaveCard>>& cards,
                                         int index, const WaveFormat& format,
                                         std::uint32_t flags, std::string& error);
  std::mutex mutex_;
  std::vector<std::shared_ptr<VirtualWaveCard>> outputs_;
  std::vector<std::shared_ptr<VirtualWaveCard>> inputs_;
};

}  // namespace tav
