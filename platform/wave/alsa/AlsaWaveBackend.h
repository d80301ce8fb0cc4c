// Sound cards through ALSA (libasound), including the default, PulseAudio and
// PipeWire devices of a desktop. Compiled in only when libasound is found
// (TAV_HAVE_ALSA); RegisterAlsaWaveBackend() is then what the program calls at
// start-up. Each open device has a thread of its own that does the blocking ALSA
// calls, so the loop never waits for the sound card. Errors carry snd_strerror.
#pragma once

#include <memory>

#include "platform/wave/WaveBackend.h"

namespace tav {

class AlsaWaveBackend final : public WaveBackend {
 public:
  std::string BackendName() const override { return "alsa"; }
  // "default" first, then the PCMs ALSA's name hints list for that direction.
  std::vector<WaveDeviceCaps> Outputs() override;
  std::vector<WaveDeviceCaps> Inputs() override;
  std::unique_ptr<WaveOut> OpenOutput(int index, const WaveFormat& format, std::uint32_t flags,
                                      Loop& loop, std::string& error) override;
  std::unique_ptr<WaveIn> OpenInput(int index, const WaveFormat& format, std::uint32_t flags,
                                    WaveInDone done, Loop& loop, std::string& error) override;
};

// Registers one AlsaWaveBackend and returns it.
std::shared_ptr<AlsaWaveBackend> RegisterAlsaWaveBackend();

}  // namespace tav
