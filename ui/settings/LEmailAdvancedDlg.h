// "Advanced Email Settings": how notifications are sent (the mail program, or our own
// SMTP client with its server, port, security, login and trusted certificates) and
// the subject and body templates. The stored password is never put back into the
// field: it is written only when the owner types in the field. "Send Test" saves the
// fields first, since the test sends with the stored settings, as the worker does.
//
// GUI thread only.
#pragma once

#include "ui/framework/LDialog.h"

namespace tav {

class LEmailAdvancedDlg : public LDialog {
 public:
  static constexpr int kHelpTopic = 119;
  static constexpr int kUseMapi = 101, kUseSmtp = 102, kMailHost = 103, kFromEmail = 104, kSubject = 105,
                       kTemplate = 106, kPort = 107, kSecurity = 108, kUser = 109, kPassword = 110,
                       kCaFile = 111, kSendmail = 112, kBrowseCaFile = 113, kSendTest = 114;
  int Run(QWidget* owner);

  void OnInitDialog() override;
  void UpdateControls() override;
  void OnCommand(int id, int code) override;
  bool OnOK() override;
  void OnHelp() override;

 private:
  // Writes the fields in the dialog's order; false (with a box) at a refused field.
  bool Save();
  // Saves, then sends a test mail with the saved settings and shows what happened.
  void SendTest();
  bool passwordEdited_ = false;
};

}  // namespace tav
