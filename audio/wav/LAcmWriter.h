// Writes a compressed WAV file in a chosen format: a RIFF header with the format's
// WAVEFORMATEX and a "data" chunk of encoded bytes, nothing else. The data size is 0
// until the destructor has coded the last block and written the real size, so the
// file is complete only after destruction.
//
// Owns its file descriptor and converter. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "audio/stream/AudioStream.h"
#include "audio/wav/UniqueFd.h"
#include "platform/acm/AcmStream.h"
#include "platform/acm/WaveFormat.h"

namespace tav {

class LAcmWriter : public LAudioSink {
 public:
  // Creates path anew (existing content is lost). Invalid when the file cannot be
  // created or no encoder writes that format.
  LAcmWriter(std::string_view path, const acm::WaveFormat& format);
  ~LAcmWriter() override;

  void Write(const std::int32_t* samples, std::int32_t frames) override;
  // Encoded data cannot be cut back.
  void SetLength(std::int64_t) override {}

 private:
  bool WriteHeader();
  bool Convert(unsigned flags);
  void Failed(const std::string& what);

  static constexpr std::int32_t kBufferFrames = 8192;

  UniqueFd fd_;
  acm::WaveFormat format_;
  std::unique_ptr<acm::AcmStream> stream_;
  std::vector<std::int16_t> src_;
  std::size_t srcFrames_ = 0;
  std::vector<std::uint8_t> dst_;
  std::int64_t headerBytes_ = 0;
  std::int64_t encodedBytes_ = 0;
  std::string path_;
};

}  // namespace tav
