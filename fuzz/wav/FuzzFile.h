// Puts fuzzer input into an anonymous in-memory file, so the readers see a real
// descriptor without touching the disk.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "audio/wav/UniqueFd.h"

namespace tav::fuzz {

inline UniqueFd MemoryFile(const std::uint8_t* data, std::size_t size) {
  UniqueFd fd(::memfd_create("tavfuzz", MFD_CLOEXEC));
  std::size_t done = 0;
  while (fd && done < size) {
    const ssize_t n = ::write(fd.get(), data + done, size - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return fd;
}

// Reads a bounded amount from a source, with seeks to the places readers go.
template <class Source>
void Exercise(Source& s) {
  static std::int32_t buffer[8192 * 255];
  const std::int64_t length = s.GetLength();
  for (int i = 0; i < 8; ++i) {
    s.Read(buffer, 4096);
    if (s.GetPosition() >= s.GetLength()) break;
  }
  for (std::int64_t frame : {std::int64_t{-100}, length / 2, length - 1, length + 10, std::int64_t{1}}) {
    s.Seek(frame);
    s.Read(buffer, 1000);
  }
}

}  // namespace tav::fuzz
