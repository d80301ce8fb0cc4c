// Importing a recorded, loaded or synthesized file into one of the system's audio
// files (an OGM, a greeting, a prompt) in the format calls play: 8000 Hz 16-bit mono
// PCM, followed by the background level processing.
//
// The target is replaced only by a complete file: the conversion goes to a temporary
// file beside it and is renamed onto it, so a Cancel or a failure leaves the old
// audio. GUI thread only (the progress box).
#pragma once

#include <string>

namespace tav {

enum class AudioImport { Done, Unreadable, Cancelled, Failed };
const char* ToString(AudioImport result);

// Converts the WAV (else MP3) file from into target under the "Process Audio File"
// progress box, then queues target for level processing. Unreadable: from is neither;
// nothing changed.
AudioImport ImportAudioFile(const std::string& from, const std::string& target);

}  // namespace tav
