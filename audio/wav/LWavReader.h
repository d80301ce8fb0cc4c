// Reads PCM samples of a WAV file (1, 2, 3 or 4 bytes per sample) as a source. The
// length follows the file as it grows: whenever a read, seek or length query reaches
// the known end, the data size field is read again and limited to what is on disk,
// so a file still being written is readable up to its last complete frame.
//
// Reads go through a buffer of at least 64 KB that holds frames already known to be
// in the file, so a stream read in small blocks costs one system call per buffer.
//
// Owns its file descriptor. One thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "audio/stream/AudioStream.h"
#include "audio/wav/UniqueFd.h"

namespace tav {

class LWavReader : public LAudioSource {
 public:
  // dataStart: file offset of the first sample (the data size field is the 4 bytes
  // before it). bytesPerSample 1 (unsigned 8-bit), 2, 3 or 4 (signed).
  LWavReader(UniqueFd fd, std::int32_t rate, std::uint8_t channels, int bytesPerSample,
             std::int64_t dataStart);

  void Read(std::int32_t* buffer, std::int32_t frames) override;
  void Seek(std::int64_t frame) override;
  std::int64_t GetPosition() override { return position_; }
  std::int64_t GetLength() override;

  int BytesPerSample() const { return bytesPerSample_; }

 private:
  void RefreshLength();
  void Convert(const std::uint8_t* in, std::int32_t* out, std::size_t samples);

  // Makes buffer_ hold frame (and what follows, up to length_); false when the file
  // has nothing there any more.
  bool Fill(std::int64_t frame);

  static constexpr std::int32_t kBufferFrames = 8192;  // conversion of 3-byte samples
  static constexpr std::size_t kBufferBytes = 64 * 1024;

  UniqueFd fd_;
  int bytesPerSample_;
  std::int64_t blockAlign_;
  std::int64_t dataStart_;
  std::int64_t position_ = 0;
  std::int64_t length_ = 0;
  std::int32_t capacity_ = 0;     // frames that fit into buffer_
  std::int64_t bufferStart_ = 0;  // the frame at buffer_[0]
  std::int32_t bufferFrames_ = 0; // whole frames in buffer_
  std::vector<std::uint8_t> buffer_;
  std::vector<std::int32_t> wide_;  // 3-byte samples widened to 32 bits
};

}  // namespace tav
