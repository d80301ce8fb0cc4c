// The audio layer's diagnostic log: failures that the callers let pass silently
// (a file that is not WAV, a missing codec, a write error) are still written here.
// Lines go to stderr with the prefix "tav audio: " unless a sink is set. Safe from
// any thread.
#pragma once

#include <functional>
#include <string_view>

namespace tav {

void LogAudio(std::string_view line);

// Replaces where lines go (tests capture them); an empty function restores stderr.
void SetAudioLogSink(std::function<void(std::string_view)> sink);

}  // namespace tav
