// The four-byte header in front of every MPEG audio frame, restricted to what this
// reader accepts: Layer III of MPEG-1, MPEG-2 and MPEG-2.5, with a bitrate from the
// tables (no free format). Pure functions; any thread.
#pragma once

#include <cstdint>

namespace tav {

struct Mp3FrameHeader {
  // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5: the sampling frequency is shifted right by it.
  int rateShift = 0;
  bool protection = false;  // a 16-bit CRC follows the header
  int bitrateIndex = 0;
  int sampleRateIndex = 0;
  bool padding = false;
  int mode = 0;  // 3 is single channel
  int modeExtension = 0;

  std::int32_t BitrateBps() const;
  std::int32_t SampleRate() const;
  int Channels() const { return mode == 3 ? 1 : 2; }
  int SamplesPerFrame() const { return rateShift == 0 ? 1152 : 576; }
  // 144 (72 below MPEG-1) x bitrate / rate + padding, header included.
  int FrameBytes() const;
  // 144 or 72: bytes per frame per (bit/s per Hz).
  int BytesFactor() const { return rateShift == 0 ? 144 : 72; }
  // The same stream: version and sampling frequency agree, so frames can follow each other.
  bool SameStream(const Mp3FrameHeader& other) const {
    return rateShift == other.rateShift && sampleRateIndex == other.sampleRateIndex;
  }
};

// Parses b[0..3]; false when the bytes are not a header this reader decodes.
bool ParseMp3FrameHeader(const std::uint8_t* b, Mp3FrameHeader& out);

}  // namespace tav
