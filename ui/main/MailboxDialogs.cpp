/*
 * Builds the mailbox properties and send-by-email dialogs in code and carries out the sending.
 * Each control is named "id" plus its enum number, and the dialog methods address it by that
 * number. The properties dialog reads the mailbox file when it opens and writes it back on OK,
 * while the email dialog edits two strings of its caller through references. SendMessagesByEmail
 * then handles the messages one at a time: compress if needed, compose, send, and stop at the
 * first failure.
 */
#include "ui/main/MailboxDialogs.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>

#include "mailbox/CompressMessage.h"
#include "mailbox/MailboxKeys.h"
#include "mailbox/MapiMail.h"
#include "mailbox/SmtpClient.h"
#include "mailbox/SmtpMailJob.h"
#include "mailbox/Template.h"
#include "platform/fs/Fs.h"
#include "platform/ui/Ui.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "store/Settings.h"
#include "ui/audio/AudioDialogs.h"
#include "ui/audio/AudioImport.h"
#include "ui/audio/ButtonPlayer.h"
#include "ui/framework/FileDialogs.h"
#include "ui/main/Help.h"
#include "ui/settings/LEmailAdvancedDlg.h"
#include "ui/speech/LSynthesizeDlg.h"

namespace tav {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

QCheckBox* Check(QWidget* parent, int id, const char* text) {
  auto* c = new QCheckBox(QString::fromUtf8(text), parent);
  c->setObjectName(QStringLiteral("id%1").arg(id));
  return c;
}

// The accessible name is the label without its mnemonic and colon, so "Email Address:" is
// announced as "Email Address". The id must be the enum value of the dialog that uses the field.
QLineEdit* Edit(QWidget* parent, int id, const char* name) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QStringLiteral("id%1").arg(id));
  e->setAccessibleName(QString::fromUtf8(name).remove(QLatin1Char('&')).remove(QLatin1Char(':')));
  return e;
}

QPushButton* Button(QWidget* parent, int id, const char* text) {
  auto* b = new QPushButton(QString::fromUtf8(text), parent);
  b->setObjectName(QStringLiteral("id%1").arg(id));
  // Qt makes push buttons in a dialog auto-default, so Enter could press one of these side buttons
  // instead of OK.
  b->setAutoDefault(false);
  return b;
}

void Row(QFormLayout* form, const char* label, QWidget* field) {
  auto* l = new QLabel(QString::fromUtf8(label), field->parentWidget());
  // The buddy makes a mnemonic in the label move the focus to the field: with "To &Email:" that is
  // Alt+E.
  l->setBuddy(field);
  form->addRow(l, field);
}

QDialogButtonBox* OkCancelHelp(QDialog* w, bool help, const char* okText = nullptr) {
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel |
                                       (help ? QDialogButtonBox::Help : QDialogButtonBox::NoButton),
                                   w);
  if (okText) box->button(QDialogButtonBox::Ok)->setText(QString::fromUtf8(okText));
  return box;
}

// Accepts a non-empty code made of digits and stars only. "12*4" passes, while "", "12#4" and "12
// 4" fail. The '#' is left out on purpose, since it has a meaning of its own when a caller enters
// the code.
bool IsAccessCode(const std::string& code) {
  return !code.empty() && code.find_first_not_of("0123456789*") == std::string::npos;
}

void SetUpMailboxProperties(QDialog* w) {
  using D = MailboxPropertiesDlg;
  // Only the layout is made here. OnInitDialog fills in the values and UpdateControls greys the
  // fields whose option is off, so a new field usually needs a line in both of them and in OnOK.
  auto* outer = new QVBoxLayout(w);
  auto* general = new QGroupBox(QStringLiteral("Mailbox General Properties"), w);
  auto* g = new QFormLayout(general);
  g->addRow(Check(general, D::kCallScreen, "Use Call Screening (monitor recording of messages)"));
  g->addRow(Check(general, D::kRemoteAccess, "&Remote Access (check messages by telephone)"));
  // The code opens the messages by telephone: a secret, not shown back.
  QLineEdit* code = Edit(general, D::kAccessCode, "Access Code:");
  code->setEchoMode(QLineEdit::Password);
  Row(g, "Access Code:", code);
  outer->addWidget(general);

  auto* delivery = new QGroupBox(QStringLiteral("Message &Delivery Options"), w);
  auto* d = new QFormLayout(delivery);
  d->addRow(Check(delivery, D::kSendEmail, "&Email Notification or Send"));
  Row(d, "Email Address:", Edit(delivery, D::kEmailAddress, "Email Address:"));
  auto* mailOptions = new QHBoxLayout;
  mailOptions->addWidget(Check(delivery, D::kSendAudio, "Send audio file as attachment"));
  mailOptions->addWidget(Check(delivery, D::kSendDelete, "Delete message after sending"));
  d->addRow(mailOptions);
  auto* adv = Button(delivery, D::kAdvanced, "Advanced Settings...");
  d->addRow(QString(), adv);
  d->addRow(Check(delivery, D::kSendFtp, "Upload to Internet Webpage using &FTP"));
  Row(d, "FTP Server:", Edit(delivery, D::kFtpServer, "FTP Server:"));
  Row(d, "User Name:", Edit(delivery, D::kFtpUser, "User Name:"));
  QLineEdit* pass = Edit(delivery, D::kFtpPass, "Password:");
  pass->setEchoMode(QLineEdit::Password);
  Row(d, "Password:", pass);
  Row(d, "Directory:", Edit(delivery, D::kFtpDir, "Directory:"));
  d->addRow(Check(delivery, D::kForwardTel, "Forward by &Telephone"));
  Row(d, "Telephone Number:", Edit(delivery, D::kForwardNumber, "Telephone Number:"));
  QLineEdit* attempts = Edit(delivery, D::kAttempts, "Number of Attempts:");
  // The validator limits what can be typed but lets the field be left empty, so OnOK still has to
  // turn an empty text into a number.
  attempts->setValidator(new QIntValidator(0, 999999, attempts));
  Row(d, "Number of Attempts:", attempts);
  QLineEdit* wait = Edit(delivery, D::kWaitMins, "Wait Time (mins):");
  wait->setValidator(new QIntValidator(0, 999999, wait));
  Row(d, "Wait Time (mins):", wait);
  outer->addWidget(delivery);

  auto* greeting = new QGroupBox(QStringLiteral("Mailbox Personal &Greeting (only used if selected for OGM)"), w);
  auto* gl = new QHBoxLayout(greeting);
  auto* play = Button(greeting, D::kPlayGreeting, "Play Greeting");
  // Checkable, so that the pressed look can stand for "playing". A click toggles it before
  // OnCommand runs, which is why that method sets the check itself.
  play->setCheckable(true);
  gl->addWidget(play);
  gl->addWidget(Button(greeting, D::kChangeGreeting, "Change Greeting..."));
  gl->addStretch(1);
  outer->addWidget(greeting);
  outer->addWidget(OkCancelHelp(w, true));
}

void SetUpSendEmail(QDialog* w) {
  w->setWindowTitle(QStringLiteral("Send Message by Email"));
  auto* outer = new QVBoxLayout(w);
  auto* form = new QFormLayout;
  QLineEdit* to = Edit(w, SendEmailDlg::kAddress, "To Email:");
  Row(form, "To &Email:", to);
  outer->addLayout(form);
  auto* text = new QPlainTextEdit(w);
  // This is SendEmailDlg::kText, written out because the box is not made by Edit. The two numbers
  // must stay equal, or the dialog finds no text box and the message text is neither shown nor
  // taken over.
  text->setObjectName(QStringLiteral("id102"));
  text->setAccessibleName(QStringLiteral("Message text"));
  text->setMinimumSize(360, 160);
  outer->addWidget(text, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Button(w, SendEmailDlg::kAdvanced, "Advanced Settings..."));
  buttons->addStretch(1);
  buttons->addWidget(OkCancelHelp(w, false, "Send"));
  outer->addLayout(buttons);
}

}  // namespace

const DialogTemplate& MailboxPropertiesForm() {
  // Made on the first call and kept, so the returned reference stays valid. It holds a name and
  // the function that builds the form, not any widgets.
  static const DialogTemplate form{"MailboxPropertiesDlg", &SetUpMailboxProperties};
  return form;
}

const DialogTemplate& SendEmailForm() {
  static const DialogTemplate form{"SendEmailDlg", &SetUpSendEmail};
  return form;
}

// ---- Mailbox Properties. ----

MailboxPropertiesDlg::MailboxPropertiesDlg(std::string mbxPath) : path_(std::move(mbxPath)) {}
MailboxPropertiesDlg::~MailboxPropertiesDlg() = default;

int MailboxPropertiesDlg::Run(QWidget* owner) { return DoModal(owner, MailboxPropertiesForm()); }

int RunMailboxProperties(QWidget* owner, const std::string& mbxPath) {
  MailboxPropertiesDlg dlg(mbxPath);
  return dlg.Run(owner);
}

// "/data/Sales.mbx" gives "/data/Sales OGM.wav". A path without the extension keeps its full name
// as the stem. Playing, replacing and resetting the greeting all use this one path, so they agree
// on the file.
std::string MailboxPropertiesDlg::GreetingPath() const {
  std::string stem = path_;
  if (stem.size() > 4 && stem.ends_with(".mbx")) stem.resize(stem.size() - 4);
  return stem + " OGM.wav";
}

void MailboxPropertiesDlg::OnInitDialog() {
  greeting_ = std::make_unique<ButtonPlayer>(*this, kPlayGreeting);
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is taken
  // as the name.
  std::string title = path_.substr(path_.find_last_of('/') + 1);
  if (title.ends_with(".mbx")) title.resize(title.size() - 4);
  Window()->setWindowTitle(Q(title));
  const auto setCheck = [&](int id, const BoolKey& k) { SetCheck(id, Read(path_, k)); };
  const auto setText = [&](int id, const std::string& v) {
    if (auto* e = Control<QLineEdit>(id)) e->setText(Q(v));
  };
  namespace m = keys::mbx;
  setCheck(kCallScreen, m::kCallScreen);
  setCheck(kRemoteAccess, m::kRemoteAccess);
  setText(kAccessCode, Read(path_, m::kAccessCode));
  setCheck(kSendEmail, m::kSendEmail);
  setText(kEmailAddress, Read(path_, m::kEmailAddress));
  setCheck(kSendAudio, m::kSendEmailAudio);
  setCheck(kSendDelete, m::kSendEmailDelete);
  setCheck(kSendFtp, m::kSendFtp);
  setText(kFtpServer, Read(path_, m::kFtpServer));
  setText(kFtpUser, Read(path_, m::kFtpUser));
  setText(kFtpPass, Read(path_, m::kFtpPass));
  setText(kFtpDir, Read(path_, m::kFtpDir));
  setCheck(kForwardTel, m::kForwardTel);
  setText(kForwardNumber, Read(path_, m::kForwardNumber));
  // A negative number in the file is shown as 0, the lowest value the field's validator allows.
  setText(kAttempts, std::to_string(std::max(0, Read(path_, m::kMaxForwardAttempts))));
  setText(kWaitMins, std::to_string(std::max(0, Read(path_, m::kForwardFailWaitMins))));
}

void MailboxPropertiesDlg::UpdateControls() {
  const bool remote = IsChecked(kRemoteAccess), mail = IsChecked(kSendEmail), ftp = IsChecked(kSendFtp),
             tel = IsChecked(kForwardTel);
  EnableControl(kAccessCode, remote);
  EnableControl(kEmailAddress, mail);
  EnableControl(kSendAudio, mail);
  EnableControl(kAdvanced, mail);
  // Deleting after sending is offered only when the audio goes along; after a bare notification
  // the recipient would not have the recording. With email on and audio off, the box stays grey.
  EnableControl(kSendDelete, mail && IsChecked(kSendAudio));
  for (int id : {kFtpServer, kFtpUser, kFtpPass, kFtpDir}) EnableControl(id, ftp);
  for (int id : {kForwardNumber, kAttempts, kWaitMins}) EnableControl(id, tel);
}

void MailboxPropertiesDlg::OnCommand(int id, int /*code*/) {
  if (id == kPlayGreeting) {
    if (greeting_->IsPlaying()) {
      greeting_->Stop();
      return;
    }
    // The click has just toggled the button. Clearing the check first means that the click alone
    // does not leave it pressed when nothing starts to play.
    SetCheck(kPlayGreeting, false);
    // Without a greeting of its own the mailbox greets with the standard prompt.
    if (greeting_->Play(GreetingPath(), "mailbox") == ButtonPlayer::Start::NoAudio)
      greeting_->Play(TheFolders().prompts + "LeaveMessage.wav", "mailbox");
  } else if (id == kChangeGreeting) {
    ChangeGreeting();
  } else if (id == kAdvanced) {
    LEmailAdvancedDlg().Run(Window());
  }
}

void MailboxPropertiesDlg::ChangeGreeting() {
  // The greeting may be playing from the very file that the choices below replace or delete, so
  // playback ends first.
  greeting_->Stop();
  QMenu menu(Window());
  QAction* record = menu.addAction(QStringLiteral("&Record..."));
  QAction* load = menu.addAction(QStringLiteral("&Load Wav or Mp3 File..."));
  QAction* speech = menu.addAction(QStringLiteral("&Synthesize Speech..."));
  QAction* reset = menu.addAction(QStringLiteral("Reset to &Default"));
  QWidget* b = Item(kChangeGreeting);
  // The menu opens under the button's lower left corner, or at the mouse if there is no button.
  // exec waits for the choice and returns null when the menu is dismissed; then no branch below
  // matches and the greeting stays as it is.
  QAction* chosen = menu.exec(b ? b->mapToGlobal(QPoint(0, b->height())) : QCursor::pos());
  // Shared by recording, loading and speech: each produces a sound file, and this imports it to
  // the mailbox's greeting path. Only Unreadable and Failed bring up a message; other results end
  // without one.
  const auto convert = [this](const std::string& from) {
    const AudioImport r = ImportAudioFile(from, GreetingPath());
    if (r == AudioImport::Unreadable || r == AudioImport::Failed)
      ui::MessageBox("The greeting could not be made from " + from + ".", "Change Greeting", ui::Buttons::Ok,
                     ui::Icon::Exclamation);
  };
  if (chosen == record) {
    RecordSettings s;
    FillRecordSettings(s);
    // Set after FillRecordSettings so that they override what it filled in: a greeting is recorded
    // at the telephone rate of 8000 samples a second, in mono.
    s.rate = 8000;
    s.channels = 1;
    s.title = "Greeting";
    RecordToScratch(Window(), s, convert);
  } else if (chosen == load) {
    ui::FileDialogRequest r;
    r.title = "Load New Greeting";
    r.filter = FileFilter("Wav or Mp3 Files", {"wav", "mp3"});
    r.folder = GetString(SettingsFile(), "settings", "wavimportdir", "");
    const std::string path = ui::ChooseFile(r);
    if (path.empty()) return;
    // Stores the folder with its trailing slash, so "/home/a/x.wav" leaves "/home/a/" for the next
    // time. This happens before the import, so the folder is remembered even if the file turns out
    // to be unreadable.
    SetString(SettingsFile(), "settings", "wavimportdir", path.substr(0, path.find_last_of('/') + 1));
    convert(path);
  } else if (chosen == speech) {
    // Spoken into a scratch file: the greeting changes only once the speech is complete.
    const std::string spoken = fs::TempFileName("Synthesized");
    if (!spoken.empty() && RunSynthesizeSpeech(Window(), spoken, Window()->windowTitle().toStdString() + " Greeting"))
      convert(spoken);
    // Runs whether the speech was cancelled, failed or was imported. The import has returned its
    // result by then and no longer needs the scratch file.
    if (!spoken.empty()) fs::DeleteFile(spoken);
  } else if (chosen == reset) {
    // Removing the file is the whole reset: with no greeting of its own, the mailbox falls back to
    // the standard prompt, as the play button shows.
    fs::DeleteFile(GreetingPath());
  }
}

bool MailboxPropertiesDlg::OnOK() {
  namespace m = keys::mbx;
  const auto text = [&](int id) {
    auto* e = Control<QLineEdit>(id);
    return e ? S(e->text().trimmed()) : std::string();
  };
  // Anything that is not a whole number of zero or more becomes 0: "12" gives 12, while an empty
  // field, "abc", "-5" or a number too large for an int gives 0.
  const auto number = [&](int id) {
    bool ok = false;
    const int v = Q(text(id)).toInt(&ok);
    return ok && v >= 0 ? v : 0;
  };
  // Without a code a caller would open the mailbox with '#' alone, and a code with
  // other characters than the keys could never be entered.
  if (IsChecked(kRemoteAccess) && !IsAccessCode(text(kAccessCode))) {
    ui::MessageBox("An access code of the telephone keys 0 to 9 and * is required for the Remote Access option.",
                   "Invalid Access Code", ui::Buttons::Ok, ui::Icon::Exclamation);
    if (QWidget* e = Item(kAccessCode)) e->setFocus();
    return false;
  }
  Write(path_, m::kCallScreen, IsChecked(kCallScreen));
  Write(path_, m::kRemoteAccess, IsChecked(kRemoteAccess));
  Write(path_, m::kAccessCode, text(kAccessCode));
  if (IsChecked(kSendEmail) && text(kEmailAddress).empty()) {
    ui::MessageBox("An email address is required for the Email Notification or Send option.", "Invalid Email",
                   ui::Buttons::Ok, ui::Icon::Exclamation);
    if (QWidget* e = Item(kEmailAddress)) e->setFocus();
    return false;
  }
  Write(path_, m::kSendEmail, IsChecked(kSendEmail));
  Write(path_, m::kEmailAddress, text(kEmailAddress));
  Write(path_, m::kSendEmailAudio, IsChecked(kSendAudio));
  Write(path_, m::kSendEmailDelete, IsChecked(kSendDelete));
  if (IsChecked(kSendFtp) && text(kFtpServer).empty()) {
    ui::MessageBox("An ftp server (ftp.example.com) is required for the Upload to Internet option.",
                   "Invalid Server", ui::Buttons::Ok, ui::Icon::Exclamation);
    if (QWidget* e = Item(kFtpServer)) e->setFocus();
    return false;
  }
  Write(path_, m::kSendFtp, IsChecked(kSendFtp));
  Write(path_, m::kFtpServer, text(kFtpServer));
  Write(path_, m::kFtpUser, text(kFtpUser));
  // Read directly rather than through text(), which trims: spaces at either end may belong to the
  // password.
  if (auto* e = Control<QLineEdit>(kFtpPass)) Write(path_, m::kFtpPass, S(e->text()));
  Write(path_, m::kFtpDir, text(kFtpDir));
  Write(path_, m::kForwardTel, IsChecked(kForwardTel));
  Write(path_, m::kForwardNumber, text(kForwardNumber));
  Write(path_, m::kMaxForwardAttempts, number(kAttempts));
  Write(path_, m::kForwardFailWaitMins, number(kWaitMins));
  FlushFile(path_);
  return true;
}

void MailboxPropertiesDlg::OnHelp() { help::OpenTopic(kHelpTopic); }

// The player was given a reference to this dialog and one of its buttons, so it goes when the
// window does and not later with the object.
void MailboxPropertiesDlg::OnDestroy() { greeting_.reset(); }

// ---- Send Message by Email. ----

int SendEmailDlg::Run(QWidget* owner) { return DoModal(owner, SendEmailForm()); }

void SendEmailDlg::OnInitDialog() {
  if (auto* e = Control<QLineEdit>(kAddress)) e->setText(Q(address_));
  if (auto* t = Control<QPlainTextEdit>(kText)) t->setPlainText(Q(text_));
}

void SendEmailDlg::OnCommand(int id, int /*code*/) {
  if (id != kAdvanced) return;
  auto* t = Control<QPlainTextEdit>(kText);
  // Compared before the advanced dialog runs, because that dialog may change the template. text_
  // still holds what the box was filled with, so equality means the owner has not typed anything.
  const bool untouched = t && S(t->toPlainText()) == text_;
  if (LEmailAdvancedDlg().Run(Window()) != 1) return;
  // A template changed there is what this sending uses, unless the text here was edited.
  if (untouched) {
    // text_ is renewed together with the box. Otherwise a second visit to the advanced settings
    // would compare against the old template and take the new one for the owner's own edit.
    text_ = ReadEmailTemplate();
    t->setPlainText(Q(text_));
  }
}

bool SendEmailDlg::OnOK() {
  // Both members are references, so this hands the result straight to the caller's variables. The
  // address is trimmed, the message text is kept exactly as typed.
  if (auto* e = Control<QLineEdit>(kAddress)) address_ = S(e->text().trimmed());
  if (auto* t = Control<QPlainTextEdit>(kText)) text_ = S(t->toPlainText());
  return true;
}

bool SendMessagesByEmail(QWidget* owner, const std::vector<std::string>& stems) {
  if (stems.empty()) return false;
  const std::string ini = SettingsFile();
  std::string address = Read(ini, keys::kSendEmail);
  std::string text = ReadEmailTemplate();
  // The dialog edits address and text in place, so both must outlive it. One text serves as the
  // template for all chosen messages.
  SendEmailDlg dlg(address, text);
  if (dlg.Run(owner) != 1) return false;
  Write(ini, keys::kSendEmail, address);
  if (address.empty()) {
    ui::MessageBox("Enter the address to send the message to.", "Send Message by Email", ui::Buttons::Ok,
                   ui::Icon::Exclamation);
    return false;
  }
  for (const std::string& stem : stems) {
    const std::string msgIni = stem + ".ini";
    // A message marked as compressed is not compressed again, so repeating the command after a
    // failed sending goes straight to the mail step.
    if (!Read(msgIni, keys::msg::kCompressed)) {
      bool cancelled = false;
      const int ok = ui::Current().RunProgress("Compress Audio File", "Compressing the message...",
                                               [&](ui::Progress& p) {
                                                 const bool done =
                                                     CompressMessage(msgIni, [&p, &cancelled] {
                                                       // The assignment latches: once a cancel has been
                                                       // seen, every later poll reports it without asking
                                                       // the progress box again, and the outer code can
                                                       // still read it after the compression has returned.
                                                       return cancelled = cancelled || p.IsCancelled();
                                                     });
                                                 return done && !cancelled ? 1 : 0;
                                               });
      if (ok != 1) {
        Write(msgIni, keys::msg::kCompressed, false);
        ui::MessageBox("The message could not be compressed; it and the messages after it were not sent.",
                       "Compress Audio File", ui::Buttons::Ok, ui::Icon::Exclamation);
        return false;
      }
      Write(msgIni, keys::msg::kCompressed, true);
    }
    // Subject and body are composed anew from each message's own properties, so every message in
    // the selection gets its own mail with its own recording attached.
    const Notification n = ComposeNotification(msgIni, text);
    const std::string wav = stem + ".wav";
    bool sent = false;
    if (Read(ini, keys::kEmailUseMapi)) {
      sent = SendMapiMail(address, n.subject, n.body, wav);
    } else {
      sent = SendSmtpMailWithProgress(MakeMailJob(ini, address, n.subject, n.body, {wav}));
    }
    // Stops at the first failure. Messages already sent stay sent, and false tells the caller only
    // that the series was not completed.
    if (!sent) {
      ui::MessageBox("The message could not be sent to " + address + ".", "Email", ui::Buttons::Ok,
                     ui::Icon::Exclamation);
      return false;
    }
  }
  return true;
}

}  // namespace tav
