// Text to speech: the installed voices by name and the rendering of a text into
// 16-bit mono samples. The espeak-ng backend is built in; tests register a fake in
// TtsEngines().
//
// Thread rules: Voices and SampleRate are safe from any thread. Synthesize may be
// called from any thread; engines serialise it themselves (the espeak-ng library is
// global and not reentrant), so a second caller waits until the first has finished.
// The callback runs on the calling thread and must not call back into the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backend/BackendRegistry.h"

namespace tav::tts {

enum class SynthResult { Done, Stopped, Failed };

class TtsEngine {
 public:
  // samples (count of them, 16-bit mono at SampleRate), and how many characters of the
  // text have been reached so far. Return false to stop the synthesis.
  using AudioCallback =
      std::function<bool(const std::int16_t* samples, std::size_t count, std::size_t charsDone)>;

  virtual ~TtsEngine() = default;
  // The voices' names in a stable order (sorted by name). Empty when no voice is
  // installed or the engine cannot start.
  virtual std::vector<std::string> Voices() = 0;
  // Samples per second of Synthesize's output; 0 without voices.
  virtual int SampleRate() = 0;
  // Speaks UTF-8 text with voice voiceIndex (0 .. Voices().size() - 1). Stopped when
  // the callback asked to stop; Failed when the voice or the engine failed.
  virtual SynthResult Synthesize(std::string_view utf8Text, int voiceIndex,
                                 const AudioCallback& onAudio) = 0;
};

// The speech engines: "espeak-ng" when compiled in (priority 0).
BackendRegistry<TtsEngine>& TtsEngines();
// The engine speech synthesis uses: the first of TtsEngines(), else one without voices.
std::shared_ptr<TtsEngine> CurrentTtsEngine();

}  // namespace tav::tts
