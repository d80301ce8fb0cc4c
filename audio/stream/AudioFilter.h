// Filters are sources that pull from another source, and factories build them only
// when a conversion is needed: Apply() returns either a new filter around the input
// or the input itself (one more reference). Callers build factories on the stack and
// put the result in place of their input handle.
#pragma once

#include "audio/stream/AudioStream.h"

namespace tav {

class LAudioFilter : public LAudioSource {
 public:
  // Copies rate, peak and channels from the input (44100, 2^21 and 1 without one);
  // invalid when the input is missing or invalid.
  explicit LAudioFilter(SourceRef input);

  // Forward to the input (0 without one).
  void Seek(std::int64_t frame) override;
  std::int64_t GetPosition() override;
  std::int64_t GetLength() override;

 protected:
  SourceRef input_;
};

class LFilterFactory {
 public:
  virtual ~LFilterFactory() = default;
  // result receives the new filter or the input itself; input is left untouched.
  virtual void Apply(SourceRef& result, const SourceRef& input) const = 0;
  // The common use: replaces source by the factory's result.
  void ApplyInPlace(SourceRef& source) const {
    SourceRef out;
    Apply(out, source);
    source = out;
  }
};

}  // namespace tav
