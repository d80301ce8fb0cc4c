// Typed text spoken into a WAV file by a text-to-speech voice, for OGMs, greetings and
// System Prompts ("Synthesize Speech..."). The voices come from platform/tts
// (espeak-ng); the file is written at the engine's own rate, 16-bit mono, and the
// caller imports it like any loaded audio file (ConvertAudio).
//
// Loop thread. The engine runs on a worker thread of its own while the progress box
// keeps the loop turning; Cancel stops the engine at its next block of samples.
// The target is written under a temporary name beside it and renamed when complete,
// so a Cancel or a failure leaves an existing target as it was and no partial file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/ui/Ui.h"

namespace tav {

// Texts are cut to this many characters.
inline constexpr std::size_t kMaxSpeechTextChars = 8192;
inline constexpr const char* kSynthesizeProgressTitle = "Synthesize Voice";
inline constexpr const char* kNoSpeechEngineTitle = "Engine Not Available";
extern const char* const kNoSpeechEngineText;

// The "Engine Not Available" box, for when VoiceCount() is 0.
void ShowNoSpeechEngineMessage();

enum class SpeechResult { Ok, NoVoice, Cancelled, Failed };
const char* ToString(SpeechResult result);

// The installed voices, in a stable order (by name).
int VoiceCount();
// Empty when there is no voice at index.
std::string VoiceName(int index);
// The voice for an owner who has chosen none: American English where it is installed
// (voice 0 is whatever sorts first by name), else voice 0.
int DefaultVoice();

// Speaks text (UTF-8) with voice voiceIndex into the WAV file path, in a progress box
// the caller has opened. An index beyond the last voice takes the last one (a
// negative one the first). No voice at all: the "Engine Not Available" box, NoVoice.
// An empty text still gives a short valid file.
SpeechResult SynthesizeSpeechFile(ui::Progress& progress, std::string_view text, int voiceIndex,
                                  std::string_view path);

// The same, true only for Ok.
bool SynthesizeSpeech(ui::Progress& progress, std::string_view text, int voiceIndex,
                      std::string_view path);
// The same in a progress box of its own titled "Synthesize Voice" (ui::Current()).
bool SynthesizeSpeech(std::string_view text, int voiceIndex, std::string_view path);

}  // namespace tav
