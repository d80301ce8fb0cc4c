#include "audio/mp3/Mp3FrameHeader.h"

namespace tav {
namespace {

// Layer III bitrates in kbit/s by index; 0 marks free format (index 0) and the
// forbidden index 15, neither of which is accepted.
constexpr std::int32_t kBitrateMpeg1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
constexpr std::int32_t kBitrateMpeg2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
constexpr std::int32_t kSampleRateMpeg1[3] = {44100, 48000, 32000};

}  // namespace

std::int32_t Mp3FrameHeader::BitrateBps() const {
  return (rateShift == 0 ? kBitrateMpeg1 : kBitrateMpeg2)[bitrateIndex & 15] * 1000;
}

std::int32_t Mp3FrameHeader::SampleRate() const {
  return kSampleRateMpeg1[sampleRateIndex % 3] >> rateShift;
}

int Mp3FrameHeader::FrameBytes() const {
  return BytesFactor() * BitrateBps() / SampleRate() + (padding ? 1 : 0);
}

bool ParseMp3FrameHeader(const std::uint8_t* b, Mp3FrameHeader& out) {
  if (b[0] != 0xFF || b[1] < 0xE0) return false;
  if (((b[1] >> 1) & 3) != 1) return false;  // layer bits 01: Layer III
  int version = (b[1] >> 3) & 3;
  if (version == 1) return false;  // reserved
  int bitrateIndex = b[2] >> 4;
  int rateIndex = (b[2] >> 2) & 3;
  // A reserved sampling frequency would leave the rate undefined.
  if (rateIndex == 3) return false;
  Mp3FrameHeader h;
  h.rateShift = version == 3 ? 0 : version == 2 ? 1 : 2;
  h.bitrateIndex = bitrateIndex;
  if (h.BitrateBps() == 0) return false;
  h.protection = (b[1] & 1) == 0;
  h.sampleRateIndex = rateIndex;
  h.padding = (b[2] >> 1) & 1;
  h.mode = b[3] >> 6;
  h.modeExtension = (b[3] >> 4) & 3;
  out = h;
  return true;
}

}  // namespace tav
