// "Direct Remote Download": where the remote update takes the program file from (an
// FTP server, or a folder on the local network) and whether it checks at a regular
// interval. OK writes [remote] and makes a check due now; the caller then wakes the
// notification worker, whose run ends with the check.
//
// GUI thread only.
#pragma once

#include "ui/framework/LDialog.h"

namespace tav {

class RemoteDownloadDlg final : public LDialog {
 public:
  enum { kUseFtp = 101, kServer = 102, kUseFolder = 103, kFolder = 104, kBrowse = 105, kAutoCheck = 106,
         kInterval = 107 };
  static constexpr int kHelpTopic = 114;

  // 1 after OK, 2 after Cancel.
  int Run(QWidget* owner);

  void OnInitDialog() override;
  void UpdateControls() override;
  void OnCommand(int id, int code) override;
  bool OnOK() override;
  void OnHelp() override;
};

}  // namespace tav
