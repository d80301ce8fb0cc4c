#include "audio/mp3/Mpg123Decoder.h"

#include <mpg123.h>

#include <algorithm>
#include <bit>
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

// Decoded floats (1.0 = 16-bit full scale, which is 32768 x 16 internal units) to
// internal samples: clamped to +-2^21, NaN to 0, rounded to nearest with ties to even
// as lrint does. Adding and taking away 1.5 x 2^23 does that rounding exactly below
// 2^22. Four at a time in the compiler's portable vector types, so that the loop has
// no branches or library calls and vectorises on any target.
void FloatsToInternal(const float* in, std::int32_t* out, std::size_t count) {
  using F4 = float __attribute__((vector_size(16)));
  using I4 = std::int32_t __attribute__((vector_size(16)));
  constexpr float kMax = kMaxInternal;
  constexpr float kRound = 12582912.0f;  // 1.5 x 2^23
  const F4 scale = {524288.0f, 524288.0f, 524288.0f, 524288.0f};
  const F4 top = {kMax, kMax, kMax, kMax};
  const F4 round = {kRound, kRound, kRound, kRound};
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    F4 x;
    std::memcpy(&x, in + i, sizeof x);
    x *= scale;
    const I4 below = x <= -top;  // not NaN
    const I4 above = x > top;
    const I4 inside = x > -top && x <= top;  // NaN is neither
    const I4 bits = (std::bit_cast<I4>(x) & inside) | (std::bit_cast<I4>(top) & above) |
                    (std::bit_cast<I4>(-top) & below);
    F4 y = std::bit_cast<F4>(bits);
    y = (y + round) - round;
    const I4 r = __builtin_convertvector(y, I4);
    std::memcpy(out + i, &r, sizeof r);
  }
  for (; i < count; ++i) {
    const float x = in[i] * 524288.0f;
    if (!(x > -kMax)) out[i] = x != x ? 0 : static_cast<std::int32_t>(-kMax);
    else if (x > kMax) out[i] = static_cast<std::int32_t>(kMax);
    else out[i] = static_cast<std::int32_t>((x + kRound) - kRound);
  }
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
      FloatsToInternal(f, out + got, n);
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
