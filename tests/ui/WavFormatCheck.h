// What a test needs to know of a WAV file the program wrote: the format tag, channels,
// rate and bits of its "fmt " chunk, and its length in frames as our reader sees it.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "audio/wav/WavFiles.h"

namespace tav::test {

struct WavFormat {
  unsigned tag = 0, channels = 0, rate = 0, bits = 0;
  std::int64_t frames = -1;  // -1 when the reader cannot open it
};

inline WavFormat FormatOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string b{std::istreambuf_iterator<char>(in), {}};
  WavFormat f;
  const auto le = [&](std::size_t at, int n) {
    unsigned v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
  };
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return f;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const unsigned size = le(at + 4, 4);
    if (b.compare(at, 4, "fmt ") == 0 && at + 24 <= b.size()) {
      f.tag = le(at + 8, 2);
      f.channels = le(at + 10, 2);
      f.rate = le(at + 12, 4);
      f.bits = le(at + 22, 2);
      break;
    }
    at += 8 + size + (size & 1);
  }
  if (SourceRef s = OpenAudioReader(path)) f.frames = s->GetLength();
  return f;
}

}  // namespace tav::test
