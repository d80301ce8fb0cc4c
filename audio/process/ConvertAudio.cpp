#include "audio/process/ConvertAudio.h"

#include <vector>

#include "audio/stream/Factories.h"

namespace tav {
namespace {

constexpr std::int32_t kBlockFrames = 8192;

}  // namespace

bool ConvertAudio(ui::Progress& progress, SourceRef source, SinkRef sink) {
  progress.SetText("Process Audio", 0);
  progress.SetText("Please wait...", 1);
  progress.SetProgress(0);
  if (!source || !source->IsValid() || !sink || !sink->IsValid()) return false;
  ChannelFactory(sink->channels).ApplyInPlace(source);
  ResampleFactory(sink->sampleRate).ApplyInPlace(source);
  LimiterFactory(sink->peak).ApplyInPlace(source);
  // Channel counts other than 1 and 2 are not converted; the sink would read frames
  // of another width.
  if (!source || !source->IsValid() || source->channels != sink->channels) return false;

  std::int64_t total = source->GetLength();
  if (total == 0) total = 1;
  std::vector<std::int32_t> buffer(static_cast<std::size_t>(kBlockFrames) * source->channels);
  for (;;) {
    if (progress.IsCancelled()) return false;
    source->Read(buffer.data(), kBlockFrames);
    const std::int64_t position = source->GetPosition();
    const std::int64_t length = source->GetLength();
    if (position >= length) {
      // Only the frames up to the end belong to the audio.
      const std::int64_t keep = kBlockFrames - (position - length);
      if (keep >= 1) sink->Write(buffer.data(), static_cast<std::int32_t>(keep));
      sink->Flush();
      return true;
    }
    sink->Write(buffer.data(), kBlockFrames);
    // Never quite full: the box closes when the copy is done.
    progress.SetProgress(static_cast<double>(position) / (static_cast<double>(total) * 1.2));
  }
}

bool ConvertAudio(std::string_view caption, SourceRef source, SinkRef sink) {
  return ui::Current().RunProgress(caption, "", [&](ui::Progress& progress) {
    return ConvertAudio(progress, source, sink) ? 1 : 0;
  }) != 0;
}

}  // namespace tav
