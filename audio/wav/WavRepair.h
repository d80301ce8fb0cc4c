// Mends the header of a WAV file that claims more sample data than the file holds, as
// one cut off by a crash or by a full disk may: the data size (and the RIFF size with
// it) is set to the whole frames that are there. Nothing else in the file changes.
#pragma once

#include <string_view>

namespace tav {

enum class WavRepair {
  kWhole,     // the header was right
  kRepaired,  // the header claimed more than the data and now says what is there
  kNotWav,    // no usable WAV file (missing, unreadable, not RIFF WAVE)
};

WavRepair RepairWavLength(std::string_view path);

}  // namespace tav
