/*
 * Builds the table of mixer backends on first use and picks the one the mixer operations get. When
 * the table is empty, a shared backend takes its place whose Open gives null, so callers can use
 * the pointer unchecked.
 */
#include "platform/mixer/MixerBackend.h"

#include <mutex>

#ifdef TAV_HAVE_ALSA
#include "platform/mixer/alsa/AlsaMixerBackend.h"
#endif

namespace tav::mixer {
namespace {

// No backend registered: no card has a mixer.
class NoMixerBackend final : public MixerBackend {
 public:
  std::unique_ptr<MixerCard> Open(int, bool) override { return nullptr; }
};

}  // namespace

BackendRegistry<MixerBackend>& MixerBackends() {
  static BackendRegistry<MixerBackend> table;
  static std::once_flag once;
  std::call_once(once, [] {
#ifdef TAV_HAVE_ALSA
    table.Register("alsa", std::make_shared<AlsaMixerBackend>());
#endif
  });
  return table;
}

std::shared_ptr<MixerBackend> CurrentMixerBackend() {
  if (auto b = MixerBackends().First()) return b;
  static const auto none = std::make_shared<NoMixerBackend>();
  return none;
}

}  // namespace tav::mixer
