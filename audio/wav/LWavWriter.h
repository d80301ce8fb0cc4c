// Writes PCM WAV files (8-, 16- or 32-bit) with the system's fixed 46-byte header.
// The data size field is rewritten after every batch of samples that reached the
// file and never claims more than has been written, so readers of the growing file
// see all of it and a file left by a crash has a true header; the data is synced
// every 16 seconds of audio.
//
// Owns its file descriptor. One thread at a time; readers may open the same file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "audio/stream/AudioStream.h"
#include "audio/wav/UniqueFd.h"

namespace tav {

inline constexpr std::int64_t kWavHeaderBytes = 46;

class LWavWriter : public LAudioSink {
 public:
  // Opens or creates path; keeps startFrame frames (negative: 0) of what is there and
  // cuts the file after them. bytesPerSample 1, 2 or 4. Invalid when the file cannot
  // be opened.
  LWavWriter(std::string_view path, std::int32_t rate, std::uint8_t channels, int bytesPerSample,
             std::int64_t startFrame);
  ~LWavWriter() override;

  void Write(const std::int32_t* samples, std::int32_t frames) override;
  void SetLength(std::int64_t frames) override;

 private:
  bool WriteHeader();
  void Failed(const char* what);

  static constexpr std::int32_t kBufferFrames = 8192;

  UniqueFd fd_;
  int bytesPerSample_;
  std::int64_t blockAlign_;
  std::int64_t countdown_;  // frames until the next header refresh
  std::vector<std::uint8_t> buffer_;
  std::string path_;
};

}  // namespace tav
