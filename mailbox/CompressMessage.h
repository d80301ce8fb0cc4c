// Converts a message's audio to the owner's compression format (the ".wff" file
// beside settings.ini; PCM 8000 Hz mono 8 bit without one) before it is mailed or
// uploaded. The audio keeps its ".wav" name, and the message's `compressed` key makes
// sure it is converted once only.
//
// Blocks the calling thread for the conversion; any thread (the worker's, or the loop
// thread for the main window's manual send).
#pragma once

#include <functional>
#include <string>

namespace tav {

// shouldStop is the worker's stop test, or empty when there is none (the manual
// send). It also ends a conversion early. Sets `compressed` "true" before converting;
// when the conversion fails and there is no stop test, or the stop test is true (the
// worker is being stopped), sets it back to "false" so it is tried again later. A
// failure while the worker runs normally leaves it "true": the message goes out as it
// is and is not converted again. Returns true when the audio is (now or already) in
// the compressed form.
bool CompressMessage(const std::string& iniPath, const std::function<bool()>& shouldStop);

}  // namespace tav
