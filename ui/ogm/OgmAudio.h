// An OGM's audio in the editor: played by a ButtonPlayer (ui/audio/ButtonPlayer.h),
// imported through ImportAudioFile (ui/audio/AudioImport.h) into its "N.wav". GUI
// thread only.
#pragma once

#include <string>

#include "ui/audio/AudioImport.h"
#include "ui/audio/ButtonPlayer.h"

namespace tav {

// "N.wav" in the OGMs folder.
std::string OgmAudioPath(const std::string& name);

}  // namespace tav
