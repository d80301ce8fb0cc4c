// tavctl devices: the wave devices the engines can open, as they number them.
#include "app/Tavctl.h"

#include "platform/wave/WaveRegistry.h"
#if TAV_HAVE_ALSA
#include "platform/wave/alsa/AlsaWaveBackend.h"
#endif

#include <string>

namespace tav::tavctl {

int RunDevices(const Args& args) {
  if (!args.empty()) return Fail("devices takes no arguments");
#if TAV_HAVE_ALSA
  RegisterAlsaWaveBackend();
#endif
  // Ids count from 0 each way in list order, as the settings store them.
  int id = 0;
  for (const WaveDeviceCaps& caps : WaveRegistry::Outputs()) {
    PrintLine("out " + std::to_string(id++) + " " + caps.name);
  }
  id = 0;
  for (const WaveDeviceCaps& caps : WaveRegistry::Inputs()) {
    PrintLine("in " + std::to_string(id++) + " " + caps.name);
  }
  return kExitOk;
}

}  // namespace tav::tavctl
