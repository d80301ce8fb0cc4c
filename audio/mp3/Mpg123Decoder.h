// RAII wrapper over a libmpg123 handle in feed mode that decodes one whole Layer III
// frame at a time. The reader finds and cuts the frames itself (header search, tag
// and junk handling, positioning), so the library only ever sees complete frames and
// is told not to read ahead, parse info frames or trim gaps: every frame fed gives
// exactly one frame of output, which keeps positions exact.
//
// Not thread-safe; owned by one reader.
#pragma once

#include <cstddef>
#include <cstdint>

struct mpg123_handle_struct;

namespace tav {

class Mpg123Decoder {
 public:
  Mpg123Decoder(std::int32_t sampleRate, int channels);
  ~Mpg123Decoder();
  Mpg123Decoder(const Mpg123Decoder&) = delete;
  Mpg123Decoder& operator=(const Mpg123Decoder&) = delete;

  bool IsOpen() const { return handle_ != nullptr; }
  // Forgets the overlap buffers, the synthesis state and the bit reservoir.
  bool Reset();
  // Decodes one frame (header included) into frames x channels internal samples
  // (16-bit full scale = 0x7FFF0, kept within +-2^21). A frame that gives no audio
  // yet (its reservoir lies before a reset) is silence. False when the library
  // rejects the frame.
  bool DecodeFrame(const std::uint8_t* data, std::size_t size, std::int32_t* out, int frames);
  // The library's text for the last failure.
  const char* LastError() const { return lastError_; }

 private:
  mpg123_handle_struct* handle_ = nullptr;
  std::int32_t sampleRate_;
  int channels_;
  bool floatOutput_ = true;
  const char* lastError_ = "";
};

}  // namespace tav
