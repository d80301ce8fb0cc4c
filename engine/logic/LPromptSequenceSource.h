// A prompt sequence: one audio source that plays the entries of a prompt list one
// after another, as number reading needs (the words "2", "1000", "19" strung
// together). Files are opened only when their turn comes and converted to the
// sequence's rate and channel count; a file that cannot be opened (or cannot be
// converted) adds nothing, and a silence entry plays that much silence.
//
// Until a file has been opened its length counts as 3 s in GetLength(); the real
// length replaces that once it is open, so the length settles as the sequence plays
// and equals the position when the last entry is done.
//
// Like every stream: reference-counted, one thread at a time.
#pragma once

#include "audio/stream/AudioStream.h"
#include "engine/logic/PromptList.h"

#include <cstdint>
#include <vector>

namespace tav::engine {

class LPromptSequenceSource : public LAudioSource {
 public:
  static constexpr std::int32_t kUnopenedSeconds = 3;

  // A rate below 1 becomes 44100 and a channel count of 0 becomes 1; both mark the
  // source invalid (it then reads as silence).
  LPromptSequenceSource(const PromptList& list, std::int32_t rate, std::uint8_t channels);

  void Read(std::int32_t* buffer, std::int32_t frames) override;
  void Seek(std::int64_t frame) override;
  std::int64_t GetPosition() override { return position_; }
  std::int64_t GetLength() override;

  // The entries as given (for transcripts and logs).
  const PromptList& List() const { return list_; }

 private:
  static constexpr std::int64_t kUnknown = -1;

  // Opens entry i if it has not been opened yet and returns its length in frames.
  std::int64_t EntryLength(std::size_t i);
  void CloseCurrent();

  PromptList list_;
  std::vector<std::int64_t> lengths_;  // frames per entry, kUnknown until opened
  std::size_t current_ = 0;            // entry at position_ (size() past the end)
  std::int64_t currentStart_ = 0;      // first frame of entry current_
  SourceRef currentSource_;            // the open file of entry current_
  std::size_t openIndex_ = static_cast<std::size_t>(-1);
  std::int64_t position_ = 0;
};

// A new prompt sequence over a copy of list.
SourceRef MakePromptSequence(const PromptList& list, std::int32_t rate, std::uint8_t channels);

}  // namespace tav::engine
