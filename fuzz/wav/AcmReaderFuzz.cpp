// Coded data behind a well-formed header: the first bytes choose the format and its
// header values, the rest is the "data" chunk. This reaches every decoder with
// plausible and implausible parameters without the fuzzer having to find a header.
#include <vector>

#include "audio/wav/AudioLog.h"
#include "audio/wav/LAcmReader.h"
#include "fuzz/wav/FuzzFile.h"
#include "platform/acm/WaveFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    tav::SetAudioLogSink([](std::string_view) {});
    return true;
  }();
  (void)quiet;
  if (size < 8) return 0;
  using namespace tav::acm;
  static const std::uint16_t kTags[] = {kTagImaAdpcm, kTagMsAdpcm, kTagGsm610, kTagMuLaw, kTagALaw, kTagG726,
                                        kTagMp3,      kTagMpeg,    kTagG722,   kTagIeeeFloat, 0x0022, 0x0042, 0x0020};
  static const std::uint32_t kRates[] = {8000, 11025, 16000, 22050, 44100, 48000, 1, 192000};
  WaveFormat f;
  f.formatTag = kTags[data[0] % (sizeof kTags / sizeof kTags[0])];
  f.channels = static_cast<std::uint16_t>(data[1] % 4 == 3 ? data[1] : data[1] % 4 + 1);
  if (f.channels == 0) f.channels = 1;
  f.samplesPerSec = kRates[data[2] % 8];
  f.blockAlign = static_cast<std::uint16_t>(data[3] | (data[4] << 8));
  f.bitsPerSample = data[5];
  f.avgBytesPerSec = static_cast<std::uint32_t>(data[6]) * 1000;
  const std::size_t extra = data[7] % 40;
  if (8 + extra > size) return 0;
  f.extra.assign(data + 8, data + 8 + extra);
  const std::uint8_t* coded = data + 8 + extra;
  const std::size_t codedSize = size - 8 - extra;

  // Header bytes are not read by the reader; the data starts at offset 0.
  tav::UniqueFd fd = tav::fuzz::MemoryFile(coded, codedSize);
  auto reader = tav::MakeRef<tav::LAcmReader>(std::move(fd), f, 0, static_cast<std::uint32_t>(codedSize));
  if (reader->IsValid()) tav::fuzz::Exercise(*reader);
  return 0;
}
