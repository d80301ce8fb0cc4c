// Why a file could not be read as WAV: what went wrong, at which byte, in words.
#pragma once

#include <cstdint>
#include <string>

namespace tav {

enum class WavErrorCategory {
  Io,         // the file could not be opened or read
  NotWave,    // no "RIFF" ... "WAVE" header was found
  Chunk,      // a chunk is malformed or a required chunk is missing
  Format,     // the "fmt " chunk holds values the system does not accept
  Truncated,  // the file ends inside a header or chunk
};

const char* ToString(WavErrorCategory category);

struct WavError {
  WavErrorCategory category = WavErrorCategory::Io;
  std::int64_t offset = 0;
  std::string message;

  // "format error at byte 20: fmt chunk of 12 bytes (14 to 8192 expected)"
  std::string ToString() const;
};

}  // namespace tav
