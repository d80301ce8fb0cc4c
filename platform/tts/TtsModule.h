// The boundary between the program and the speech module (libtav_tts_espeak.so, the
// only part linked to libespeak-ng, which brings some forty libraries with it, sound
// servers included). The module is loaded on the first use of speech synthesis.
// Private to platform/tts.
#pragma once

#include <cstddef>

#include "platform/tts/TtsEngine.h"

namespace tav::tts {

// Bumped whenever the entry point's form changes, so a stale module is refused.
inline constexpr int kTtsModuleVersion = 1;

// How the module logs: through the program's log (level as log::Level).
using ModuleLogWriter = void (*)(int level, const char* module, std::size_t moduleSize, const char* text,
                                 std::size_t textSize);

// The module's entry point "tav_tts_module": its engine (one per process), or null
// when version differs.
using ModuleEntry = TtsEngine* (*)(int version, ModuleLogWriter log);

}  // namespace tav::tts
