// "Save IVR Program": where a saved program goes and which OGMs and mailboxes it
// holds, on the choices file ("save.dat", section [save]) that SaveProgramCommand
// hands over. Opening it resets the choices that always start afresh (no prompts,
// the settings entry that sets the receiver's answering OGM, notes on, pop-up off);
// with no file name yet, the save-file dialog opens first and its Cancel cancels
// everything. OK writes the file name, the chosen OGMs and mailboxes and their
// boxes; "Advanced..." picks prompts, settings entries and notes.
//
// GUI thread only.
#pragma once

#include <string>

#include "ui/framework/LDialog.h"

namespace tav {

class SaveIvrProgramDlg final : public LDialog {
 public:
  enum {
    kFileName = 101, kBrowse = 102, kOgms = 103, kOgmDelete = 104, kOgmAll = 105,
    kMailboxes = 106, kMbxDelete = 107, kMbxGreetings = 108, kMbxAll = 109, kAdvanced = 110
  };
  static constexpr int kHelpTopic = 114;

  explicit SaveIvrProgramDlg(std::string choicesPath) : choices_(std::move(choicesPath)) {}
  // 1 after OK; 2 after Cancel, also of the save-file dialog that opens first.
  int Run(QWidget* owner);

  void OnInitDialog() override;
  void UpdateControls() override;
  void OnCommand(int id, int code) override;
  bool OnOK() override;
  void OnHelp() override;

 private:
  // The save-file dialog; false when cancelled.
  bool BrowseFile();

  std::string choices_;
  std::string fileName_;
};

// The dialogs of SaveProgramCommand on its choices file: true after OK.
bool RunSaveIvrDialogs(QWidget* owner, const std::string& choicesPath);

}  // namespace tav
