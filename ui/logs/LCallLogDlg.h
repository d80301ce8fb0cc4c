// "View or Print Call Logs": the log files of the Logs folder, opened and printed by
// the desktop's programs, or deleted.
//
// GUI thread only.
#pragma once

#include "ui/framework/LDialog.h"

namespace tav {

class LCallLogDlg final : public LDialog {
 public:
  enum { kList = 101, kView = 102, kPrint = 103, kDelete = 104 };
  int Run(QWidget* owner);
  void OnInitDialog() override;
  void UpdateControls() override;
  void OnCommand(int id, int code) override;
  void OnHelp() override;
  // The selected log's path, or empty.
  std::string SelectedPath() const;

 private:
  void Fill();
};

}  // namespace tav
