// Writes PCM WAV files (8-, 16- or 32-bit) with the system's fixed 46-byte header.
// The data size field is rewritten after every batch of samples that reached the
// file and never claims more than has been written, so readers of the growing file
// see all of it and a file left by a crash has a true header.
//
// Samples go through a buffer of at least 64 KB, written out (with the header after
// them) whenever it is full, on Flush and at the end. How the file reaches the disk
// depends on its use (WavWriteMode): a live recording syncs at the start and every
// 16 seconds of audio (on a thread of its own, BackgroundSync, so the writer never
// waits for the disk), so a crash keeps a playable file, and never holds more than a
// quarter second of audio back from readers of the growing file (call screening); a
// file made whole in one go (conversions, imports, processing results, renamed into
// place once complete) syncs once at the end.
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

enum class WavWriteMode {
  kLive,   // a recording that a crash may interrupt
  kWhole,  // a file used only once it is complete
};

class LWavWriter : public LAudioSink {
 public:
  // Opens or creates path; keeps startFrame frames (negative: 0) of what is there and
  // cuts the file after them. bytesPerSample 1, 2 or 4. Invalid when the file cannot
  // be opened.
  LWavWriter(std::string_view path, std::int32_t rate, std::uint8_t channels, int bytesPerSample,
             std::int64_t startFrame, WavWriteMode mode = WavWriteMode::kLive);
  ~LWavWriter() override;

  void Write(const std::int32_t* samples, std::int32_t frames) override;
  void SetLength(std::int64_t frames) override;
  void Flush() override { FlushBuffer(); }

 private:
  // The header for the samples in the file (not those still buffered).
  bool WriteHeader();
  // Writes out the buffered samples; false (and the sink invalid) on failure.
  bool FlushBuffer();
  void Failed(const char* what);

  static constexpr std::size_t kBufferBytes = 64 * 1024;

  UniqueFd fd_;
  WavWriteMode mode_;
  int bytesPerSample_;
  std::int64_t blockAlign_;
  std::int64_t countdown_;     // frames until the next header refresh
  std::int32_t bufferFrames_;  // capacity of buffer_
  std::int32_t liveFrames_;    // live: frames held back at most
  std::int32_t buffered_ = 0;  // frames in buffer_, to go at frame framesWritten - buffered_
  std::vector<std::uint8_t> buffer_;
  std::string path_;
};

}  // namespace tav
