#include "platform/wave/alsa/AlsaWaveBackend.h"

#include <alsa/asoundlib.h>

#include "platform/wave/WaveRegistry.h"
#include "platform/wave/alsa/AlsaWaveIn.h"
#include "platform/wave/alsa/AlsaWaveOut.h"

namespace tav {

namespace {

// The PCMs ALSA's configuration names for one direction; "default" first.
std::vector<WaveDeviceCaps> List(const char* ioid) {
  std::vector<WaveDeviceCaps> out;
  out.push_back({"Default", "alsa", "default", 2});
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0) return out;
  for (void** h = hints; *h; ++h) {
    char* name = snd_device_name_get_hint(*h, "NAME");
    char* desc = snd_device_name_get_hint(*h, "DESC");
    char* io = snd_device_name_get_hint(*h, "IOID");
    if (name && (!io || std::string(io) == ioid) && std::string(name) != "default") {
      std::string label = desc ? desc : name;
      // DESC is "Card, Device\nUse" on two lines: keep one line for a list.
      for (char& c : label) {
        if (c == '\n') c = ' ';
      }
      out.push_back({label, "alsa", name, 2});
    }
    free(name);
    free(desc);
    free(io);
  }
  snd_device_name_free_hint(hints);
  return out;
}

}  // namespace

std::vector<WaveDeviceCaps> AlsaWaveBackend::Outputs() { return List("Output"); }
std::vector<WaveDeviceCaps> AlsaWaveBackend::Inputs() { return List("Input"); }

std::unique_ptr<WaveOut> AlsaWaveBackend::OpenOutput(int index, const WaveFormat& format,
                                                     std::uint32_t flags, Loop&, std::string& error) {
  const auto list = Outputs();
  if (index < 0) index = 0;
  if (index >= static_cast<int>(list.size())) {
    error = "ALSA output " + std::to_string(index) + " does not exist";
    return nullptr;
  }
  auto dev = std::make_unique<AlsaWaveOut>(list[index].name, format);
  if (!dev->Open(list[index].address, flags & kWaveOpenMapFormat, error)) return nullptr;
  return dev;
}

std::unique_ptr<WaveIn> AlsaWaveBackend::OpenInput(int index, const WaveFormat& format,
                                                   std::uint32_t flags, WaveInDone done, Loop& loop,
                                                   std::string& error) {
  const auto list = Inputs();
  if (index < 0) index = 0;
  if (index >= static_cast<int>(list.size())) {
    error = "ALSA input " + std::to_string(index) + " does not exist";
    return nullptr;
  }
  auto dev = std::make_unique<AlsaWaveIn>(list[index].name, format, std::move(done), loop);
  if (!dev->Open(list[index].address, flags & kWaveOpenMapFormat, error)) return nullptr;
  return dev;
}

std::shared_ptr<AlsaWaveBackend> RegisterAlsaWaveBackend() {
  auto backend = std::make_shared<AlsaWaveBackend>();
  WaveRegistry::Register(backend);
  return backend;
}

}  // namespace tav
