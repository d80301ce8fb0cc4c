// "Process Audio": copies a whole source into a sink, adapting channels, rate and peak
// to the sink, in a progress box with Cancel. Used to import audio files as OGMs,
// greetings and prompts, to compress messages for sending and to convert audio when
// IVR programs are saved and loaded.
//
// Loop thread: the progress box keeps the loop turning while the copy runs.
#pragma once

#include <string_view>

#include "audio/stream/AudioStream.h"
#include "platform/ui/Ui.h"

namespace tav {

// In a progress box the caller has opened: true when the whole source was copied;
// false when either end is missing or invalid, when the source cannot be brought to
// the sink's channel count, or when the owner pressed Cancel. The caller deletes a
// partial output.
bool ConvertAudio(ui::Progress& progress, SourceRef source, SinkRef sink);

// The same in a box of its own titled caption (e.g. "Process Audio File"), through
// ui::Current().
bool ConvertAudio(std::string_view caption, SourceRef source, SinkRef sink);

}  // namespace tav
