#include "audio/stream/LLimiter.h"

#include <algorithm>

#include "audio/stream/Samples.h"

namespace tav {

LLimiter::LLimiter(SourceRef input, std::int32_t limit)
    : LAudioFilter(std::move(input)), limit_(std::max(limit, 0)) {
  peak = peak >= 4194304 ? 4194303 : limit_;
  blockFrames_ = std::clamp(sampleRate / 35, 20, 8192);
  blockSamples_ = static_cast<std::size_t>(blockFrames_) * channels;
  blocks_.assign(3 * blockSamples_, 0);
  if (IsValid()) Start();
}

std::int32_t LLimiter::BlockGain(std::int32_t blockPeak, std::int32_t limit) {
  if (blockPeak <= limit) return kUnity;
  // In 64 bits: a limit of 2^22 or more would overflow the shift by 9.
  const std::int64_t l = std::max(limit, 0);
  const std::int64_t q = (static_cast<std::int64_t>(blockPeak) + 64) >> 6;
  return static_cast<std::int32_t>(((l << 9) / q) << 9);
}

std::int32_t LLimiter::LoadBlock(std::int32_t* block) {
  input_->Read(block, blockFrames_);
  return BlockGain(Peak(block, blockSamples_), limit_);
}

void LLimiter::Start() {
  current_ = 0;
  used_ = 0;
  gainA_ = LoadBlock(Block(0));
  gainB_ = LoadBlock(Block(1));
  gainC_ = LoadBlock(Block(2));
  gainPrev_ = gainA_;
  gain_ = gainA_;
  SetRamp();
}

void LLimiter::SetRamp() {
  // The gain never rises above the current or the next block's gain, so it is down
  // before a loud block starts; it moves towards the four-block average to stay smooth.
  const std::int32_t target = std::min(gainA_, gainB_);
  const std::int32_t average = static_cast<std::int32_t>(
      (static_cast<std::int64_t>(gainPrev_) + gainA_ + gainB_ + gainC_) >> 2);
  const std::int32_t delta = std::min(target - gain_, average - gain_);
  step_ = delta / blockFrames_;
  gain_ += delta % blockFrames_;  // lands exactly on the chosen gain at the block's end
}

void LLimiter::Rotate() {
  const int oldA = current_;
  current_ = (current_ + 1) % 3;
  gainPrev_ = gainA_;
  gainA_ = gainB_;
  gainB_ = gainC_;
  gainC_ = LoadBlock(Block(oldA));  // the old A is refilled as the new C
  used_ = 0;
  SetRamp();
}

void LLimiter::Read(std::int32_t* buffer, std::int32_t frames) {
  if (frames <= 0) return;
  const int ch = channels;
  if (!IsValid()) {
    std::fill(buffer, buffer + static_cast<std::size_t>(frames) * ch, 0);
    return;
  }
  while (frames > 0) {
    if (used_ == blockFrames_) Rotate();
    const std::int32_t n = std::min(frames, blockFrames_ - used_);
    const std::int32_t* in = Block(current_) + static_cast<std::size_t>(used_) * ch;
    const std::size_t count = static_cast<std::size_t>(n) * ch;
    if (gain_ >= kUnity && step_ == 0) {
      std::copy(in, in + count, buffer);
    } else if (ch == 1) {
      const std::int32_t g0 = gain_, st = step_;
      std::int32_t j = 0;
      for (; j + 4 <= n; j += 4)
        for (int k = 0; k < 4; ++k) buffer[j + k] = MulQ24(in[j + k], g0 + (j + k) * st);
      for (; j < n; ++j) buffer[j] = MulQ24(in[j], g0 + j * st);
    } else {
      for (std::int32_t j = 0; j < n; ++j) {
        const std::int32_t g = gain_ + j * step_;
        for (int c = 0; c < ch; ++c) buffer[j * ch + c] = MulQ24(in[j * ch + c], g);
      }
    }
    gain_ += n * step_;
    used_ += n;
    buffer += count;
    frames -= n;
  }
}

void LLimiter::Seek(std::int64_t frame) {
  if (!input_) return;
  input_->Seek(frame);
  if (IsValid()) Start();
}

std::int64_t LLimiter::GetPosition() {
  if (!input_) return 0;
  return input_->GetPosition() - (3 * static_cast<std::int64_t>(blockFrames_) - used_);
}

}  // namespace tav
