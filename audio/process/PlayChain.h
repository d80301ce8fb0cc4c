// The processing every OGM, prompt and message gets before it is played to a caller,
// chosen from [settings] at every play (so a change in the settings sheet applies to
// the next play): high-pass above 20 Hz, compressor below -2 dB, gain beyond +-1 dB.
// The line adds its own channel and rate conversion and the player its limiter.
//
// Loop thread (it reads settings.ini through the profile cache).
#pragma once

#include <string>

#include "audio/stream/AudioStream.h"

namespace tav {

// source wrapped in the enabled stages, in that order; an invalid source comes back as
// it is. settingsFile is normally SettingsFile().
SourceRef BuildPlayChain(SourceRef source, const std::string& settingsFile);
SourceRef BuildPlayChain(SourceRef source);

}  // namespace tav
