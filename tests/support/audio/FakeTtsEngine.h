// A TtsEngine for tests: a given list of voices and a scripted speech of fixed-size
// chunks, recording what it was asked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/tts/TtsEngine.h"

namespace tav::test {

class FakeTtsEngine final : public tts::TtsEngine {
 public:
  std::vector<std::string> voices = {"Alpha", "Beta", "Gamma"};
  int sampleRate = 16000;
  std::size_t chunks = 4;       // chunks of chunkSamples samples per synthesis
  std::size_t chunkSamples = 1600;
  tts::SynthResult finish = tts::SynthResult::Done;  // the result when not stopped

  // What the last call got and did.
  int lastVoice = -99;
  std::string lastText;
  std::size_t chunksSent = 0;
  bool stopped = false;

  std::vector<std::string> Voices() override { return voices; }
  int SampleRate() override { return voices.empty() ? 0 : sampleRate; }
  tts::SynthResult Synthesize(std::string_view text, int voice, const AudioCallback& onAudio) override {
    lastVoice = voice;
    lastText = std::string(text);
    chunksSent = 0;
    stopped = false;
    std::vector<std::int16_t> samples(chunkSamples);
    for (std::size_t i = 0; i < chunkSamples; ++i) samples[i] = (i % 20 < 10) ? 8000 : -8000;
    for (std::size_t c = 0; c < chunks; ++c) {
      ++chunksSent;
      if (!onAudio(samples.data(), samples.size(), c)) {
        stopped = true;
        return tts::SynthResult::Stopped;
      }
    }
    return finish;
  }
};

}  // namespace tav::test
