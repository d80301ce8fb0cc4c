/*
 * Walks a file's chunk headers from byte 0 with positioned reads, carrying one running offset from
 * the RIFF header through "fmt " to "data". ParseWavLayout drives the walk, FindChunk advances the
 * offset, and ReadFully does the reading. Failures go through Fail, which fills the caller's
 * WavError and yields the false that is passed up. The layout is filled along the way, so after a
 * failure it may be partly set.
 */
#include "audio/wav/WavParser.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tav {

const char* ToString(WavErrorCategory category) {
  switch (category) {
    case WavErrorCategory::Io: return "i/o error";
    case WavErrorCategory::NotWave: return "not a WAV file";
    case WavErrorCategory::Chunk: return "chunk error";
    case WavErrorCategory::Format: return "format error";
    case WavErrorCategory::Truncated: return "truncated file";
  }
  return "error";
}

std::string WavError::ToString() const {
  // The tav:: qualifier is needed because the member ToString hides the free function of that
  // name.
  return std::string(tav::ToString(category)) + " at byte " + std::to_string(offset) + ": " + message;
}

std::ptrdiff_t ReadFully(int fd, std::int64_t offset, void* buffer, std::size_t size) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      // An error after some bytes were read is returned as a short count, so -1 means that nothing
      // was read and errno tells why.
      return done ? static_cast<std::ptrdiff_t>(done) : -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::ptrdiff_t>(done);
}

namespace {

std::uint32_t Le32(const std::uint8_t* p) {
  // Each byte is widened before its shift, since p[3] << 24 on a promoted int could reach the sign
  // bit. Building the value from bytes also works for any alignment and host byte order.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool Fail(WavError& error, WavErrorCategory category, std::int64_t offset, std::string message) {
  error = WavError{category, offset, std::move(message)};
  return false;
}

// Moves `offset` to the header of the chunk named id, skipping others; size gets its
// size field.
bool FindChunk(int fd, std::int64_t& offset, const char* id, std::uint32_t& size, WavError& error) {
  for (;;) {
    std::uint8_t header[8];
    const std::ptrdiff_t n = ReadFully(fd, offset, header, sizeof header);
    if (n < 0) return Fail(error, WavErrorCategory::Io, offset, std::strerror(errno));
    if (n < 8) return Fail(error, WavErrorCategory::Chunk, offset, std::string("no \"") + id + "\" chunk");
    size = Le32(header + 4);
    // A match returns before the range check below, so the caller gets the size field of the
    // wanted chunk unchecked.
    if (std::memcmp(header, id, 4) == 0) return true;
    // Sizes of 2 GB and more are damage, not data (the field is signed for readers).
    if (size >= 0x80000000u) {
      return Fail(error, WavErrorCategory::Chunk, offset,
                  "chunk size " + std::to_string(size) + " out of range");
    }
    // The odd-size pad byte is not counted in the size field: size 5 moves on by 8 + 6 = 14 bytes.
    // Even size 0 moves on by 8, so the loop always progresses.
    offset += 8 + ((static_cast<std::int64_t>(size) + 1) & ~std::int64_t{1});
  }
}

}  // namespace

bool ParseWavLayout(int fd, WavLayout& layout, WavError& error) {
  std::int64_t offset = 0;
  std::uint8_t head[12];
  for (;;) {
    const std::ptrdiff_t n = ReadFully(fd, offset, head, sizeof head);
    if (n < 0) return Fail(error, WavErrorCategory::Io, offset, std::strerror(errno));
    // Reported at byte 0: after a step over what looked like a chunk, the offset
    // says nothing about a file that is simply not a WAV file.
    if (n < 12) {
      return Fail(error, WavErrorCategory::NotWave, 0, "no RIFF WAVE header");
    }
    if (std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) break;
    // Something else comes first: step over it as a chunk.
    const std::int64_t size = (static_cast<std::int64_t>(Le32(head + 4)) + 1) & ~std::int64_t{1};
    if (size <= 4) {
      return Fail(error, WavErrorCategory::NotWave, 0, "no RIFF WAVE header");
    }
    offset += 8 + size;
  }
  offset += 12;

  std::uint32_t size = 0;
  if (!FindChunk(fd, offset, "fmt ", size, error)) return false;
  // Kept because offset moves on, while the channel and rate errors below still point at this
  // chunk.
  layout.formatOffset = offset;
  // Checked before the vector is allocated, so a damaged size field cannot ask for more than 8192
  // bytes.
  if (size < 14 || size > 8192) {
    return Fail(error, WavErrorCategory::Format, offset,
                "fmt chunk of " + std::to_string(size) + " bytes (14 to 8192 expected)");
  }
  std::vector<std::uint8_t> fmt(size);
  const std::ptrdiff_t n = ReadFully(fd, offset + 8, fmt.data(), size);
  if (n < 0) return Fail(error, WavErrorCategory::Io, offset + 8, std::strerror(errno));
  if (n < static_cast<std::ptrdiff_t>(size)) {
    return Fail(error, WavErrorCategory::Truncated, offset + 8 + n, "file ends inside the fmt chunk");
  }
  layout.format = acm::WaveFormat::FromBytes(fmt.data(), fmt.size());
  offset += 8 + ((static_cast<std::int64_t>(size) + 1) & ~std::int64_t{1});

  // The search starts behind "fmt ", so a "data" chunk placed before it is not found.
  if (!FindChunk(fd, offset, "data", size, error)) return false;
  layout.dataStart = offset + 8;
  layout.dataSize = size;

  const acm::WaveFormat& f = layout.format;
  if (f.channels < 1 || f.channels > 255) {
    return Fail(error, WavErrorCategory::Format, layout.formatOffset,
                std::to_string(f.channels) + " channels (1 to 255 expected)");
  }
  if (f.samplesPerSec < 1 || f.samplesPerSec > 192000) {
    return Fail(error, WavErrorCategory::Format, layout.formatOffset,
                "sample rate " + std::to_string(f.samplesPerSec) + " (1 to 192000 expected)");
  }
  return true;
}

}  // namespace tav
