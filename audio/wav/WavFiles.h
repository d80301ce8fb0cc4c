// Opening WAV files for reading and writing. File names are resolved without regard
// to case (platform/fs). Failures never throw: a reader that cannot be opened is an
// empty handle (callers then try MP3), a compressed file without a codec is an
// invalid source, a writer whose file cannot be created is an invalid sink. Every
// failure is also logged (AudioLog). Safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "audio/stream/AudioStream.h"
#include "audio/wav/LWavWriter.h"
#include "audio/wav/UniqueFd.h"
#include "audio/wav/WavError.h"
#include "platform/acm/WaveFormat.h"

namespace tav {

// A source for a PCM or compressed WAV file; empty when the file cannot be opened or
// is not a usable WAV file.
SourceRef OpenAudioReader(std::string_view path);
// The same on an open descriptor (taken over). error, when given, says why the
// result is empty; nothing is logged.
SourceRef OpenAudioReaderFd(UniqueFd fd, WavError* error = nullptr);

// The system's PCM writer: bitsPerSample 1..8 writes 8-bit, 9..16 16-bit, above 16
// 32-bit samples. An existing file is kept up to startFrame (negative: 0) and
// written on from there. mode: kLive for recordings (header synced as it grows),
// kWhole for files used once complete (synced once at the end).
SinkRef OpenWavWriter(std::string_view path, std::int32_t sampleRate, std::int64_t startFrame,
                      int bitsPerSample, int channels, WavWriteMode mode = WavWriteMode::kLive);

// A writer for any format, for files made whole (conversions): PCM goes to
// OpenWavWriter (from frame 0, kWhole), other formats to a compressed writer that
// creates the file anew.
SinkRef OpenFormatWriter(std::string_view path, const acm::WaveFormat& format);

}  // namespace tav
