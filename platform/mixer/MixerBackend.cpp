#include "platform/mixer/MixerBackend.h"

#ifdef TAV_HAVE_ALSA
#include "platform/mixer/alsa/AlsaMixerBackend.h"
#endif

namespace tav::mixer {
namespace {

// Built without ALSA: no card has a mixer.
class NoMixerBackend final : public MixerBackend {
 public:
  std::unique_ptr<MixerCard> Open(int, bool) override { return nullptr; }
};

MixerBackend* g_backend = nullptr;

MixerBackend& BuiltIn() {
#ifdef TAV_HAVE_ALSA
  static AlsaMixerBackend backend;
#else
  static NoMixerBackend backend;
#endif
  return backend;
}

}  // namespace

MixerBackend& CurrentMixerBackend() { return g_backend ? *g_backend : BuiltIn(); }
void SetMixerBackend(MixerBackend* backend) { g_backend = backend; }

}  // namespace tav::mixer
