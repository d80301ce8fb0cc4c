// Speech in the system's prompt format: what `tavctl say` writes. The text is spoken
// with SynthesizeSpeechFile and converted as an imported prompt is (ConvertAudio) to
// 8000 Hz 16-bit mono PCM.
//
// Loop thread. The target appears only when complete; an existing one is replaced then.
#pragma once

#include <string_view>

#include "audio/tts/SpeechSynthesis.h"
#include "platform/ui/Ui.h"

namespace tav {

inline constexpr int kPromptSampleRate = 8000;

// In a progress box the caller has opened.
SpeechResult SynthesizePrompt(ui::Progress& progress, std::string_view text, int voiceIndex,
                              std::string_view path);
// In a box of its own titled "Synthesize Voice" (ui::Current(); headless: none shown).
SpeechResult SynthesizePrompt(std::string_view text, int voiceIndex, std::string_view path);

}  // namespace tav
