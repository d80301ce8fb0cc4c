// "Save IVR Program - Advanced": the system prompts a saved program holds, its
// settings entries and its notes, on the choices file of the save dialog. The
// settings buttons act on the file at once ("Add New Setting..." appends an entry
// through the "Setting" dialog, "Remove Settings" drops the last one); OK writes the
// chosen prompts and the notes boxes.
//
// GUI thread only.
#pragma once

#include <string>

#include "ui/framework/LDialog.h"

namespace tav {

class SaveIvrAdvancedDlg final : public LDialog {
 public:
  enum { kPrompts = 101, kSettings = 102, kAddSetting = 103, kRemoveSetting = 104, kNotes = 105, kNotesPopup = 106 };
  static constexpr int kHelpTopic = 114;

  explicit SaveIvrAdvancedDlg(std::string choicesPath) : choices_(std::move(choicesPath)) {}
  int Run(QWidget* owner);

  void OnInitDialog() override;
  void UpdateControls() override;
  void OnCommand(int id, int code) override;
  bool OnOK() override;
  void OnHelp() override;

  // The "Setting" dialog's three texts as the next entry; the last entry dropped.
  void AddSetting(const std::string& section, const std::string& item, const std::string& value);
  void RemoveLastSetting();

 private:
  void FillSettings();

  std::string choices_;
};

}  // namespace tav
