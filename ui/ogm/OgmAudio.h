// An OGM's audio in the editor: playing it on the owner's play device; imports go
// through ImportAudioFile (ui/audio/AudioImport.h) into its "N.wav". GUI thread only.
#pragma once

#include <string>

#include "ui/audio/AudioImport.h"
#include "ui/audio/ButtonPlayer.h"

namespace tav {

// "N.wav" in the OGMs folder.
std::string OgmAudioPath(const std::string& name);

// A player for the editor's Play buttons: [settings] playdevice at playvolume, the
// button pressed while it plays.
class OgmPlayer {
 public:
  enum class Start { Started, Stopped, NoAudio, DeviceFailed };
  OgmPlayer(LDialog& dialog, int buttonId) : button_(dialog, buttonId) {}

  bool IsPlaying() const { return button_.IsPlaying(); }
  void Stop() { button_.player.Stop(); }
  // NoAudio for a file that cannot be opened (nothing is played).
  Start Play(const std::string& wav);
  // A Play button: stops what plays (Stopped), else plays wav.
  Start Toggle(const std::string& wav);

 private:
  ButtonPlayer button_;
};

}  // namespace tav
