// The desktop's mixer program, which the record dialog opens on its recording
// controls: pavucontrol when it is installed (its Recording tab).
#pragma once

#include <string>

namespace tav {

// The program's path found in $PATH, or empty when none is installed.
std::string MixerProgram();
// Starts it on its recording controls, detached; false when none is installed.
bool RunRecordMixer();

}  // namespace tav
