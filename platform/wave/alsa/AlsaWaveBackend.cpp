#include "platform/wave/alsa/AlsaWaveBackend.h"

#include <alsa/asoundlib.h>

#include "platform/wave/WaveRegistry.h"
#include "platform/wave/alsa/AlsaWaveIn.h"
#include "platform/wave/alsa/AlsaWaveOut.h"

namespace tav {

namespace {

// A PCM a user would pick: sound servers, PCMs of the user's own configuration and
// each card once, as its device with format conversion. Left out are the plugins
// that the distribution's configuration advertises (rate converters, mixers, "null")
// and a card's raw and per-speaker variants, which would list it many times over.
bool IsUserDevice(const std::string& name) {
  static const char* const kPlugins[] = {"null", "lavrate", "samplerate", "speexrate",
                                         "speex", "upmix", "vdownmix", "jack", "oss"};
  for (const char* p : kPlugins) {
    if (name == p) return false;
  }
  const auto colon = name.find(':');
  return colon == std::string::npos || name.compare(0, colon, "plughw") == 0;
}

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
    if (name && (!io || std::string(io) == ioid) && IsUserDevice(name)) {
      std::string label = desc ? desc : name;
      // DESC is "Card, Device\nUse" on two lines: the first names the device.
      if (auto nl = label.find('\n'); nl != std::string::npos) label.resize(nl);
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
