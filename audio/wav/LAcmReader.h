// Reads a compressed WAV file (any format platform/acm can decode) as 16-bit-grade
// internal samples. The length is an estimate from the data size until the end of
// the data has been decoded once; from then on it is exact.
//
// Owns its file descriptor and converter. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/stream/AudioStream.h"
#include "audio/wav/UniqueFd.h"
#include "platform/acm/AcmStream.h"
#include "platform/acm/WaveFormat.h"

namespace tav {

class LAcmReader : public LAudioSource {
 public:
  // dataSize is the "data" chunk's size; it is limited to what the file holds.
  LAcmReader(UniqueFd fd, const acm::WaveFormat& format, std::int64_t dataStart,
             std::uint32_t dataSize);

  void Read(std::int32_t* buffer, std::int32_t frames) override;
  void Seek(std::int64_t frame) override;
  std::int64_t GetPosition() override { return position_; }
  std::int64_t GetLength() override { return length_; }

 private:
  void Decode();
  void Restart();
  // Frames before a data byte offset and the offset of a frame, by the format's fixed
  // blocks where it has them (the header's average rate is often wrong), else by the
  // average rate.
  std::int64_t FrameAt(std::int64_t offset) const;
  std::int64_t OffsetOf(std::int64_t frame) const;

  static constexpr std::int32_t kBufferFrames = 8192;

  UniqueFd fd_;
  acm::WaveFormat format_;
  std::unique_ptr<acm::AcmStream> stream_;
  std::optional<acm::Blocking> blocking_;
  std::int64_t dataStart_;
  std::int64_t dataSize_;
  std::int64_t consumed_ = 0;   // data bytes read from the file
  std::int64_t position_ = 0;
  std::int64_t length_ = 0;
  std::int64_t decodeBase_ = 0; // frame at the offset decoding started from
  std::int64_t decoded_ = 0;    // frames decoded since then
  bool endOfData_ = false;
  std::vector<std::uint8_t> src_;
  std::size_t srcFill_ = 0;
  std::vector<std::int16_t> pcm_;
  std::size_t pcmFrames_ = 0;   // decoded frames in pcm_
  std::size_t pcmOffset_ = 0;   // frames of them already delivered
  std::vector<std::int32_t> discard_;
};

}  // namespace tav
