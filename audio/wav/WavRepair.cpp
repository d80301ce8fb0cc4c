/*
 * Compares the data size in a WAV header with the bytes that follow it on disk and lowers the
 * header sizes when they claim too much. ParseWavLayout supplies the data position and frame size,
 * fstat the real length, and Put32At writes the little-endian fields in place.
 */
#include "audio/wav/WavRepair.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "audio/wav/UniqueFd.h"
#include "audio/wav/WavParser.h"
#include "platform/fs/Fs.h"

namespace tav {
namespace {

std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool Put32At(int fd, std::int64_t offset, std::uint32_t v) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                             static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  return ::pwrite(fd, b, 4, static_cast<off_t>(offset)) == 4;
}

}  // namespace

WavRepair RepairWavLength(std::string_view path) {
  UniqueFd fd(fs::OpenFd(path, O_RDWR | O_CLOEXEC));
  if (!fd) return WavRepair::kNotWav;
  WavLayout layout;
  WavError error;
  struct stat st {};
  if (!ParseWavLayout(fd.get(), layout, error) || ::fstat(fd.get(), &st) != 0) return WavRepair::kNotWav;
  const std::int64_t held = st.st_size - layout.dataStart;
  if (held < 0 || layout.dataSize <= held) return WavRepair::kWhole;
  const std::int64_t align = layout.format.blockAlign > 0 ? layout.format.blockAlign : 1;
  // Rounds down to whole frames: with 1003 bytes held and a blockAlign of 4, size is 1000, and a
  // claimed 5000 makes cut 4000. The cast cannot lose bits, since held is below the 32-bit
  // dataSize here.
  const auto size = static_cast<std::uint32_t>(held / align * align);
  const std::uint32_t cut = layout.dataSize - size;
  std::uint8_t riff[8];
  if (ReadFully(fd.get(), 0, riff, sizeof riff) != 8) return WavRepair::kNotWav;
  const std::uint32_t riffSize = Get32(riff + 4);
  if (!Put32At(fd.get(), layout.dataStart - 4, size)) return WavRepair::kNotWav;
  // A RIFF size smaller than cut is left alone, as the unsigned subtraction would wrap.
  if (riffSize >= cut) Put32At(fd.get(), 4, riffSize - cut);
  ::fdatasync(fd.get());
  return WavRepair::kRepaired;
}

}  // namespace tav
