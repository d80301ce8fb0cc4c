// Feeds arbitrary bytes to the MP3 reader as a file: opening, reading in odd blocks,
// seeking (before, inside and beyond the audio) must never crash or hang.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/mp3/LMp3Reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fd = memfd_create("mp3fuzz", 0);
  if (fd < 0) return 0;
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  {
    tav::SourceRef s = tav::OpenMp3Reader(path);
    std::vector<std::int32_t> buf(8192 * 2);
    // The last bytes choose the seek points, so the fuzzer can steer them.
    std::int64_t a = size > 1 ? data[size - 1] : 0, b = size > 2 ? data[size - 2] : 0;
    const std::int64_t len = s->GetLength();
    s->Read(buf.data(), 1000);
    s->Seek(len * a / 255);
    s->Read(buf.data(), 8192);
    s->Seek(-static_cast<std::int64_t>(b) * 7);
    s->Read(buf.data(), 3000);
    s->Seek(len + b * 1000);
    s->Read(buf.data(), 500);
    for (int i = 0; i < 64 && s->GetPosition() < s->GetLength(); ++i) s->Read(buf.data(), 8192);
  }
  close(fd);
  return 0;
}
