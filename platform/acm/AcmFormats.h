// The data side of the message format chooser: which compressed formats can be
// written from 16-bit PCM, how each is named to the owner, and whether a converter
// for a given format exists. The dialog that shows the list belongs to the user
// interface. Safe from any thread (each call opens its own codecs).
#pragma once

#include <string>
#include <vector>

#include "platform/acm/WaveFormat.h"

namespace tav::acm {

struct FormatChoice {
  WaveFormat format;     // complete WAVEFORMATEX, extra bytes as Windows writes them
  std::string name;      // "IMA ADPCM, 8.000 kHz, 4 Bit, Mono"
  std::string tagName;   // "IMA ADPCM"
};

// Every format that can be encoded from 16-bit PCM, in a stable order (by format,
// then rate, channels, bit rate). channels 0 lists all, otherwise only that count.
std::vector<FormatChoice> EncodableFormats(int channels);

// The owner's name of any format, PCM included; unknown tags show their number.
std::string FormatName(const WaveFormat& format);
std::string FormatTagName(std::uint16_t tag);

// Whether a stream from 16-bit PCM with the format's rate and channels to the format
// can be opened (query only).
bool ConverterExists(const WaveFormat& format);

}  // namespace tav::acm
