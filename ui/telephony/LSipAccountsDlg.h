// The telephony configuration dialog ("Configure TAPI Device Hardware..."): the SIP
// accounts and lines of telephony.ini. Each account shows its registration state as
// `tavctl lines` does, and "Test" registers once with its registrar beside the
// window. OK checks every account with the SIP provider's own reader, writes the
// file (private, in one replace) and asks for the lines to be rebuilt; a refused value
// is named in a box and nothing is written. The stored password is never put back
// into its field: it is replaced only when the owner types there.
//
// GUI thread only; the test runs on the program's loop (Loop::Current()).
#pragma once

#include <memory>
#include <string>

#include "ui/framework/LDialog.h"
#include "ui/telephony/TelephonyConfig.h"

class QWidget;

namespace tav {

namespace sip {
class RegistrationCheck;
}

class LSipAccountsDlg : public LDialog {
 public:
  static constexpr int kHelpTopic = 107;
  static constexpr int kAccounts = 101, kAddAccount = 102, kRemoveAccount = 103, kIdentity = 110,
                       kDisplayName = 111, kRegistrar = 112, kOutboundProxy = 113, kAuthUser = 114,
                       kPassword = 115, kListenAddress = 116, kListenPort = 117, kTransport = 118,
                       kMediaAddress = 119, kRtpMin = 120, kRtpMax = 121, kRingInterval = 122,
                       kRegisterExpires = 123, kFaxTarget = 124, kAllowFrom = 125, kState = 130, kTest = 131,
                       kTestResult = 132, kLines = 140, kAddLine = 141, kRemoveLine = 142, kLineName = 143,
                       kLineAccount = 144;

  // device: the line to show first (its account selected), or -1.
  explicit LSipAccountsDlg(int device = -1);
  ~LSipAccountsDlg() override;
  // 1 after OK (the file written), 2 after Cancel.
  int Run(QWidget* owner);

  void OnInitDialog() override;
  void UpdateControls() override;
  void OnCommand(int id, int code) override;
  bool OnOK() override;
  void OnDestroy() override;
  void OnHelp() override;

  // While a Test runs (tests wait for it).
  bool Testing() const;

 private:
  void FillAccounts(int select);
  void FillLines(int select);
  void ShowAccount();
  void StoreAccount();  // the fields into the selected account's section
  void ShowLine();
  void StoreLine();
  int SelectedAccount() const;
  int SelectedLine() const;
  void Test();

  telephony::TelephonyConfig config_;
  int startDevice_;
  int shownAccount_ = -1;
  int shownLine_ = -1;
  bool passwordEdited_ = false;
  bool filling_ = false;
  std::unique_ptr<sip::RegistrationCheck> check_;
};

// Opens the dialog on the current telephony.ini; 1 after OK.
int RunSipAccountsDialog(QWidget* owner, int device = -1);

}  // namespace tav
