// An OGM's audio in the editor: playing it on the owner's play device, and importing
// a recorded, loaded or synthesized file as its "N.wav" in the system's format
// (8000 Hz 16-bit mono PCM), followed by the background level processing.
//
// The audio is replaced only by a complete file: the conversion goes to a temporary
// file beside it and is renamed onto it, so a Cancel or a failure leaves the old
// audio. GUI thread only.
#pragma once

#include <string>

#include "ui/audio/ButtonPlayer.h"

namespace tav {

// "N.wav" in the OGMs folder.
std::string OgmAudioPath(const std::string& name);

enum class AudioImport { Done, Unreadable, Cancelled, Failed };
const char* ToString(AudioImport result);

// Converts the WAV (else MP3) file from into target under the "Process Audio File"
// progress box, then queues target for level processing. Unreadable: from is neither;
// nothing changed.
AudioImport ImportAudioFile(const std::string& from, const std::string& target);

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
