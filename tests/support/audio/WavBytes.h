// A plain 16-bit PCM WAV file (the 44-byte header and the samples) written as bytes,
// for tests that need a file without going through the writer under test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/TempFolder.h"

namespace tav::test {

// samples: interleaved when channels > 1.
inline std::string Pcm16WavBytes(const std::vector<std::int16_t>& samples, std::uint32_t rate = 8000,
                                 std::uint16_t channels = 1) {
  std::string b;
  const auto u32 = [&b](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b += static_cast<char>(v >> (8 * i));
  };
  const auto u16 = [&b](std::uint16_t v) {
    b += static_cast<char>(v);
    b += static_cast<char>(v >> 8);
  };
  const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
  b += "RIFF";
  u32(36 + bytes);
  b += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * channels * 2);
  u16(static_cast<std::uint16_t>(channels * 2));
  u16(16);
  b += "data";
  u32(bytes);
  for (const std::int16_t s : samples) u16(static_cast<std::uint16_t>(s));
  return b;
}

inline void WritePcm16Wav(const std::string& path, const std::vector<std::int16_t>& samples,
                          std::uint32_t rate = 8000, std::uint16_t channels = 1) {
  WriteBytes(path, Pcm16WavBytes(samples, rate, channels));
}

}  // namespace tav::test
