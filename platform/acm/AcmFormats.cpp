/*
 * Builds the wave headers of the compressed formats that can be offered for writing and keeps
 * those for which a converter really opens. Small builders fill one header per codec, deriving
 * block size, byte rate and extra bytes from rate and channels. EncodableFormats runs them over
 * fixed tables, tests the results through ConverterExists and names the survivors. The derived
 * fields must agree with the encoder, because opening a stream compares several of them. Nothing
 * is cached here, so a new call probes the codecs again.
 */
#include "platform/acm/AcmFormats.h"

#include <cstdio>

#include "platform/acm/AcmCodecs.h"
#include "platform/acm/AcmStream.h"

namespace tav::acm {

namespace {

// Low byte first, as wave headers are little-endian. Negative values come out in two's complement:
// -208 is stored as the bytes 30 FF.
void Put16(std::vector<std::uint8_t>& out, int v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// ADPCM blocks grow with the rate as in Windows-made files: 256 bytes per channel
// up to 11 kHz, 512 up to 22 kHz, 1024 above.
std::uint16_t AdpcmBlockAlign(std::uint32_t rate, int channels) {
  const int perChannel = rate <= 11025 ? 256 : rate <= 22050 ? 512 : 1024;
  return static_cast<std::uint16_t>(perChannel * channels);
}

WaveFormat Ima(std::uint32_t rate, int ch) {
  WaveFormat f;
  f.formatTag = kTagImaAdpcm;
  f.channels = static_cast<std::uint16_t>(ch);
  f.samplesPerSec = rate;
  f.blockAlign = AdpcmBlockAlign(rate, ch);
  f.bitsPerSample = 4;
  // A block starts with 4 bytes per channel that already hold one sample, hence the + 1; the rest
  // is 4-bit codes. Mono at 8000 Hz: (256 - 4) * 8 / 4 + 1 = 505 samples, and 8000 * 256 / 505
  // gives 4055 bytes per second.
  const int spb = (f.blockAlign - 4 * ch) * 8 / (4 * ch) + 1;
  f.avgBytesPerSec = rate * f.blockAlign / spb;
  Put16(f.extra, spb);
  return f;
}

WaveFormat MsAdpcm(std::uint32_t rate, int ch) {
  // The seven standard coefficient pairs every MS ADPCM file carries.
  static const int kCoef[7][2] = {{256, 0}, {512, -256}, {0, 0},     {192, 64},
                                  {240, 0}, {460, -208}, {392, -232}};
  WaveFormat f;
  f.formatTag = kTagMsAdpcm;
  f.channels = static_cast<std::uint16_t>(ch);
  f.samplesPerSec = rate;
  f.blockAlign = AdpcmBlockAlign(rate, ch);
  f.bitsPerSample = 4;
  // The 7 header bytes per channel carry two samples, and each further byte holds two codes: 256
  // bytes mono give 249 * 2 + 2 = 500.
  const int spb = (f.blockAlign - 7 * ch) * 2 / ch + 2;
  f.avgBytesPerSec = rate * f.blockAlign / spb;
  Put16(f.extra, spb);
  // With the sample count before it and the seven pairs after it this makes 32 extra bytes.
  // Opening the encoder compares them byte for byte with its own, so neither order nor values may
  // change.
  Put16(f.extra, 7);
  for (const auto& c : kCoef) {
    Put16(f.extra, c[0]);
    Put16(f.extra, c[1]);
  }
  return f;
}

WaveFormat Gsm(std::uint32_t rate) {
  WaveFormat f;
  f.formatTag = kTagGsm610;
  f.channels = 1;
  f.samplesPerSec = rate;
  f.blockAlign = 65;
  f.bitsPerSample = 0;
  // One block of 65 bytes holds 320 samples, so 8000 Hz needs 1625 bytes per second.
  f.avgBytesPerSec = rate * 65 / 320;
  Put16(f.extra, 320);
  return f;
}

WaveFormat G711(std::uint16_t tag, std::uint32_t rate, int ch) {
  WaveFormat f;
  f.formatTag = tag;
  f.channels = static_cast<std::uint16_t>(ch);
  f.samplesPerSec = rate;
  f.blockAlign = static_cast<std::uint16_t>(ch);
  f.bitsPerSample = 8;
  f.avgBytesPerSec = rate * ch;
  return f;
}

WaveFormat G726(int bits) {
  WaveFormat f;
  f.formatTag = kTagG726;
  f.channels = 1;
  f.samplesPerSec = 8000;
  f.bitsPerSample = static_cast<std::uint16_t>(bits);
  // The smallest run of whole bytes that holds whole samples.
  f.blockAlign = static_cast<std::uint16_t>(bits % 2 ? bits : 1);
  f.avgBytesPerSec = 1000 * bits;
  return f;
}

WaveFormat G722() {
  WaveFormat f;
  f.formatTag = kTagG722;
  f.channels = 1;
  f.samplesPerSec = 16000;
  f.bitsPerSample = 4;
  f.blockAlign = 1;
  f.avgBytesPerSec = 8000;
  return f;
}

WaveFormat Mp3(std::uint32_t rate, int ch, int kbps) {
  WaveFormat f;
  f.formatTag = kTagMp3;
  f.channels = static_cast<std::uint16_t>(ch);
  f.samplesPerSec = rate;
  // 1000 bits are 125 bytes, so 128 kBit/s is stored as 16000; FormatName turns it back the same
  // way.
  f.avgBytesPerSec = static_cast<std::uint32_t>(kbps) * 125;
  f.blockAlign = 1;
  f.bitsPerSample = 0;
  // MPEGLAYER3WAVEFORMAT: wID, fdwFlags, nBlockSize, nFramesPerBlock, nCodecDelay.
  const int samplesPerFrame = rate >= 32000 ? 1152 : 576;
  Put16(f.extra, 1);
  Put16(f.extra, 2);
  // Bytes in one frame, rounded down: 1152 / 8 * 128 * 1000 / 44100 = 417.
  Put16(f.extra, samplesPerFrame / 8 * kbps * 1000 / static_cast<int>(rate));
  Put16(f.extra, 1);
  Put16(f.extra, 1393);
  return f;
}

std::string RateText(std::uint32_t rate) {
  char buf[32];
  // The fraction is padded to three digits, so 22050 reads "22.050 kHz" and not "22.50 kHz".
  std::snprintf(buf, sizeof buf, "%u.%03u kHz", rate / 1000, rate % 1000);
  return buf;
}

std::string ChannelText(int ch) {
  if (ch == 1) return "Mono";
  if (ch == 2) return "Stereo";
  return std::to_string(ch) + " Channels";
}

}  // namespace

std::string FormatTagName(std::uint16_t tag) {
  if (tag == kTagPcm) return "PCM";
  // Float is looked up with its 32-bit width; the other tags pass 0 because no width is known
  // here.
  if (const CodecInfo* c = FindCodec(tag, tag == kTagIeeeFloat ? 32 : 0)) return c->name;
  char buf[32];
  std::snprintf(buf, sizeof buf, "Format 0x%04X", tag);
  return buf;
}

std::string FormatName(const WaveFormat& f) {
  std::string name = FormatTagName(f.EffectiveTag());
  if (f.EffectiveTag() == kTagMp3) {
    name += ", " + std::to_string(f.avgBytesPerSec * 8 / 1000) + " kBit/s";
  }
  name += ", " + RateText(f.samplesPerSec);
  // Formats with no fixed sample width, such as MP3 and GSM here, store 0 and leave this part out.
  if (f.bitsPerSample) name += ", " + std::to_string(f.bitsPerSample) + " Bit";
  name += ", " + ChannelText(f.channels);
  return name;
}

bool ConverterExists(const WaveFormat& format) {
  // The PCM side copies rate and channels because a stream neither resamples nor remixes. The
  // query opens the codec and closes it again, so this costs more than a table lookup.
  const WaveFormat pcm = WaveFormat::Pcm(format.samplesPerSec, format.channels ? format.channels : 1, 16);
  return AcmStream::Query(pcm, format);
}

std::vector<FormatChoice> EncodableFormats(int channels) {
  std::vector<WaveFormat> candidates;
  const std::uint32_t pcmRates[] = {8000, 11025, 22050, 44100};
  for (std::uint32_t r : pcmRates)
    for (int ch = 1; ch <= 2; ++ch) candidates.push_back(Ima(r, ch));
  for (std::uint32_t r : pcmRates)
    for (int ch = 1; ch <= 2; ++ch) candidates.push_back(MsAdpcm(r, ch));
  candidates.push_back(Gsm(8000));
  for (std::uint16_t tag : {kTagMuLaw, kTagALaw})
    for (std::uint32_t r : pcmRates)
      for (int ch = 1; ch <= 2; ++ch) candidates.push_back(G711(tag, r, ch));
  for (int bits = 2; bits <= 5; ++bits) candidates.push_back(G726(bits));
  candidates.push_back(G722());
  // Bit rates are per channel and get multiplied by the channel count: 64 in a row becomes 128
  // kBit/s in stereo. A 0 fills an unused place and is skipped.
  struct Mp3Row {
    std::uint32_t rate;
    int kbps[4];
  };
  const Mp3Row mp3[] = {{8000, {8, 16, 24, 32}},   {11025, {16, 24, 32, 0}},
                        {16000, {16, 24, 32, 48}}, {22050, {24, 32, 48, 64}},
                        {44100, {64, 96, 128, 0}}, {48000, {64, 96, 128, 0}}};
  for (const Mp3Row& row : mp3)
    for (int ch = 1; ch <= 2; ++ch)
      for (int kbps : row.kbps)
        if (kbps) candidates.push_back(Mp3(row.rate, ch, kbps * ch));

  std::vector<FormatChoice> out;
  for (const WaveFormat& f : candidates) {
    // Filtering by channels comes before the probe, which would otherwise open an encoder for a
    // format that is dropped anyway.
    if (channels != 0 && f.channels != channels) continue;
    if (!ConverterExists(f)) continue;
    out.push_back(FormatChoice{f, FormatName(f), FormatTagName(f.formatTag)});
  }
  return out;
}

}  // namespace tav::acm
