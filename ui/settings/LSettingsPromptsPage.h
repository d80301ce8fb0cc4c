// The Prompts page: the system prompts (the .wav files of the System Prompts folder),
// played on the play device, and changed by recording, loading a WAV or MP3 file,
// synthesizing speech, or going back to the copy in "Default System Prompts". A
// prompt changes at once, whatever closes the sheet; the page writes no settings on
// OK but [settings] wavimportdir when a file was loaded.
//
// GUI thread only. The page owns the player it plays the prompts with; the player
// lives while the page's window does.
#pragma once

#include <memory>
#include <string>

#include "ui/framework/LDialog.h"

class QMenu;

namespace tav {

class ButtonPlayer;

class LSettingsPromptsPage : public LDialog {
 public:
  static constexpr int kHelpTopic = 117;
  static constexpr int kList = 101, kPlay = 102, kChange = 103;
  // The items of the Change menu.
  static constexpr int kRecord = 1001, kLoad = 1002, kSynthesize = 1003, kResetToDefault = 1004;

  LSettingsPromptsPage();
  ~LSettingsPromptsPage() override;

  void OnInitDialog() override;
  void OnCommand(int id, int code) override;
  void OnDestroy() override;
  void OnHelp() override;

  // The selected prompt's name, or empty.
  std::string SelectedPrompt() const;
  bool IsPlaying() const;

 private:
  void Play();
  void Change(int command);
  std::unique_ptr<ButtonPlayer> player_;
  QMenu* menu_ = nullptr;  // owned by the window
};

const DialogTemplate& PromptsPageForm();

// The default copy of a prompt: in the registered folder "Default System Prompts",
// else in "Default System Prompts" of the data folder (where the first run puts the
// copies) or of the program's folder. Empty when there is none.
std::string DefaultPromptFile(const std::string& name);

}  // namespace tav
