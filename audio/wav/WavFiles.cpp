/*
 * Chooses the reader or writer class for a WAV file by its effective format tag. For reading, the
 * layout is parsed first, then the descriptor moves into LWavReader for PCM or LAcmReader for
 * other tags. OpenAudioReader adds opening by path and logs why a result is empty. For writing,
 * PCM goes to LWavWriter and the rest to LAcmWriter.
 */
#include "audio/wav/WavFiles.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "audio/wav/AudioLog.h"
#include "audio/wav/LAcmReader.h"
#include "audio/wav/LAcmWriter.h"
#include "audio/wav/LWavReader.h"
#include "audio/wav/LWavWriter.h"
#include "audio/wav/WavParser.h"
#include "platform/fs/Fs.h"

namespace tav {

namespace {

// Bytes per sample of PCM data; 0 for sample sizes no reader decodes.
int PcmBytesPerSample(int bits) {
  // Sizes are rounded up to whole bytes: 12 bits take 2, 20 bits take 3.
  if (bits <= 8) return 1;
  if (bits <= 16) return 2;
  if (bits <= 24) return 3;
  if (bits <= 32) return 4;
  return 0;
}

}  // namespace

SourceRef OpenAudioReaderFd(UniqueFd fd, WavError* error) {
  WavError local;
  // err refers to a real object even when the caller passes null, so the code below can fill it
  // without a test.
  WavError& err = error ? *error : local;
  if (!fd) {
    err = WavError{WavErrorCategory::Io, 0, "no file"};
    return nullptr;
  }
  WavLayout layout;
  if (!ParseWavLayout(fd.get(), layout, err)) return nullptr;
  acm::WaveFormat format = layout.format;
  const std::uint16_t tag = format.EffectiveTag();
  if (tag != format.formatTag) {
    // WAVE_FORMAT_EXTENSIBLE with a standard sub-format reads as that format.
    format.formatTag = tag;
    // The extra bytes described the extensible form and mean nothing under the plain tag.
    format.extra.clear();
  }
  const auto rate = static_cast<std::int32_t>(format.samplesPerSec);
  const auto ch = static_cast<std::uint8_t>(format.channels);
  if (tag == acm::kTagPcm) {
    const int bytes = PcmBytesPerSample(format.bitsPerSample);
    auto reader = MakeRef<LWavReader>(std::move(fd), rate, ch, bytes ? bytes : 4, layout.dataStart);
    if (!bytes) {
      LogAudio("PCM with " + std::to_string(format.bitsPerSample) + " bits per sample is not supported");
      reader->flags |= kStreamInvalid;
    }
    return reader;
  }
  return MakeRef<LAcmReader>(std::move(fd), format, layout.dataStart, layout.dataSize);
}

SourceRef OpenAudioReader(std::string_view path) {
  UniqueFd fd(fs::OpenFd(path, O_RDONLY | O_CLOEXEC));
  if (!fd) {
    // A missing file is an ordinary answer (callers probe); anything else is worth a line.
    if (errno != ENOENT) LogAudio("cannot open " + std::string(path) + ": " + std::strerror(errno));
    return nullptr;
  }
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  WavError error;
  SourceRef source = OpenAudioReaderFd(std::move(fd), &error);
  if (!source) LogAudio(std::string(path) + ": " + error.ToString());
  return source;
}

SinkRef OpenWavWriter(std::string_view path, std::int32_t sampleRate, std::int64_t startFrame,
                      int bitsPerSample, int channels, WavWriteMode mode) {
  // 24 bits go to 4 bytes, because LWavWriter has no 3-byte conversion.
  const int bytes = bitsPerSample <= 8 ? 1 : bitsPerSample <= 16 ? 2 : 4;
  // A count outside 1 to 255 becomes 0; a plain cast would turn 257 into 1 channel.
  const auto ch = static_cast<std::uint8_t>(channels > 0 && channels <= 255 ? channels : 0);
  return MakeRef<LWavWriter>(path, sampleRate, ch, bytes, startFrame, mode);
}

SinkRef OpenFormatWriter(std::string_view path, const acm::WaveFormat& format) {
  // The effective tag sends extensible PCM to the PCM writer too, whose header then carries the
  // plain PCM tag.
  if (format.EffectiveTag() == acm::kTagPcm) {
    return OpenWavWriter(path, static_cast<std::int32_t>(format.samplesPerSec), 0, format.bitsPerSample,
                         format.channels, WavWriteMode::kWhole);
  }
  return MakeRef<LAcmWriter>(path, format);
}

}  // namespace tav
