// A player whose two-state button in a dialog shows it playing: pressed from the
// player's Playing report to its Finished report; it plays files on [settings]
// playdevice at playvolume. Owned by the dialog while its window lives; destroying
// it stops the player.
//
// GUI thread only.
#pragma once

#include <string>

#include "audio/engine/LSoundPlayer.h"
#include "ui/framework/LDialog.h"

namespace tav {

class ButtonPlayer final : public LPlayerNotify {
 public:
  ButtonPlayer(LDialog& dialog, int buttonId) : dialog_(dialog), button_(buttonId) { player.notify = this; }
  ~ButtonPlayer() override {
    player.notify = nullptr;
    player.Stop();
  }
  ButtonPlayer(const ButtonPlayer&) = delete;
  ButtonPlayer& operator=(const ButtonPlayer&) = delete;

  void Playing(std::uint32_t) override { dialog_.SetCheck(button_, true); }
  void Finished(std::uint32_t) override { dialog_.SetCheck(button_, false); }
  bool IsPlaying() const { return (player.State() & LSoundPlayer::kPlaying) != 0; }
  void Stop() { player.Stop(); }

  enum class Start { Started, Stopped, NoAudio, DeviceFailed };
  // NoAudio for a file that cannot be opened (nothing is played); a failing device is
  // logged under logModule.
  Start Play(const std::string& wav, const char* logModule);
  // A Play button: stops what plays (Stopped), else plays wav.
  Start Toggle(const std::string& wav, const char* logModule);

  LSoundPlayer player;

 private:
  LDialog& dialog_;
  int button_;
};

}  // namespace tav
