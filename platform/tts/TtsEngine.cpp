#include "platform/tts/TtsEngine.h"

#include <mutex>

#ifdef TAV_HAVE_ESPEAK
#include "platform/tts/espeak/EspeakEngine.h"
#endif

namespace tav::tts {
namespace {

// No engine registered: no voice is installed.
class NoVoiceEngine final : public TtsEngine {
 public:
  std::vector<std::string> Voices() override { return {}; }
  int SampleRate() override { return 0; }
  SynthResult Synthesize(std::string_view, int, const AudioCallback&) override {
    return SynthResult::Failed;
  }
};

}  // namespace

BackendRegistry<TtsEngine>& TtsEngines() {
  static BackendRegistry<TtsEngine> table;
  static std::once_flag once;
  std::call_once(once, [] {
#ifdef TAV_HAVE_ESPEAK
    table.Register("espeak-ng", EspeakEngine::Instance());
#endif
  });
  return table;
}

std::shared_ptr<TtsEngine> CurrentTtsEngine() {
  if (auto e = TtsEngines().First()) return e;
  static const auto none = std::make_shared<NoVoiceEngine>();
  return none;
}

}  // namespace tav::tts
