// Finds the format and the sample data of a RIFF WAVE file: chunks before "RIFF",
// between and after are skipped, chunk sizes are padded to even numbers, the "fmt "
// chunk must hold 14 to 8192 bytes, channels 1..255 and rate 1..192000. Reads with
// pread, so the descriptor's file position is not used. Safe from any thread for
// different descriptors.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/wav/WavError.h"
#include "platform/acm/WaveFormat.h"

namespace tav {

struct WavLayout {
  acm::WaveFormat format;
  std::int64_t formatOffset = 0;  // file offset of the "fmt " chunk header
  std::int64_t dataStart = 0;     // file offset of the first sample byte
  std::uint32_t dataSize = 0;     // as the "data" chunk header says (may exceed the file)
};

// False with error filled when the file is not a usable WAV file.
bool ParseWavLayout(int fd, WavLayout& layout, WavError& error);

// pread that retries after signals and short reads; bytes read, -1 on error.
std::ptrdiff_t ReadFully(int fd, std::int64_t offset, void* buffer, std::size_t size);

}  // namespace tav
