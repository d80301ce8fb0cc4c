// Sample conversions between stored PCM and the internal format, level measures and
// the dB helpers shared by the engines. All conversions are without clamping; counts
// are in samples, not frames. Inner loops run in groups of eight with a scalar tail.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tav {

// unsigned 8-bit: (b - 128) x 2048 in, ((x + 1024) >> 11) + 128 out
void Pcm8ToInternal(const std::uint8_t* in, std::int32_t* out, std::size_t count);
void InternalToPcm8(const std::int32_t* in, std::uint8_t* out, std::size_t count);
// signed 16-bit: v x 16 in, (x + 8) >> 4 out
void Pcm16ToInternal(const std::int16_t* in, std::int32_t* out, std::size_t count);
void InternalToPcm16(const std::int32_t* in, std::int16_t* out, std::size_t count);
// signed 32-bit: (v + 2048) >> 12 in, x << 12 out
void Pcm32ToInternal(const std::int32_t* in, std::int32_t* out, std::size_t count);
void InternalToPcm32(const std::int32_t* in, std::int32_t* out, std::size_t count);

// Largest of the maximum and the negated minimum (0 for none); a sample of -2^31
// counts as 2^31 - 1.
std::int32_t Peak(const std::int32_t* samples, std::size_t count);
std::int32_t ChannelPeak(const std::int32_t* samples, int channel, std::size_t frames, int channels);
// Mean of (x >> 5)^2, without overflow; 0 for none.
std::int64_t MeanSquare(const std::int32_t* samples, std::size_t count);
std::int64_t ChannelMeanSquare(const std::int32_t* samples, int channel, std::size_t frames,
                               int channels);

// 0 dB is a peak of 131072 internal units; 0 gives -127; clamped to -127..127.
int PeakDb(std::int64_t peak);
// 0 dB is a mean square of 8388626; 0 gives -127; clamped to -127..127.
int PowerDb(std::int64_t meanSquare);

// The fixed-point product of every gain stage: x times g with 2^24 = 1.0, in 32-bit
// arithmetic, the product of the two low parts dropped. The high product and the sum
// wrap modulo 2^32 (done in unsigned, so no signed overflow); the two cross products
// always fit: 4095 x 2^19 < 2^31.
inline std::int32_t MulQ24(std::int32_t x, std::int32_t g) {
  const std::int32_t xh = x >> 12, gh = g >> 12;
  const std::uint32_t high = static_cast<std::uint32_t>(xh) * static_cast<std::uint32_t>(gh);
  const std::int32_t cross1 = ((x & 0xFFF) * gh) >> 12;
  const std::int32_t cross2 = (xh * (g & 0xFFF)) >> 12;
  return static_cast<std::int32_t>(high + static_cast<std::uint32_t>(cross1) +
                                   static_cast<std::uint32_t>(cross2));
}

// 10^(dB/20) and 10^(dB/10) in 2^24 fixed point, capped at 2^31 - 1, indexed by a dB
// value from -128 to 127 (DbGainTable[-6] is allowed); -128 and -127 are 0 (silence).
// Filled before any ordinary static initialiser runs, so other globals may use them.
extern const std::int32_t* const DbGainTable;
extern const std::int32_t* const DbPowerTable;
// The same lookups with the index clamped to -128..127.
std::int32_t DbGain(int db);
std::int32_t DbPower(int db);

// One byte with the number of channels, then one signed dB byte per channel.
struct LevelRecord {
  std::uint8_t count = 0;
  std::int8_t levels[255] = {};
  // count 0: -127; count 1: the first level; otherwise the larger of the first two.
  int Single() const;
};

}  // namespace tav
