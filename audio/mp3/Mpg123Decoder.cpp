#include "audio/mp3/Mpg123Decoder.h"

#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tav {
namespace {

// Decoded audio may overshoot full scale; the declared peak of the reader.
constexpr std::int32_t kMaxInternal = 2097152;

bool LibraryReady() {
  // mpg123_init is a no-op in current versions but required by older ones.
  static const bool ready = mpg123_init() == MPG123_OK;
  return ready;
}

std::int32_t FloatToInternal(float v) {
  float x = v * 524288.0f;  // 1.0 is 32768 in 16-bit terms, times 16
  if (!(x > -kMaxInternal)) return x != x ? 0 : -kMaxInternal;
  if (x > kMaxInternal) return kMaxInternal;
  return static_cast<std::int32_t>(std::lrint(x));
}

}  // namespace

Mpg123Decoder::Mpg123Decoder(std::int32_t sampleRate, int channels)
    : sampleRate_(sampleRate), channels_(channels) {
  if (!LibraryReady()) return;
  int err = MPG123_OK;
  handle_ = mpg123_new(nullptr, &err);
  if (!handle_) {
    lastError_ = mpg123_plain_strerror(err);
    return;
  }
  long flags = MPG123_QUIET | MPG123_NO_READAHEAD | MPG123_IGNORE_INFOFRAME |
               MPG123_IGNORE_STREAMLENGTH | MPG123_NO_FRANKENSTEIN;
  mpg123_param(handle_, MPG123_FLAGS, flags, 0);
  mpg123_param(handle_, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
  mpg123_format_none(handle_);
  int layout = channels_ == 1 ? MPG123_MONO : MPG123_STEREO;
  // Float output keeps what lies above 16-bit full scale for the limiter downstream.
  if (mpg123_format(handle_, sampleRate_, layout, MPG123_ENC_FLOAT_32) != MPG123_OK) {
    floatOutput_ = false;
    mpg123_format(handle_, sampleRate_, layout, MPG123_ENC_SIGNED_16);
  }
  if (!Reset()) {
    mpg123_delete(handle_);
    handle_ = nullptr;
  }
}

Mpg123Decoder::~Mpg123Decoder() {
  if (handle_) mpg123_delete(handle_);
}

bool Mpg123Decoder::Reset() {
  if (!handle_) return false;
  mpg123_close(handle_);
  if (mpg123_open_feed(handle_) != MPG123_OK) {
    lastError_ = mpg123_strerror(handle_);
    return false;
  }
  return true;
}

bool Mpg123Decoder::DecodeFrame(const std::uint8_t* data, std::size_t size, std::int32_t* out,
                                int frames) {
  const std::size_t want = static_cast<std::size_t>(frames) * channels_;
  if (!handle_) return false;
  if (mpg123_feed(handle_, data, size) != MPG123_OK) {
    lastError_ = mpg123_strerror(handle_);
    return false;
  }
  std::size_t got = 0;
  // Bounded: one frame in gives at most one frame out, after a format message.
  for (int tries = 0; tries < 4; ++tries) {
    off_t num = 0;
    unsigned char* audio = nullptr;
    std::size_t bytes = 0;
    int r = mpg123_decode_frame(handle_, &num, &audio, &bytes);
    if (r == MPG123_NEW_FORMAT) continue;
    if (r == MPG123_NEED_MORE) break;
    if (r != MPG123_OK) {
      lastError_ = mpg123_strerror(handle_);
      return false;
    }
    if (floatOutput_) {
      const float* f = reinterpret_cast<const float*>(audio);
      std::size_t n = std::min(bytes / sizeof(float), want - got);
      for (std::size_t i = 0; i < n; ++i) out[got + i] = FloatToInternal(f[i]);
      got += n;
    } else {
      const std::int16_t* s = reinterpret_cast<const std::int16_t*>(audio);
      std::size_t n = std::min(bytes / sizeof(std::int16_t), want - got);
      for (std::size_t i = 0; i < n; ++i) out[got + i] = s[i] * 16;
      got += n;
    }
    break;
  }
  if (got < want) std::memset(out + got, 0, (want - got) * sizeof(std::int32_t));
  return true;
}

}  // namespace tav
