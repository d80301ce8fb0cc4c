// The WAVEFORMATEX of a WAV file or of the message format file, as a value: the
// 18-byte header fields and the cbSize extra bytes that follow them. All fields are
// little-endian on disk. Plain value type; no thread rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tav::acm {

inline constexpr std::uint16_t kTagPcm = 0x0001;
inline constexpr std::uint16_t kTagMsAdpcm = 0x0002;
inline constexpr std::uint16_t kTagIeeeFloat = 0x0003;
inline constexpr std::uint16_t kTagALaw = 0x0006;
inline constexpr std::uint16_t kTagMuLaw = 0x0007;
inline constexpr std::uint16_t kTagImaAdpcm = 0x0011;
inline constexpr std::uint16_t kTagGsm610 = 0x0031;
inline constexpr std::uint16_t kTagG726 = 0x0045;
inline constexpr std::uint16_t kTagMpeg = 0x0050;
inline constexpr std::uint16_t kTagMp3 = 0x0055;
inline constexpr std::uint16_t kTagG722 = 0x028F;
inline constexpr std::uint16_t kTagExtensible = 0xFFFE;

// Size of the fixed part of a WAVEFORMATEX, cbSize included.
inline constexpr std::size_t kWaveFormatHeaderBytes = 18;

struct WaveFormat {
  std::uint16_t formatTag = kTagPcm;
  std::uint16_t channels = 1;
  std::uint32_t samplesPerSec = 8000;
  std::uint32_t avgBytesPerSec = 16000;
  std::uint16_t blockAlign = 2;
  std::uint16_t bitsPerSample = 16;
  std::vector<std::uint8_t> extra;  // cbSize bytes

  // PCM with block align and average bytes computed from the other values.
  static WaveFormat Pcm(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits);

  // Reads `size` bytes as found in a "fmt " chunk or a format buffer: 14 bytes hold no
  // wBitsPerSample (read as 0), 16 no cbSize (read as 0); extra bytes that cbSize
  // claims beyond `size` are cut.
  static WaveFormat FromBytes(const std::uint8_t* data, std::size_t size);
  // 18 + extra.size() bytes, cbSize = extra.size().
  std::vector<std::uint8_t> ToBytes() const;

  // The tag that says how the samples are coded: for WAVE_FORMAT_EXTENSIBLE the first
  // two bytes of its sub-format GUID when the GUID is one of the standard ones,
  // otherwise formatTag.
  std::uint16_t EffectiveTag() const;

  // Little-endian 16-bit value at offset in extra; 0 beyond its end.
  std::uint16_t ExtraWord(std::size_t offset) const;

  friend bool operator==(const WaveFormat&, const WaveFormat&) = default;
};

}  // namespace tav::acm
