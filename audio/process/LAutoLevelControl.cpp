/*
 * Drives a two-pass job one block per Step, with state_ choosing the pass. Create reduces the
 * source to what the sink needs and opens the two temporary files. Analyse stores each block, then
 * weights it in place to measure its level; at the end of the source, StartWriting turns the
 * levels into references and puts the gain source in the place of source_. From then on Write
 * copies blocks to the sink. Fail is the common way out and leaves the object ready for another
 * Create.
 */
#include "audio/process/LAutoLevelControl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "audio/process/LAlcGainSource.h"
#include "audio/stream/Factories.h"
#include "audio/stream/Samples.h"
#include "platform/fs/Fs.h"

namespace tav {
namespace {

// A one-pole filter's share of each new sample, 1 - exp(-2 pi f / rate), in 256ths and rounded
// down: at 8000 Hz, 300 Hz gives 53 and 2200 Hz gives 210.
std::int32_t WeightingCoefficient(int cornerHz, std::int32_t rate) {
  if (rate <= 0) return 0;
  return static_cast<std::int32_t>((1.0 - std::exp(-2.0 * M_PI * cornerHz / rate)) * 256.0);
}

}  // namespace

bool LAutoLevelControl::TempFile::Open() {
  path = fs::TempFileName("alc");
  if (path.empty()) return false;
  file = fs::OpenFile(path, "w+b");
  if (file == nullptr) return false;
  // The passes write and read it in 20 ms blocks: a large buffer saves the calls.
  buffer.resize(64 * 1024);
  // setvbuf must come before any other operation on the file, and the buffer must outlive the open
  // file, so Remove closes first and clears afterwards.
  std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());
  return true;
}

void LAutoLevelControl::TempFile::Remove() {
  if (file) std::fclose(file);
  file = nullptr;
  buffer.clear();
  if (!path.empty()) fs::DeleteFile(path);
  path.clear();
}

LAutoLevelControl::~LAutoLevelControl() {
  // The gain source reads the raw file: release the streams before the files go.
  source_.reset();
  sink_.reset();
  raw_.Remove();
  levels_.Remove();
}

void LAutoLevelControl::Fail() {
  state_ = State::Finished;
  source_.reset();
  sink_.reset();
  raw_.Remove();
  levels_.Remove();
}

bool LAutoLevelControl::CreateForMessage(SourceRef source, SinkRef sink) {
  return Create(std::move(source), std::move(sink), kCurveCeiling, kCurveSlope, kCurveThreshold,
                kRiseLimit, kFallLimit, kHighCornerHz, kLowCutHz, kTrim);
}

bool LAutoLevelControl::Create(SourceRef source, SinkRef sink, int curveCeiling, double curveSlope,
                               int curveThreshold, int riseLimit, int fallLimit, int highCorner,
                               int lowCut, int trim) {
  Fail();
  if (!source || !source->IsValid() || !sink || !sink->IsValid()) return false;
  source_ = std::move(source);
  sink_ = std::move(sink);
  curveCeiling_ = curveCeiling;
  curveSlope_ = curveSlope;
  curveThreshold_ = curveThreshold;
  riseLimit_ = riseLimit;
  fallLimit_ = fallLimit;
  trim_ = trim;
  // Analyse at most what the sink keeps: no more channels, no higher rate.
  if (source_->channels > sink_->channels) ChannelFactory(sink_->channels).ApplyInPlace(source_);
  // Only reductions happen here; upward conversion waits for StartWriting, so no needless samples
  // are analysed or stored.
  if (source_->sampleRate > sink_->sampleRate) ResampleFactory(sink_->sampleRate).ApplyInPlace(source_);
  if (!source_ || !source_->IsValid()) {
    Fail();
    return false;
  }
  const std::int32_t rate = source_->sampleRate;
  const int ch = source_->channels;
  // 8000 Hz gives 160 frames and 44100 Hz gives 882; rates under 1000 Hz still get 20.
  blockFrames_ = std::clamp(rate / 50, 20, 8192);
  if (!raw_.Open() || !levels_.Open()) {
    Fail();
    return false;
  }
  k300_ = WeightingCoefficient(lowCut, rate);
  k2200_ = WeightingCoefficient(highCorner, rate);
  lowState_.assign(ch, 0);
  highState_.assign(ch, 0);
  histograms_.assign(ch, LevelHistogram{});
  references_.clear();
  block_.assign(static_cast<std::size_t>(blockFrames_) * ch, 0);
  blockLevels_.assign(ch, 0);
  blockCount_ = 0;
  state_ = State::Analysing;
  return true;
}

bool LAutoLevelControl::Step() {
  switch (state_) {
    case State::Analysing:
      return Analyse();
    case State::Writing:
      return Write();
    case State::Finished:
      break;
  }
  return false;
}

bool LAutoLevelControl::Analyse() {
  const int ch = source_->channels;
  const std::size_t samples = block_.size();
  source_->Read(block_.data(), blockFrames_);
  // Stored before the loop below, which overwrites block_ with the weighted signal.
  if (std::fwrite(block_.data(), sizeof(std::int32_t), samples, raw_.file) != samples) {
    Fail();
    return false;
  }
  for (int c = 0; c < ch; ++c) {
    // The states hold 256 times the low-pass output. With k300_ at 53 and a steady input of 1000
    // from rest, the first x1 is 1000, s1 becomes 53000, and the next x1 is 1000 - 207 = 793.
    std::int64_t s1 = lowState_[c], s2 = highState_[c];
    std::int32_t* p = block_.data() + c;
    for (std::int32_t i = 0; i < blockFrames_; ++i, p += ch) {
      // High-pass at lowCut, then the band above highCorner raised by 6 dB: speech
      // weighting, so that hum and rumble do not count as loudness.
      std::int64_t x1 = *p - (s1 >> 8);
      s1 += x1 * k300_;
      std::int64_t d = x1 - (s2 >> 8);
      s2 += d * k2200_;
      *p = static_cast<std::int32_t>(std::clamp<std::int64_t>(x1 + d, INT32_MIN, INT32_MAX));
    }
    // Carried over, so the filters run on without a break at block borders.
    lowState_[c] = s1;
    highState_[c] = s2;
    const int level = PowerDb(ChannelMeanSquare(block_.data(), c, static_cast<std::size_t>(blockFrames_), ch));
    blockLevels_[c] = static_cast<std::int8_t>(level);
    ++histograms_[c][static_cast<std::size_t>(level + 128)];
  }
  if (std::fwrite(blockLevels_.data(), 1, blockLevels_.size(), levels_.file) != blockLevels_.size()) {
    Fail();
    return false;
  }
  ++blockCount_;
  // Tested after the read, so even an empty source stores one block. blockCount_ must already
  // include this block, as StartWriting sizes its read of the levels by it.
  if (source_->GetPosition() >= source_->GetLength() && !StartWriting()) {
    Fail();
    return false;
  }
  return true;
}

bool LAutoLevelControl::StartWriting() {
  const int ch = source_->channels;
  for (int c = 0; c < ch; ++c) references_.push_back(AlcReferenceLevel(histograms_[c]));
  std::vector<std::int8_t> levels(static_cast<std::size_t>(blockCount_) * ch);
  if (std::fflush(raw_.file) != 0 || std::fflush(levels_.file) != 0) return false;
  std::rewind(levels_.file);
  if (std::fread(levels.data(), 1, levels.size(), levels_.file) != levels.size()) return false;
  const LAlcGainSource::Curve curve{curveCeiling_, curveSlope_, curveThreshold_, riseLimit_, fallLimit_, trim_};
  // Taken before source_ is replaced; it leaves out the padding of the last block.
  const std::int64_t length = source_->GetLength();
  SourceRef gain = MakeRef<LAlcGainSource>(raw_.file, source_->sampleRate, source_->channels, blockFrames_,
                                           length, std::move(levels), references_, curve);
  // The analysed source (and whatever it holds open) is done with.
  source_ = gain;
  ResampleFactory(sink_->sampleRate).ApplyInPlace(source_);
  ChannelFactory(sink_->channels).ApplyInPlace(source_);
  // Last in the chain, so that it sees the peaks left by the gain and the conversions.
  LimiterFactory(sink_->peak).ApplyInPlace(source_);
  if (!source_ || !source_->IsValid() || source_->channels != sink_->channels) return false;
  // The channel count may have grown since the analysis, for example from mono to stereo.
  block_.assign(static_cast<std::size_t>(blockFrames_) * source_->channels, 0);
  state_ = State::Writing;
  return true;
}

bool LAutoLevelControl::Write() {
  const std::int64_t before = source_->GetPosition();
  const std::int64_t length = source_->GetLength();
  source_->Read(block_.data(), blockFrames_);
  // Only the frames up to the end belong to the message.
  const std::int64_t keep = std::min<std::int64_t>(blockFrames_, length - before);
  if (keep > 0) sink_->Write(block_.data(), static_cast<std::int32_t>(keep));
  if (source_->GetPosition() < length) return true;
  state_ = State::Finished;
  return false;
}

}  // namespace tav
