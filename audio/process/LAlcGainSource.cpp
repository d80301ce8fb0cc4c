/*
 * Plays back stored audio with a gain that depends on the blocks before the current one, so it can
 * only be worked out forwards. Read turns the wanted position into silence, a restart or a skip,
 * then lets Produce deliver the samples. At each block boundary Produce calls BeginBlock, which
 * moves the tracked level, slides the look-ahead window through Push and sets the gain ramps. The
 * file position, cursor_ and block_ advance together, so nothing else may move the file between
 * reads.
 */
#include "audio/process/LAlcGainSource.h"

#include <algorithm>
#include <cstring>

#include "audio/process/AlcLevels.h"
#include "audio/stream/Samples.h"

namespace tav {
namespace {

constexpr std::int32_t kScratchFrames = 8192;

}  // namespace

LAlcGainSource::LAlcGainSource(std::FILE* raw, std::int32_t rate, std::uint8_t ch,
                               std::int32_t blockFrames, std::int64_t lengthFrames,
                               std::vector<std::int8_t> levels, const std::vector<int>& references,
                               const Curve& curve)
    : LAudioSource(rate, ch, kPeakUnknown),
      raw_(raw),
      blockFrames_(std::max(blockFrames, 1)),
      levels_(std::move(levels)),
      curve_(AlcLevelCurve(curve.ceilingDb, curve.slope, curve.thresholdDb)),
      params_(curve),
      gain_(channels, 0),
      step_(channels, 0),
      scratch_(static_cast<std::size_t>(kScratchFrames) * channels) {
  if (!raw_) flags |= kStreamInvalid;
  for (int c = 0; c < channels; ++c) {
    int reference = c < static_cast<int>(references.size()) ? references[c] : -127;
    // A block at its channel's reference comes out at relative level 0: reference -20 gives offset
    // 20.
    offsets_.push_back(std::min(-reference, 127));
  }
  blocks_ = static_cast<std::int64_t>(levels_.size()) / channels;
  lengthFrames = std::clamp<std::int64_t>(lengthFrames, 0, blocks_ * blockFrames_);
  firstBlock_ = 0;
  endBlock_ = blocks_;
  if (params_.trim != 0 && blocks_ > 0) {
    // Only the first channel's reference sets the trim limits: at -20, blocks of -43 or lower go
    // at the end, and of -35 or lower at the start.
    const int reference = references.empty() ? -127 : references[0];
    // Quiet blocks at the end go (two stay), then those at the start, keeping one
    // quiet block before the first louder one.
    while (endBlock_ > 2 && SingleLevel(endBlock_ - 1) <= reference - 23) --endBlock_;
    while (firstBlock_ < endBlock_ - 1 && SingleLevel(firstBlock_) <= reference - 15) ++firstBlock_;
    if (firstBlock_ > 0) --firstBlock_;
  }
  startFrame_ = firstBlock_ * blockFrames_;
  endFrame_ = std::min(lengthFrames, endBlock_ * blockFrames_);
  if (endFrame_ < startFrame_) endFrame_ = startFrame_;
  // Must come last: it fills the window using offsets_ and endBlock_ and seeks to startFrame_.
  Restart();
}

int LAlcGainSource::Level(std::int64_t block, int channel) const {
  return levels_[static_cast<std::size_t>(block * channels + channel)];
}

int LAlcGainSource::SingleLevel(std::int64_t block) const {
  int level = Level(block, 0);
  if (channels > 1) level = std::max(level, Level(block, 1));
  return level;
}

int LAlcGainSource::RelativeLevel(std::int64_t block) const {
  auto relative = [&](int c) { return std::clamp(Level(block, c) + offsets_[c], -127, 127); };
  int level = relative(0);
  if (channels > 1) level = std::max(level, relative(1));
  return level;
}

// Overwrites the oldest slot, taking its level out of the histogram first so that the counts match
// the ring. Blocks from endBlock_ on leave their slot empty, so the window shrinks towards the end
// of the audio.
void LAlcGainSource::Push(std::int64_t block) {
  const int slot = ringHead_;
  if (ringFilled_[slot]) {
    --windowCounts_[static_cast<std::size_t>(ring_[slot] + 128)];
    --windowFilled_;
  }
  ringFilled_[slot] = block < endBlock_;
  if (ringFilled_[slot]) {
    ring_[slot] = RelativeLevel(block);
    ++windowCounts_[static_cast<std::size_t>(ring_[slot] + 128)];
    ++windowFilled_;
  }
  ringHead_ = (ringHead_ + 1) % kWindowBlocks;
}

int LAlcGainSource::WindowPercentile() const {
  // The level that a quarter of the window's blocks reach or exceed.
  int atOrAbove = 0;
  for (int level = 127; level >= -127; --level) {
    atOrAbove += windowCounts_[static_cast<std::size_t>(level + 128)];
    // A full window of 50 needs 13 blocks (4 x 13 = 52). An empty window would give 127, which is
    // why BeginBlock checks windowFilled_ first.
    if (4 * atOrAbove >= windowFilled_) return level;
  }
  return -127;
}

void LAlcGainSource::Restart() {
  ringFilled_.fill(false);
  windowCounts_.fill(0);
  windowFilled_ = 0;
  ringHead_ = 0;
  tracked_ = -2.0;
  // The window holds the first 50 blocks before output starts.
  for (int i = 0; i < kWindowBlocks; ++i) Push(firstBlock_ + i);
  firstBlockDone_ = false;
  // One before the first block, because BeginBlock counts up first; the zero lengths below make
  // Produce call it at once.
  block_ = firstBlock_ - 1;
  blockUsed_ = blockLength_ = 0;
  cursor_ = 0;
  if (raw_) fseeko(raw_, static_cast<off_t>(startFrame_ * channels * 4), SEEK_SET);
}

void LAlcGainSource::BeginBlock() {
  ++block_;
  const int r = RelativeLevel(block_);
  if (windowFilled_ > 0) {
    const int p = WindowPercentile();
    // The current block and the percentile must both lie on the same side of the tracked level to
    // move it. From -2 with a percentile of 10 it rises by 12 / 12 to -1.
    if (r > tracked_ && tracked_ < p && tracked_ < -params_.riseLimit)
      tracked_ += (p - tracked_) / 12.0;
    else if (r < tracked_ && tracked_ > p && tracked_ > -params_.fallLimit)
      tracked_ += (p - tracked_) / 50.0;
  }
  // The block now output leaves the window; the one 50 blocks on enters it.
  Push(block_ + kWindowBlocks);
  const int s = static_cast<int>(tracked_);
  const std::int64_t blockStart = block_ * blockFrames_;
  blockLength_ = static_cast<std::int32_t>(std::min<std::int64_t>(blockFrames_, endFrame_ - blockStart));
  blockUsed_ = 0;
  const bool last = blockStart + blockFrames_ >= endFrame_;
  for (int c = 0; c < channels; ++c) {
    const int shifted = std::clamp(r - s, -127, 127);
    // The channels share the curve's part, looked up from r; only the offset differs. Offset 20, s
    // -2, r 0 and a curve value of -1 at level 2 give 22 - 1 = 21 dB.
    const int db = std::clamp(std::clamp(offsets_[c] - s, -127, 127) + curve_[static_cast<std::size_t>(shifted + 128)],
                              -127, 127);
    const std::int32_t target = DbGain(db);
    // There is no earlier gain to ramp from, and after a restart gain_ still holds values from the
    // old position.
    if (!firstBlockDone_) gain_[c] = target;
    if (last) {
      // Fade out over the last block.
      step_[c] = static_cast<std::int32_t>(-std::int64_t{gain_[c]} / std::max(blockLength_, 1));
    } else {
      // The divisor is 1.5 blocks, so one block covers about two thirds of the way and the next
      // aims anew from there.
      step_[c] = static_cast<std::int32_t>((std::int64_t{target} - gain_[c]) /
                                           (blockFrames_ + blockFrames_ / 2));
    }
  }
  firstBlockDone_ = true;
}

void LAlcGainSource::Produce(std::int32_t* out, std::int64_t frames) {
  const int ch = channels;
  const std::int64_t length = endFrame_ - startFrame_;
  while (frames > 0) {
    if (cursor_ >= length) {
      std::memset(out, 0, static_cast<std::size_t>(frames) * ch * sizeof(std::int32_t));
      return;
    }
    if (blockUsed_ >= blockLength_) BeginBlock();
    const std::int32_t n =
        static_cast<std::int32_t>(std::min<std::int64_t>(frames, blockLength_ - blockUsed_));
    const std::size_t samples = static_cast<std::size_t>(n) * ch;
    std::size_t got = raw_ ? std::fread(out, sizeof(std::int32_t), samples, raw_) : 0;
    if (got < samples) std::memset(out + got, 0, (samples - got) * sizeof(std::int32_t));
    if (blockUsed_ + n == blockLength_ && blockLength_ < blockFrames_ && raw_) {
      // The padding of a short last block is never output.
      fseeko(raw_, static_cast<off_t>(blockFrames_ - blockLength_) * ch * 4, SEEK_CUR);
    }
    for (std::int32_t i = 0; i < n; ++i) {
      for (int c = 0; c < ch; ++c) {
        out[c] = MulQ24(out[c], gain_[c]);
        gain_[c] += step_[c];
      }
      out += ch;
    }
    blockUsed_ += n;
    cursor_ += n;
    frames -= n;
  }
}

void LAlcGainSource::Read(std::int32_t* buffer, std::int32_t frames) {
  if (frames <= 0) return;
  const int ch = channels;
  std::int64_t start = position_;
  position_ += frames;
  if (!IsValid()) {
    std::memset(buffer, 0, static_cast<std::size_t>(frames) * ch * sizeof(std::int32_t));
    return;
  }
  std::int64_t done = 0;
  // From position -100, a read of 160 gives 100 silent frames and then 60 from frame 0.
  if (start < 0) {
    done = std::min<std::int64_t>(frames, -start);
    std::memset(buffer, 0, static_cast<std::size_t>(done) * ch * sizeof(std::int32_t));
    start += done;
    if (done == frames) return;
  }
  // The gains depend on every block before: a jump back starts over, a jump ahead
  // runs the blocks in between.
  if (start < cursor_) Restart();
  const std::int64_t length = endFrame_ - startFrame_;
  // Produce does not move cursor_ past the end, so without the length test a seek beyond it would
  // loop forever.
  while (cursor_ < start && cursor_ < length)
    Produce(scratch_.data(), std::min<std::int64_t>(kScratchFrames, start - cursor_));
  if (cursor_ < start) {
    std::memset(buffer + done * ch, 0, static_cast<std::size_t>(frames - done) * ch * sizeof(std::int32_t));
    return;
  }
  Produce(buffer + done * ch, frames - done);
}

}  // namespace tav
