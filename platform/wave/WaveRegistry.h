// The registered table of wave backends and the device list built from it: the
// stand-in for waveOutGetNumDevs/GetDevCaps and waveOutOpen/waveInOpen. Device ids
// are described in WaveTypes.h.
//
// The program registers its backends at start-up (RegisterAlsaWaveBackend when
// built with ALSA); a test registers a VirtualWaveBackend through the same call and
// unregisters it at its end. Threads: any; the table is under a lock. Devices are
// opened on the loop thread they report to.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/wave/WaveBackend.h"

namespace tav {

class WaveRegistry {
 public:
  // Appended to the table; a line media backend takes the negative ids (only one).
  static void Register(std::shared_ptr<WaveBackend> backend);
  static void Unregister(const WaveBackend* backend);

  // Devices in id order, at most kMaxWaveDevices each way.
  static std::vector<WaveDeviceCaps> Outputs();
  static std::vector<WaveDeviceCaps> Inputs();

  // id: kWaveDefaultDevice, a device id or a line media id. On failure null, and
  // error says which device and why.
  static std::unique_ptr<WaveOut> OpenOutput(int id, const WaveFormat& format, std::uint32_t flags,
                                             Loop& loop, std::string& error);
  static std::unique_ptr<WaveIn> OpenInput(int id, const WaveFormat& format, std::uint32_t flags,
                                           WaveInDone done, Loop& loop, std::string& error);
};

}  // namespace tav
