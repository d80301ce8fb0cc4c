// The Mailbox Properties dialog and the "Send Message by Email" dialog of the main
// window, with the sending they lead to.
//
// GUI thread only.
#pragma once

#include <string>
#include <vector>

#include "ui/framework/LDialog.h"

class QWidget;

namespace tav {

class ButtonPlayer;

class MailboxPropertiesDlg final : public LDialog {
 public:
  // Control ids.
  enum {
    kCallScreen = 101, kRemoteAccess = 102, kAccessCode = 103, kSendEmail = 104, kEmailAddress = 105,
    kSendAudio = 106, kSendDelete = 107, kAdvanced = 108, kSendFtp = 109, kFtpServer = 110, kFtpUser = 111,
    kFtpPass = 112, kFtpDir = 113, kForwardTel = 114, kForwardNumber = 115, kAttempts = 116, kWaitMins = 117,
    kPlayGreeting = 120, kChangeGreeting = 121
  };
  static constexpr int kHelpTopic = 108;

  explicit MailboxPropertiesDlg(std::string mbxPath);
  ~MailboxPropertiesDlg() override;
  int Run(QWidget* owner);

  void OnInitDialog() override;
  bool OnOK() override;
  void OnHelp() override;
  void UpdateControls() override;
  void OnCommand(int id, int code) override;
  void OnDestroy() override;

 private:
  std::string path_;
  std::string GreetingPath() const;
  void ChangeGreeting();
  std::unique_ptr<ButtonPlayer> greeting_;
};

// 1 after OK (the file written), 2 after Cancel.
int RunMailboxProperties(QWidget* owner, const std::string& mbxPath);

class SendEmailDlg final : public LDialog {
 public:
  enum { kAddress = 101, kText = 102, kAdvanced = 103 };
  SendEmailDlg(std::string& address, std::string& text) : address_(address), text_(text) {}
  int Run(QWidget* owner);
  void OnInitDialog() override;
  void OnCommand(int id, int code) override;
  bool OnOK() override;

 private:
  std::string& address_;
  std::string& text_;
};

// The e-mail command on the messages (paths without extension, in list order): the
// dialog, then for each message its compression and sending. False when cancelled
// or stopped by a failure.
bool SendMessagesByEmail(QWidget* owner, const std::vector<std::string>& messageStems);

// The forms, built in code.
const DialogTemplate& MailboxPropertiesForm();
const DialogTemplate& SendEmailForm();

}  // namespace tav
