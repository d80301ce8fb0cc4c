/*
 * Converts between the packed little-endian bytes of a wave format header and the WaveFormat
 * value, field by field through small read and write helpers, so neither host byte order nor
 * struct padding matters. Reading accepts short headers and turns absent fields into 0. The
 * queries on the extra bytes check their length before touching them.
 */
#include "platform/acm/WaveFormat.h"

#include <algorithm>

namespace tav::acm {

namespace {

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The twelve bytes that follow the tag in every standard KSDATAFORMAT_SUBTYPE GUID.
constexpr std::uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                             0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

}  // namespace

WaveFormat WaveFormat::Pcm(std::uint32_t rate, std::uint16_t ch, std::uint16_t bits) {
  WaveFormat f;
  f.formatTag = kTagPcm;
  f.channels = ch;
  f.samplesPerSec = rate;
  f.bitsPerSample = bits;
  // Bits are rounded up to whole bytes per sample: 12-bit stereo gives 2 * ((12 + 7) / 8) = 4
  // bytes a frame, so 32000 bytes a second at 8000 Hz.
  f.blockAlign = static_cast<std::uint16_t>(ch * ((bits + 7) / 8));
  f.avgBytesPerSec = f.blockAlign * rate;
  return f;
}

WaveFormat WaveFormat::FromBytes(const std::uint8_t* p, std::size_t size) {
  WaveFormat f;
  f.formatTag = size >= 2 ? Le16(p) : 0;
  f.channels = size >= 4 ? Le16(p + 2) : 0;
  f.samplesPerSec = size >= 8 ? Le32(p + 4) : 0;
  f.avgBytesPerSec = size >= 12 ? Le32(p + 8) : 0;
  f.blockAlign = size >= 14 ? Le16(p + 12) : 0;
  f.bitsPerSample = size >= 16 ? Le16(p + 14) : 0;
  if (size >= kWaveFormatHeaderBytes) {
    // The smaller count keeps the copy inside the input: 20 bytes whose cbSize says 22 yield 20 -
    // 18 = 2 extra bytes.
    std::size_t cb = std::min<std::size_t>(Le16(p + 16), size - kWaveFormatHeaderBytes);
    f.extra.assign(p + kWaveFormatHeaderBytes, p + kWaveFormatHeaderBytes + cb);
  }
  return f;
}

std::vector<std::uint8_t> WaveFormat::ToBytes() const {
  std::vector<std::uint8_t> out;
  out.reserve(kWaveFormatHeaderBytes + extra.size());
  Put16(out, formatTag);
  Put16(out, channels);
  Put32(out, samplesPerSec);
  Put32(out, avgBytesPerSec);
  Put16(out, blockAlign);
  Put16(out, bitsPerSample);
  Put16(out, static_cast<std::uint16_t>(std::min<std::size_t>(extra.size(), 0xFFFF)));
  out.insert(out.end(), extra.begin(), extra.begin() + std::min<std::size_t>(extra.size(), 0xFFFF));
  return out;
}

std::uint16_t WaveFormat::EffectiveTag() const {
  // WAVEFORMATEXTENSIBLE: wValidBitsPerSample, dwChannelMask, then the GUID at 6.
  if (formatTag != kTagExtensible || extra.size() < 22) return formatTag;
  // The length test guarantees 6 + 16 = 22 bytes, so 14 can be compared from offset 8, just after
  // the two tag bytes.
  if (!std::equal(kSubFormatTail, kSubFormatTail + 14, extra.begin() + 8)) return formatTag;
  return Le16(extra.data() + 6);
}

std::uint16_t WaveFormat::ExtraWord(std::size_t offset) const {
  // Both bytes must be present: with 3 extra bytes, offset 1 is readable and offset 2 gives 0.
  if (offset + 2 > extra.size()) return 0;
  return Le16(extra.data() + offset);
}

}  // namespace tav::acm
