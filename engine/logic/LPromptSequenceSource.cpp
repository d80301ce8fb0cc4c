/*
 * Plays a prompt list as one continuous stream. Read and Seek walk the entries with current_ and
 * currentStart_, asking EntryLength for each length; that call also opens the entry's file, so at
 * most one file is open at a time. Moving to another entry goes through CloseCurrent, which keeps
 * currentSource_ and openIndex_ in step. Lengths learned on the way stay in lengths_ and refine
 * GetLength.
 */
#include "engine/logic/LPromptSequenceSource.h"

#include "audio/stream/Factories.h"
#include "audio/wav/WavFiles.h"

#include <algorithm>

namespace tav::engine {

LPromptSequenceSource::LPromptSequenceSource(const PromptList& list, std::int32_t rate,
                                             std::uint8_t ch)
    : LAudioSource(rate, ch, kPeak16), list_(list), lengths_(list.size(), kUnknown) {}

void LPromptSequenceSource::CloseCurrent() {
  currentSource_.reset();
  openIndex_ = static_cast<std::size_t>(-1);
}

std::int64_t LPromptSequenceSource::EntryLength(std::size_t i) {
  const PromptEntry& e = list_.Entries()[i];
  if (e.IsSilence()) {
    // Time counts in 1/10000 s: 5000 at a rate of 8000 gives 4000 frames. Widening first keeps the
    // product from overflowing 32 bits.
    lengths_[i] = static_cast<std::int64_t>(e.silenceTime10k) * sampleRate / 10000;
    return lengths_[i];
  }
  if (openIndex_ == i) return lengths_[i];
  if (lengths_[i] == 0) return 0;  // known to add nothing
  CloseCurrent();
  SourceRef src = OpenAudioReader(e.path);
  if (src && src->IsValid()) {
    ResampleFactory(sampleRate).ApplyInPlace(src);
    ChannelFactory(channels).ApplyInPlace(src);
  }
  // Only what arrives in the sequence's own format can be played in it.
  if (!src || !src->IsValid() || src->sampleRate != sampleRate || src->channels != channels) {
    // The stored 0 also keeps later calls from trying this file again.
    lengths_[i] = 0;
    return 0;
  }
  lengths_[i] = std::max<std::int64_t>(src->GetLength(), 0);
  currentSource_ = std::move(src);
  openIndex_ = i;
  return lengths_[i];
}

void LPromptSequenceSource::Read(std::int32_t* buffer, std::int32_t frames) {
  if (frames <= 0) return;
  const std::size_t ch = channels;
  std::fill(buffer, buffer + static_cast<std::size_t>(frames) * ch, 0);
  std::int32_t done = 0;
  // Frames before the start stay silent: after Seek(-100), a read of 160 frames leaves 100 at zero
  // and takes 60 from the first entry.
  if (position_ < 0) done = static_cast<std::int32_t>(std::min<std::int64_t>(-position_, frames));
  if (IsValid()) {
    while (done < frames && current_ < list_.size()) {
      const std::int64_t length = EntryLength(current_);
      const std::int64_t offset = position_ + done - currentStart_;
      // Also skips entries of length 0, which have no open source to read.
      if (offset >= length) {
        currentStart_ += length;
        ++current_;
        CloseCurrent();
        continue;
      }
      const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(length - offset, frames - done));
      if (!list_.Entries()[current_].IsSilence()) currentSource_->Read(buffer + done * ch, n);
      done += n;
    }
  }
  // Advances by the full request even past the last entry, where the zeros filled in above remain.
  position_ += frames;
}

// Exact lengths are needed up to the target, so files on the way are opened in turn. With entries
// of 100 and 200 frames, Seek(150) passes the first and puts the second at its frame 50.
void LPromptSequenceSource::Seek(std::int64_t frame) {
  CloseCurrent();
  current_ = 0;
  currentStart_ = 0;
  position_ = frame;
  if (frame <= 0) return;
  while (current_ < list_.size()) {
    const std::int64_t length = EntryLength(current_);
    if (frame < currentStart_ + length) {
      if (currentSource_) currentSource_->Seek(frame - currentStart_);
      return;
    }
    currentStart_ += length;
    ++current_;
    CloseCurrent();
  }
}

std::int64_t LPromptSequenceSource::GetLength() {
  std::int64_t total = 0;
  for (std::size_t i = 0; i < list_.size(); ++i) {
    const PromptEntry& e = list_.Entries()[i];
    if (e.IsSilence())
      total += static_cast<std::int64_t>(e.silenceTime10k) * sampleRate / 10000;
    else
      total += lengths_[i] == kUnknown ? std::int64_t{kUnopenedSeconds} * sampleRate : lengths_[i];
  }
  return total;
}

SourceRef MakePromptSequence(const PromptList& list, std::int32_t rate, std::uint8_t channels) {
  return SourceRef::Adopt(new LPromptSequenceSource(list, rate, channels));
}

}  // namespace tav::engine
