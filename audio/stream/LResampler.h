// Sample-rate conversion by a polyphase windowed-sinc (Kaiser) interpolator in integer
// arithmetic. The rate ratio is approximated by m/n (n phases, at most 255); each
// output frame k is centred on input position k x m / n. The kernel depends on the
// ratio: up-sampling uses 63 taps; down-sampling keeps the band to 85 % of the output
// Nyquist frequency flat (3.4 kHz at 8 kHz) and stops everything above the output
// Nyquist frequency by at least 75 dB, with as many taps as that takes (343 from
// 44.1 kHz, at most 1023). Coefficients are built once at construction (kept as 16.16
// fixed point of 1.15 values); Read works on 8192-frame blocks that are scaled down by
// a per-block shift so every sample fits in 16 bits before the products. The dot
// products run on 16-bit copies of the block and of the coefficients with 32-bit sums
// over groups of 32 taps that cannot overflow (no group's absolute sum reaches 2^16),
// so they vectorise; the result is the same as the exact 64-bit sum. A block holding a sample that
// rounded to 32768 takes the 64-bit path.
//
// Owns its input handle and all buffers (allocated here, never in Read). Works for any
// channel count. Not thread-safe, like every stream.
#pragma once

#include <vector>

#include "audio/stream/AudioFilter.h"

namespace tav {

class LResampler : public LAudioFilter {
 public:
  // The up-sampling kernel; down-sampling kernels are longer.
  static constexpr int kTaps = 63;
  static constexpr int kHalfTaps = 31;
  static constexpr int kMaxTaps = 1023;
  static constexpr std::int32_t kBlockFrames = 8192;

  // outRate below 1 makes the filter invalid (it reads as silence).
  LResampler(SourceRef input, std::int32_t outRate);

  void Read(std::int32_t* buffer, std::int32_t frames) override;
  void Seek(std::int64_t outFrame) override;
  // Exact output index of the next frame Read delivers.
  std::int64_t GetPosition() override;
  std::int64_t GetLength() override;

  // The rational step for ratio = input rate / output rate: phases n and step m.
  struct Step {
    int phases;
    std::int64_t step;
  };
  static Step ChooseStep(double ratio);

  int Phases() const { return phases_; }
  std::int64_t StepFrames() const { return step_; }
  double CutOff() const { return cutOff_; }
  // Taps of the kernel (odd); output k is centred on tap HalfTaps().
  int Taps() const { return taps_; }
  int HalfTaps() const { return taps_ / 2; }
  // Row of Taps() coefficients (16.16) for phase p, padded with zero taps.
  const std::int32_t* Coefficients(int phase) const { return coef_.data() + static_cast<std::size_t>(phase) * rowTaps_; }

 private:
  void Design(std::int32_t inRate, std::int32_t outRate);
  void Refill();
  std::int32_t* Plane(int ch) { return planes_.data() + static_cast<std::size_t>(ch) * bufferFrames_; }
  // Puts frames read from the input into the planes at frame index at.
  void Scatter(const std::int32_t* interleaved, std::int32_t frames, std::int32_t at);
  // Output frames from k on, until frames or the end of the block; returns the new k.
  std::int32_t Filter16(std::int32_t* buffer, std::int32_t k, std::int32_t frames);

  int phases_ = 1;
  std::int64_t step_ = 1;
  double cutOff_ = 0;
  int taps_ = kTaps;
  int rowTaps_ = 64;             // taps_ rounded up to whole 32-tap groups, > taps_
  int history_ = 63;             // frames kept from one block to the next: rowTaps_ - 1
  std::int32_t bufferFrames_ = kBlockFrames + 64;  // frames in one plane
  std::vector<std::int32_t> coef_;
  std::vector<std::int16_t> coef16_;  // coef_ / 2: the 1.15 values
  std::vector<std::int32_t> planes_;  // one plane of bufferFrames_ per channel
  // The scaled planes in 16 bits; valid unless a sample rounded up to 32768.
  std::vector<std::int16_t> planes16_;
  bool fits16_ = false;
  std::vector<std::int32_t> readBuffer_;
  std::int64_t index_ = kBlockFrames;  // first frame of the filter window in the planes
  std::int64_t phase_ = 0;
  int shift_ = 0;  // the current block's scaling
};

}  // namespace tav
