// The espeak-ng library as a TtsEngine. The library keeps global state and is not
// thread-safe, so there is one instance per process (Instance()): it initialises the
// library once, on first use, holds a lock around every call into it, and terminates
// it when the process ends.
//
// Voice data comes from espeak-ng's usual place, or from $ESPEAK_DATA_PATH when that
// folder exists. When the data is missing or broken the engine has no voices (and
// logs why to stderr once); it never ends the process.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/tts/TtsEngine.h"

namespace tav::tts {

class EspeakEngine final : public TtsEngine {
 public:
  static EspeakEngine& Instance();

  std::vector<std::string> Voices() override;
  int SampleRate() override;
  SynthResult Synthesize(std::string_view utf8Text, int voiceIndex,
                         const AudioCallback& onAudio) override;

 private:
  struct Voice {
    std::string name;        // shown to the owner
    std::string identifier;  // the voice file, e.g. "gmw/en-US"
  };

  EspeakEngine() = default;
  ~EspeakEngine() override;
  EspeakEngine(const EspeakEngine&) = delete;
  EspeakEngine& operator=(const EspeakEngine&) = delete;

  // Starts the library once; afterwards the fields below never change, so they are
  // read without the lock.
  void Start();

  std::once_flag started_;
  std::mutex mutex_;  // every call into the library
  int sampleRate_ = 0;
  std::vector<Voice> voices_;  // empty: no voice (or no library)
};

}  // namespace tav::tts
