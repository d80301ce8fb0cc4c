#include "platform/tts/TtsEngine.h"

#include <atomic>

#ifdef TAV_HAVE_ESPEAK
#include "platform/tts/espeak/EspeakEngine.h"
#endif

namespace tav::tts {
namespace {

#ifndef TAV_HAVE_ESPEAK
// Built without espeak-ng: no voice is installed.
class NoVoiceEngine final : public TtsEngine {
 public:
  std::vector<std::string> Voices() override { return {}; }
  int SampleRate() override { return 0; }
  SynthResult Synthesize(std::string_view, int, const AudioCallback&) override {
    return SynthResult::Failed;
  }
};
#endif

TtsEngine& BuiltIn() {
#ifdef TAV_HAVE_ESPEAK
  return EspeakEngine::Instance();
#else
  static NoVoiceEngine engine;
  return engine;
#endif
}

std::atomic<TtsEngine*> g_engine{nullptr};

}  // namespace

TtsEngine& CurrentTtsEngine() {
  TtsEngine* e = g_engine.load();
  return e ? *e : BuiltIn();
}

void SetTtsEngine(TtsEngine* engine) { g_engine.store(engine); }

}  // namespace tav::tts
