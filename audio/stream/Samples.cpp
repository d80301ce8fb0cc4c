/*
 * Converts stored 8-, 16- and 32-bit PCM to and from 32-bit internal samples and measures their
 * level in whole dB. The peak and mean-square scans give integers, which PeakDb and PowerDb set
 * against fixed references. In the other direction two lookup tables turn dB into 2^24 fixed-point
 * factors. The tables are filled once during static initialisation and are the only shared state.
 */
#include "audio/stream/Samples.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tav {

// The rounding shifts below are written as a plain shift plus the first dropped bit:
// (x + 2^(k-1)) >> k == (x >> k) + ((x >> (k-1)) & 1), which cannot overflow near the
// ends of the 32-bit range. Loops go in groups of eight so the compiler vectorises them.

void Pcm8ToInternal(const std::uint8_t* in, std::int32_t* out, std::size_t count) {
  std::size_t i = 0;
  // Byte 0 becomes -262144, 128 becomes 0 and 255 becomes 260096. Multiplying stays defined for
  // negative values, where a left shift was undefined before C++20.
  for (; i + 8 <= count; i += 8)
    for (std::size_t k = 0; k < 8; ++k) out[i + k] = (std::int32_t(in[i + k]) - 128) * 2048;
  for (; i < count; ++i) out[i] = (std::int32_t(in[i]) - 128) * 2048;
}

// Halves round upwards: 1024 gives 0 + 1 + 128 = 129, while -1024 gives -1 + 1 + 128 = 128. The
// cast keeps the low eight bits, so 261120 reaches 256 and is stored as 0.
static inline std::uint8_t ToPcm8(std::int32_t x) {
  return static_cast<std::uint8_t>((x >> 11) + ((x >> 10) & 1) + 128);
}

void InternalToPcm8(const std::int32_t* in, std::uint8_t* out, std::size_t count) {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8)
    for (std::size_t k = 0; k < 8; ++k) out[i + k] = ToPcm8(in[i + k]);
  for (; i < count; ++i) out[i] = ToPcm8(in[i]);
}

void Pcm16ToInternal(const std::int16_t* in, std::int32_t* out, std::size_t count) {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8)
    for (std::size_t k = 0; k < 8; ++k) out[i + k] = std::int32_t(in[i + k]) * 16;
  for (; i < count; ++i) out[i] = std::int32_t(in[i]) * 16;
}

// 24, or 1.5 steps, gives 1 + 1 = 2, and -24 gives -2 + 1 = -1. At 524280 the sum is 32768, which
// the cast wraps to -32768.
static inline std::int16_t ToPcm16(std::int32_t x) {
  return static_cast<std::int16_t>((x >> 4) + ((x >> 3) & 1));
}

void InternalToPcm16(const std::int32_t* in, std::int16_t* out, std::size_t count) {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8)
    for (std::size_t k = 0; k < 8; ++k) out[i + k] = ToPcm16(in[i + k]);
  for (; i < count; ++i) out[i] = ToPcm16(in[i]);
}

// The largest input, 2^31 - 1, rounds up to 524287 + 1 = 2^19, which InternalToPcm32 would turn
// into -2^31.
static inline std::int32_t FromPcm32(std::int32_t v) { return (v >> 12) + ((v >> 11) & 1); }

void Pcm32ToInternal(const std::int32_t* in, std::int32_t* out, std::size_t count) {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8)
    for (std::size_t k = 0; k < 8; ++k) out[i + k] = FromPcm32(in[i + k]);
  for (; i < count; ++i) out[i] = FromPcm32(in[i]);
}

void InternalToPcm32(const std::int32_t* in, std::int32_t* out, std::size_t count) {
  // Shifting in unsigned keeps the wrap of samples beyond 2^19 defined.
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8)
    for (std::size_t k = 0; k < 8; ++k)
      out[i + k] = static_cast<std::int32_t>(static_cast<std::uint32_t>(in[i + k]) << 12);
  for (; i < count; ++i) out[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(in[i]) << 12);
}

static std::int32_t PeakOf(std::int32_t hi, std::int32_t lo) {
  // -lo overflows for -2^31: that sample counts as the largest positive value.
  const std::int32_t neg = lo == std::numeric_limits<std::int32_t>::min()
                               ? std::numeric_limits<std::int32_t>::max()
                               : -lo;
  return std::max({hi, neg, std::int32_t{0}});
}

std::int32_t Peak(const std::int32_t* samples, std::size_t count) {
  if (count == 0) return 0;
  // Starting at 0 keeps hi from going negative and lo from going positive, so samples of one sign
  // leave the other extreme at 0.
  std::int32_t hi[8] = {}, lo[8] = {};
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8)
    for (std::size_t k = 0; k < 8; ++k) {
      hi[k] = std::max(hi[k], samples[i + k]);
      lo[k] = std::min(lo[k], samples[i + k]);
    }
  std::int32_t h = 0, l = 0;
  for (std::size_t k = 0; k < 8; ++k) {
    h = std::max(h, hi[k]);
    l = std::min(l, lo[k]);
  }
  for (; i < count; ++i) {
    h = std::max(h, samples[i]);
    l = std::min(l, samples[i]);
  }
  return PeakOf(h, l);
}

std::int32_t ChannelPeak(const std::int32_t* samples, int channel, std::size_t frames, int channels) {
  // Checked before the pointer is formed. For channel 1 of 2 the loop then visits samples 1, 3, 5
  // and so on.
  if (frames == 0 || channels < 1 || channel < 0 || channel >= channels) return 0;
  const std::int32_t* p = samples + channel;
  std::int32_t h = 0, l = 0;
  for (std::size_t i = 0; i < frames; ++i, p += channels) {
    h = std::max(h, *p);
    l = std::min(l, *p);
  }
  return PeakOf(h, l);
}

// Squares of (x >> 5) are below 2^52, so 2048 of them fit in an unsigned 64-bit sum;
// chunk sums are gathered in 128 bits.
static constexpr std::size_t kSquareChunk = 2048;

// Truncating division; count must not be 0, which both callers rule out first.
static std::int64_t MeanOf(unsigned __int128 total, std::size_t count) {
  return static_cast<std::int64_t>(total / count);
}

std::int64_t MeanSquare(const std::int32_t* samples, std::size_t count) {
  if (count == 0) return 0;
  unsigned __int128 total = 0;
  for (std::size_t start = 0; start < count; start += kSquareChunk) {
    const std::size_t end = std::min(count, start + kSquareChunk);
    std::uint64_t acc[4] = {};
    std::size_t i = start;
    for (; i + 4 <= end; i += 4)
      for (std::size_t k = 0; k < 4; ++k) {
        const std::int64_t v = samples[i + k] >> 5;
        acc[k] += static_cast<std::uint64_t>(v * v);
      }
    // Each lane holds at most 512 squares, under 2^61, so the first two can still be added in 64
    // bits before widening.
    unsigned __int128 chunk = static_cast<unsigned __int128>(acc[0] + acc[1]) + acc[2] + acc[3];
    // Runs only in the last chunk, for up to three samples, because 2048 is a multiple of four.
    for (; i < end; ++i) {
      const std::int64_t v = samples[i] >> 5;
      chunk += static_cast<std::uint64_t>(v * v);
    }
    total += chunk;
  }
  return MeanOf(total, count);
}

std::int64_t ChannelMeanSquare(const std::int32_t* samples, int channel, std::size_t frames,
                               int channels) {
  if (frames == 0 || channels < 1 || channel < 0 || channel >= channels) return 0;
  unsigned __int128 total = 0;
  const std::int32_t* p = samples + channel;
  for (std::size_t i = 0; i < frames; ++i, p += channels) {
    const std::int64_t v = *p >> 5;
    total += static_cast<std::uint64_t>(v * v);
  }
  return MeanOf(total, frames);
}

// Rounds half away from zero: the half is added on the side of the sign and the cast then cuts it
// off. A peak of 65536 is -6.02 dB, becomes -6.52 and gives -6.
static int RoundedDb(double db, bool atOrAboveReference) {
  db += atOrAboveReference ? 0.5 : -0.5;
  db = std::clamp(db, -127.0, 127.0);
  return static_cast<int>(db);  // truncation toward zero
}

int PeakDb(std::int64_t peak) {
  // The smallest real peak, 1, comes out as -102, so -127 from here means no signal.
  if (peak == 0) return -127;
  if (peak < 0) return -127;  // not a magnitude: treat as no signal
  return RoundedDb(20.0 * std::log10(static_cast<double>(peak) / 131072.0), peak >= 131072);
}

int PowerDb(std::int64_t meanSquare) {
  if (meanSquare <= 0) return -127;
  return RoundedDb(10.0 * std::log10(static_cast<double>(meanSquare) / 8388626.0),
                   meanSquare >= 8388626);
}

namespace {

std::int32_t gainStorage[256];
std::int32_t powerStorage[256];

std::int32_t TableEntry(double value) {
  const double v = value * 16777216.0 + 0.5;
  // Compared before the cast, since converting an out-of-range double to an integer is undefined.
  // Factors of 128 and more hit the cap: gains from 43 dB, powers from 22 dB.
  if (v >= 2147483647.0) return 2147483647;
  return static_cast<std::int32_t>(v);
}

struct TableBuilder {
  TableBuilder() {
    // Entries for -128 and -127 are skipped and keep the zero that static storage starts with.
    for (int i = -126; i <= 127; ++i) {
      gainStorage[i + 128] = TableEntry(std::pow(10.0, i / 20.0));
      powerStorage[i + 128] = TableEntry(std::pow(10.0, i / 10.0));
    }
  }
};

// Runs before the ordinary static initialisers of every other file.
__attribute__((init_priority(101))) TableBuilder tableBuilder;

}  // namespace

// Points at the 0 dB entry in the middle, so indices -128 to 127 land on storage 0 to 255.
const std::int32_t* const DbGainTable = gainStorage + 128;
const std::int32_t* const DbPowerTable = powerStorage + 128;

std::int32_t DbGain(int db) { return DbGainTable[std::clamp(db, -128, 127)]; }
std::int32_t DbPower(int db) { return DbPowerTable[std::clamp(db, -128, 127)]; }

int LevelRecord::Single() const {
  if (count == 0) return -127;
  if (count == 1) return levels[0];
  // Levels -20, -6 and 0 give -6: the third channel is not looked at.
  return std::max(levels[0], levels[1]);
}

}  // namespace tav
