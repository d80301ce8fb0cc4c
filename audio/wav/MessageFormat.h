// The message compression format file (".wff" beside settings.ini): exactly 1024
// bytes holding a WAVEFORMATEX with its extra bytes at offset 0. A missing or short file,
// or one whose extra bytes (cbSize) run past the 1024, means PCM, 8000 Hz, 8 bits,
// mono. Safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/acm/WaveFormat.h"

namespace tav {

inline constexpr std::size_t kMessageFormatFileBytes = 1024;

// settings.ini's path with its extension replaced by ".wff".
std::string MessageFormatPath(std::string_view settingsPath);

// The format the owner chose, or the default when the file is missing or short.
acm::WaveFormat ReadMessageFormat(std::string_view wffPath);
acm::WaveFormat DefaultMessageFormat();

// Writes the 1024-byte file; false when the format does not fit or writing fails.
bool WriteMessageFormat(std::string_view wffPath, const acm::WaveFormat& format);

}  // namespace tav
