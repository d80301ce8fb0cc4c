/*
 * Sets the format fields shared by streams and gives filters their default forwarding to the
 * input. Unusable values are replaced as well as flagged, so code that sizes buffers by channels
 * still gets at least one.
 */
#include "audio/stream/AudioStream.h"

namespace tav {

LAudioSource::LAudioSource(std::int32_t rate, std::uint8_t ch, std::int32_t pk)
    : sampleRate(rate), peak(pk), channels(ch) {
  if (sampleRate < 1) {
    sampleRate = 44100;
    flags |= kStreamInvalid;
  }
  if (channels == 0) {
    channels = 1;
    flags |= kStreamInvalid;
  }
}

LAudioSink::LAudioSink(std::int32_t rate, std::uint8_t ch, std::int32_t pk, std::int64_t startFrame)
    : framesWritten(startFrame), sampleRate(rate), peak(pk), channels(ch) {
  if (channels == 0) {
    channels = 1;
    flags |= kStreamInvalid;
  }
}

}  // namespace tav

#include "audio/stream/AudioFilter.h"

namespace tav {

// The base is built before input_, so the format is read before the handle is moved away.
LAudioFilter::LAudioFilter(SourceRef input)
    : LAudioSource(input ? input->sampleRate : 44100, input ? input->channels : 1,
                   input ? input->peak : kPeakUnknown),
      input_(std::move(input)) {
  // Copied fields can look normal on a broken input, so its invalid state is passed on here.
  if (!input_ || !input_->IsValid()) flags |= kStreamInvalid;
}

void LAudioFilter::Seek(std::int64_t frame) {
  if (input_) input_->Seek(frame);
}

std::int64_t LAudioFilter::GetPosition() { return input_ ? input_->GetPosition() : 0; }

std::int64_t LAudioFilter::GetLength() { return input_ ? input_->GetLength() : 0; }

}  // namespace tav
