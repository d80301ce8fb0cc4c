/*
 * Loads the email settings into the dialog's fields and writes them back, for two ways of sending:
 * SMTP, or a local mail program. The settings file holds everything except the body template,
 * which is a text file of its own. OK and Send Test share one save routine, which checks the
 * fields while it writes and stops at the first one it refuses. The test runs on a worker thread
 * while a nested event loop keeps the window painted, and its printed output becomes the message
 * shown at the end.
 */
#include "ui/settings/LEmailAdvancedDlg.h"

#include <QComboBox>
#include <QEventLoop>
#include <QInputDialog>
#include <QTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSaveFile>

#include <atomic>
#include <memory>
#include <sstream>
#include <thread>

#include "app/TavlornStartup.h"
#include "mailbox/MapiMail.h"
#include "mailbox/SmtpMailJob.h"
#include "mailbox/SmtpMailTest.h"
#include "mailbox/Template.h"
#include "platform/log/Log.h"
#include "platform/ui/Ui.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "ui/framework/FileDialogs.h"
#include "ui/main/Help.h"
#include "ui_LEmailAdvancedDlg.h"

namespace tav {

namespace {

const DialogTemplate kForm = TAV_DIALOG_TEMPLATE(LEmailAdvancedDlg);
constexpr const char* kExampleHost = "mail.example.com";
constexpr const char* kExampleAddress = "owner@example.com";

// Takes the length from the view, so the text needs no terminating null.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

int LEmailAdvancedDlg::Run(QWidget* owner) { return DoModal(owner, kForm); }

void LEmailAdvancedDlg::OnInitDialog() {
  const std::string f = SettingsFile();
  const bool mapi = Read(f, keys::kEmailUseMapi);
  SetCheck(kUseMapi, mapi);
  SetCheck(kUseSmtp, !mapi);
  auto edit = [this](int id) { return Control<QLineEdit>(id); };
  edit(kMailHost)->setText(Q(Read(f, keys::kEmailMailHost)));
  edit(kFromEmail)->setText(Q(Read(f, keys::kEmailFromEmail)));
  edit(kSubject)->setText(Q(Read(f, keys::kEmailSubject)));
  edit(kSubject)->setCursorPosition(0);  // the start of a long subject, not its end
  edit(kPort)->setText(QString::number(Read(f, keys::kEmailSmtpPort)));
  edit(kUser)->setText(Q(Read(f, keys::kEmailSmtpUser)));
  edit(kCaFile)->setText(Q(Read(f, keys::kEmailSmtpCaFile)));
  edit(kSendmail)->setText(Q(Read(f, keys::kEmailSendmail)));
  // The password stays in the file; the field only says whether there is one.
  edit(kPassword)->clear();
  edit(kPassword)->setPlaceholderText(Read(f, keys::kEmailSmtpPass).empty() ? QStringLiteral("(none)")
                                                                            : QStringLiteral("(stored; type to replace)"));
  // Wide enough for the hint in the system font, which would otherwise be cut.
  edit(kPassword)->setMinimumWidth(edit(kPassword)->fontMetrics().horizontalAdvance(edit(kPassword)->placeholderText()) +
                                   2 * edit(kPassword)->fontMetrics().averageCharWidth() + 8);
  // textEdited fires for typing but not for clear() or setText(), so filling the dialog never
  // counts as a new password.
  QObject::connect(edit(kPassword), &QLineEdit::textEdited, edit(kPassword), [this] { passwordEdited_ = true; });
  passwordEdited_ = false;
  auto* security = Control<QComboBox>(kSecurity);
  for (SmtpSecurity s : {SmtpSecurity::None, SmtpSecurity::StartTls, SmtpSecurity::Tls}) security->addItem(Q(ToString(s)));
  // The stored value is parsed and turned back into text, so it is spelled exactly like the item
  // added above and findText can match it.
  security->setCurrentIndex(security->findText(Q(ToString(ParseSmtpSecurity(Read(f, keys::kEmailSmtpSecurity))))));
  auto* body = Control<QPlainTextEdit>(kTemplate);
  body->setPlainText(QString::fromStdString(ReadEmailTemplate()));
  // Save writes the template file only when this flag is set again by an edit.
  body->document()->setModified(false);
}

// The two groups are always in opposite states. The subject and the template belong to neither and
// stay usable with both ways of sending.
void LEmailAdvancedDlg::UpdateControls() {
  const bool smtp = IsChecked(kUseSmtp);
  for (int id : {kMailHost, kFromEmail, kPort, kSecurity, kUser, kPassword, kCaFile, kBrowseCaFile, 202, 203, 204,
                 205, 206, 207, 208})
    EnableControl(id, smtp);
  EnableControl(kSendmail, !smtp);
  EnableControl(201, !smtp);
}

void LEmailAdvancedDlg::OnCommand(int id, int /*code*/) {
  if (id == kSendTest) {
    SendTest();
    return;
  }
  if (id != kBrowseCaFile) return;
  ui::FileDialogRequest r;
  r.title = "Trusted Certificates";
  r.fileName = Control<QLineEdit>(kCaFile)->text().toStdString();
  r.filter = FileFilter("Certificates", {"pem", "crt"}) + ";;" + std::string(kAllFilesFilter);
  // An empty result leaves the field as it was. A chosen path only goes into the field; Save
  // writes it to the settings.
  const std::string file = ui::ChooseFile(r);
  if (!file.empty()) Control<QLineEdit>(kCaFile)->setText(QString::fromStdString(file));
}

bool LEmailAdvancedDlg::OnOK() { return Save(); }

void LEmailAdvancedDlg::SendTest() {
  bool ok = false;
  const QString to = QInputDialog::getText(Window(), QStringLiteral("Send Test"), QStringLiteral("Send a test email to:"),
                                           QLineEdit::Normal, Control<QLineEdit>(kFromEmail)->text().trimmed(), &ok)
                         .trimmed();
  // RunMailTest gets the address but none of the fields, so the settings are saved and flushed
  // first. They stay saved even if the dialog is cancelled afterwards. A field that Save refuses
  // has already shown its own message, so the test just ends here.
  if (!ok || to.isEmpty() || !Save()) return;
  FlushFile(SettingsFile());
  // The exchange blocks for up to a minute: it runs beside the window, which stays
  // drawn but takes no input until it ends.
  auto out = std::make_shared<std::ostringstream>();
  auto err = std::make_shared<std::ostringstream>();
  // -1 means still running. The worker holds its own references to the result and both streams,
  // and stores the result as its last step.
  auto result = std::make_shared<std::atomic<int>>(-1);
  std::thread worker([to = to.toStdString(), out, err, result] { result->store(RunMailTest(to, *out, *err)); });
  Window()->setEnabled(false);
  QEventLoop wait;
  QTimer poll;
  // The worker touches no Qt object; this timer looks at the result every 20 ms on the GUI thread
  // and ends the loop.
  QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
    if (result->load() >= 0) wait.quit();
  });
  poll.start(20);
  wait.exec();
  // The streams are not synchronized, so they may be read only after the join, however the loop
  // ended.
  worker.join();
  // Asked for again because events ran in the loop and the window may be gone.
  if (Window()) Window()->setEnabled(true);
  std::string report = out->str() + err->str();
  while (!report.empty() && report.back() == '\n') report.pop_back();
  ui::MessageBox(report.empty() ? std::string("failed") : report, "Send Test", ui::Buttons::Ok,
                 result->load() == 0 ? ui::Icon::Information : ui::Icon::Exclamation);
}

// Returns false at the first refused field, which keeps the dialog open; later fields are then not
// written. With SMTP and an empty host, for example, the sending choice and the empty host are
// stored, but the sender address and all that follows keep their old values.
bool LEmailAdvancedDlg::Save() {
  const std::string f = SettingsFile();
  const bool smtp = IsChecked(kUseSmtp);
  // Trims surrounding blanks. The subject and the password are read without it, since blanks there
  // may be meant.
  auto text = [this](int id) { return Control<QLineEdit>(id)->text().trimmed().toStdString(); };
  // Keys written before a refused field stay written, as the owner left them.
  Write(f, keys::kEmailUseMapi, !smtp);
  const std::string host = text(kMailHost);
  Write(f, keys::kEmailMailHost, host);
  if (smtp && host.empty()) {
    ui::MessageBox(std::string("You must enter a mail host name to use the simple SMTP option (") + kExampleHost + ").",
                   "Error");
    return false;
  }
  const std::string from = text(kFromEmail);
  Write(f, keys::kEmailFromEmail, from);
  if (smtp && from.empty()) {
    ui::MessageBox(std::string("You must enter your email address to use the simple SMTP option (") + kExampleAddress +
                       ").",
                   "Error");
    return false;
  }
  Write(f, keys::kEmailSubject, Control<QLineEdit>(kSubject)->text().toStdString());
  bool portOk = false;
  const int port = Control<QLineEdit>(kPort)->text().trimmed().toInt(&portOk);
  // Text such as "25x" or an empty field fails the conversion, while "70000" converts but fails
  // the range.
  if (portOk && port >= 1 && port <= 65535) {
    Write(f, keys::kEmailSmtpPort, port);
  } else if (smtp) {
    ui::MessageBox("The SMTP port must be a number from 1 to 65535.", "Error");
    return false;
  }
  // With the mail program the port field is disabled: a bad stored port must not
  // block OK, and stays for the owner to mend when SMTP is chosen.
  Write(f, keys::kEmailSmtpSecurity, Control<QComboBox>(kSecurity)->currentText().toStdString());
  Write(f, keys::kEmailSmtpUser, text(kUser));
  // An untouched field is blank even when a password is stored, so writing it unasked would erase
  // that password. Typing something and deleting it again does store an empty one.
  if (passwordEdited_) {
    Write(f, keys::kEmailSmtpPass, Control<QLineEdit>(kPassword)->text().toStdString());
    // ProtectSettingsPassword is given only the file name, so the new password is flushed to the
    // file before the call.
    FlushFile(f);
    ProtectSettingsPassword(f);
  }
  Write(f, keys::kEmailSmtpCaFile, text(kCaFile));
  Write(f, keys::kEmailSendmail, text(kSendmail));
  auto* body = Control<QPlainTextEdit>(kTemplate);
  if (body->document()->isModified()) {
    // QSaveFile replaces the old template only at commit, so a failed write leaves the previous
    // one intact. The settings written above are not rolled back.
    QSaveFile out(QString::fromStdString(TheFolders().data + "Email Template.txt"));
    QString t = body->toPlainText();
    // Reducing to "\n" first keeps an existing "\r\n" from becoming "\r\r\n" in the second step.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    if (!out.open(QIODevice::WriteOnly) || out.write(t.toUtf8()) < 0 || !out.commit()) {
      log::Error("settings", "cannot write the e-mail template: " + out.errorString().toStdString());
      ui::MessageBox("The email template could not be saved: " + out.errorString().toStdString(), "Error");
      return false;
    }
  }
  return true;
}

void LEmailAdvancedDlg::OnHelp() { help::OpenTopic(kHelpTopic); }

}  // namespace tav
