/*
 * Turns three settings into up to three nested filters around the source; the stage added last is
 * the one the caller reads from.
 */
#include "audio/process/PlayChain.h"

#include "audio/process/ProcessFactories.h"
#include "store/Folders.h"
#include "store/Keys.h"

namespace tav {

SourceRef BuildPlayChain(SourceRef source, const std::string& settingsFile) {
  const int highPassHz = Read(settingsFile, keys::kAudioHighPass);
  if (highPassHz > 20) HighPassFactory(highPassHz).ApplyInPlace(source);
  const int thresholdDb = Read(settingsFile, keys::kAudioCompressorThres);
  // Wrapping after the high-pass makes the compressor measure levels with the rumble already
  // removed.
  if (thresholdDb < -2) CompressorFactory(thresholdDb).ApplyInPlace(source);
  const int gainDb = Read(settingsFile, keys::kAudioGain);
  if (gainDb > 1 || gainDb < -1) GainFactory(gainDb).ApplyInPlace(source);
  return source;
}

SourceRef BuildPlayChain(SourceRef source) { return BuildPlayChain(std::move(source), SettingsFile()); }

}  // namespace tav
