// The sounds a virtual caller makes: WAV files, tones and the exchange's cadences,
// mixed on the call's timeline (8000 Hz mono, positions from the connection).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/tapi/virtual/CallScript.h"

namespace tav::tapi {

// Reads a WAV file as 8000 Hz mono samples. The built-in reader takes PCM (8, 16,
// 24 or 32-bit, any rate and channel count, mixed down and resampled linearly); a
// program with the audio library may install a reader for compressed files.
using VirtualWavLoader =
    std::function<bool(const std::string& path, std::vector<std::int16_t>& samples8k, std::string& error)>;
void SetVirtualWavLoader(VirtualWavLoader loader);  // null: the built-in reader
bool LoadVirtualWav(const std::string& path, std::vector<std::int16_t>& samples8k, std::string& error);
bool ParsePcmWav(const std::vector<std::uint8_t>& bytes, std::vector<std::int16_t>& samples8k,
                 std::string& error);

class CallerAudio {
 public:
  static constexpr int kRate = 8000;

  void AddPcm(std::int64_t startPos, std::vector<std::int16_t> samples);
  // lengthFrames -1: until stopped.
  void AddTone(std::int64_t startPos, int hz, std::int64_t lengthFrames, double dbfs);
  void AddCadence(std::int64_t startPos, CallStep::Cadence cadence, std::int64_t lengthFrames, double dbfs);
  void AddFaxCalling(std::int64_t startPos);  // 1100 Hz, 0.5 s on, 3 s off, until stopped
  // Every sound ends at pos.
  void StopAll(std::int64_t pos);

  void Render(std::int64_t pos, std::int16_t* out, std::int32_t frames) const;

 private:
  struct Source {
    std::int64_t start = 0;
    std::int64_t end = -1;  // exclusive; -1: open
    std::vector<std::int16_t> pcm;
    int hz1 = 0, hz2 = 0;
    double amplitude = 0;   // of each frequency
    std::int64_t onFrames = 0, offFrames = 0;  // 0 off: steady
    bool IsPcm() const { return hz1 == 0; }
  };
  std::vector<Source> sources_;
};

}  // namespace tav::tapi
