// The mixer of ALSA sound cards, through the simple mixer interface (the controls
// alsamixer shows). Compiled in only when libasound is found.
//
// Wave device ids map to ALSA control devices the way the ALSA wave backend lists its
// devices: id 0 is "default", id n the (n-1)-th card in the system's order ("hw:K").
// A different map can be given. One thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/mixer/MixerBackend.h"

namespace tav::mixer {

class AlsaMixerBackend final : public MixerBackend {
 public:
  // The ALSA control device of a wave device; empty when there is none.
  using DeviceMap = std::function<std::string(int waveDevice, bool capture)>;

  explicit AlsaMixerBackend(DeviceMap map = {});
  std::unique_ptr<MixerCard> Open(int waveDevice, bool capture) override;

  static std::string DefaultDeviceName(int waveDevice);

 private:
  DeviceMap map_;
};

}  // namespace tav::mixer
