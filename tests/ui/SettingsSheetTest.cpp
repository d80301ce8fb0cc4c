// The settings sheet on a scratch data folder: each page's defaults and writes, the
// enabling rules, pages that write only when shown, and Cancel writing nothing.
#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTabWidget>
#include <QTemporaryDir>

#include <memory>

#include "UiTestSupport.h"
#include "platform/service/Service.h"
#include "platform/ui/Ui.h"
#include "store/Folders.h"
#include "mailbox/MapiMail.h"
#include "mailbox/SmtpMailJob.h"
#include "store/Keys.h"
#include "ui/controls/LDBEdit.h"
#include "ui/framework/QtUi.h"
#include "ui/settings/LEmailAdvancedDlg.h"
#include "ui/settings/SettingsSheet.h"

#include <QComboBox>
#include <QInputDialog>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <sys/stat.h>

namespace tav {
namespace {

class FakeSystemd final : public service::Systemd {
 public:
  // Answers with an exit code, as the real command does: after "enable", "is-enabled" gives 0;
  // before it, or after "disable", it gives 1. Only the first argument is looked at, so the unit
  // named after it makes no difference, and every other verb succeeds without effect.
  int Systemctl(const std::vector<std::string>& args) override {
    if (!args.empty() && args[0] == "is-enabled") return enabled ? 0 : 1;
    if (!args.empty() && args[0] == "enable") enabled = true;
    if (!args.empty() && args[0] == "disable") enabled = false;
    return 0;
  }
  int Loginctl(const std::vector<std::string>&) override { return 0; }
  bool IsRoot() override { return false; }
  std::string UserName() override { return "owner"; }
  bool enabled = false;
};

// Brings the page with this title to the front (pages are found by title, so adding
// a page does not move the tests).
void ShowPage(QWidget* sheet, const QString& title) {
  // A title that matches no tab leaves the current page in front. Call this before Edit, Button or
  // Find for a control on another page, since they search only the front page.
  auto* tabs = sheet->findChild<QTabWidget*>(QStringLiteral("sheetTabs"));
  for (int i = 0; i < tabs->count(); ++i)
    if (tabs->tabText(i) == title) tabs->setCurrentIndex(i);
}
const QString kTransferPage = QStringLiteral("Transfer/Record");
QWidget* Page(QWidget* sheet) {
  auto* tabs = sheet->findChild<QTabWidget*>(QStringLiteral("sheetTabs"));
  return tabs ? tabs->currentWidget() : nullptr;
}
// Looks on the front page only, because pages reuse ids: 101 is a check on the General page and a
// text field on Transfer/Record. Gives null when the id is absent or the widget is not a T; the
// tests dereference the result directly, so a wrong id or type stops the run.
template <class T>
T* Find(QWidget* sheet, int id) {
  QWidget* page = Page(sheet);
  return page ? page->findChild<T*>(QStringLiteral("id%1").arg(id)) : nullptr;
}
QLineEdit* Edit(QWidget* sheet, int id) { return Find<QLineEdit>(sheet, id); }
QAbstractButton* Button(QWidget* sheet, int id) { return Find<QAbstractButton>(sheet, id); }

// Saves relative to the test binary, not the working directory. The result of save is ignored, so
// a picture that can't be written does not fail a test.
void Screenshot(QWidget* w, const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../../screenshots");
  QDir().mkpath(dir);
  w->grab().save(dir + "/" + name + ".png");
}

// Presses the sheet's OK (1) or Cancel (2).
void Close(QWidget* sheet, int how) {
  // Any value other than 1 counts as Cancel. The same numbers come back from RunSettingsSheet,
  // which is what the tests compare.
  auto* d = qobject_cast<QDialog*>(sheet);
  if (how == 1) d->accept(); else d->reject();
}

}  // namespace

// Qt Test runs init before each test slot and cleanup after it, so each test starts on an empty
// data folder and no test depends on the order of the others.
class SettingsSheetTest : public QObject {
  Q_OBJECT
  std::unique_ptr<QTemporaryDir> dir_;
  QtUi qtUi_;
  // Reads the raw text of a key. The "<missing>" fallback tells a key that was never written from
  // one holding "0" or "false", which a typed value alone could not show.
  std::string Ini(std::string_view section, std::string_view key) {
    return GetString(SettingsFile(), section, key, "<missing>");
  }

 private slots:
  void init() {
    // Replacing the pointer deletes the previous test's folder. The path gets a trailing slash
    // because file names are appended straight to the folder string.
    dir_ = std::make_unique<QTemporaryDir>();
    UseDataFolder(dir_->path().toStdString() + "/");
    // Set again for each test, because one of them installs its own Ui in place of this one.
    ui::SetCurrent(&qtUi_);
  }
  void cleanup() { ui::SetCurrent(nullptr); }

  void GeneralDefaultsAndWriteOrder() {
    bool seen = false;
    // The handler has to be armed before RunSettingsSheet, which does not return until the sheet
    // is closed. The seen flag proves afterwards that the handler ran.
    test::WhenModal(this, [&](QWidget* s) {
      seen = true;
      QCOMPARE(s->windowTitle(), QStringLiteral("Settings"));
      QCOMPARE(Edit(s, 104)->text(), QStringLiteral("3"));
      QVERIFY(Button(s, 103)->isChecked());
      QVERIFY(!Button(s, 105)->isChecked());
      QVERIFY(Edit(s, 104)->isEnabled());
      QVERIFY(Button(s, 106)->isChecked());
      QVERIFY(Button(s, 107)->isChecked());
      QCOMPARE(Find<LDBEdit>(s, 108)->Value(), 0);
      QCOMPARE(Edit(s, 109)->text(), QStringLiteral("0"));
      QCOMPARE(Find<LDBEdit>(s, 110)->Value(), 0);
      // No registrations: the start checks stay disabled.
      QVERIFY(!Button(s, 101)->isEnabled());
      QVERIFY(!Button(s, 102)->isEnabled());
      Screenshot(s, "settings-general");
      // The 7 goes in while the field is still enabled. The click on 105 then disables the field,
      // yet the value must still be saved: nrings is expected as "7" alongside tollsaver "true".
      Edit(s, 104)->setText("7");
      Button(s, 105)->click();
      QVERIFY(!Edit(s, 104)->isEnabled());
      Button(s, 106)->click();
      Edit(s, 109)->setText("300Hz");  // not a number: 0
      Find<LDBEdit>(s, 108)->SetValue(-4);
      Find<LDBEdit>(s, 110)->SetValue(-12);
      Close(s, 1);
    });
    QCOMPARE(RunSettingsSheet(nullptr, nullptr), 1);
    QVERIFY(seen);
    QCOMPARE(Ini("settings", "nrings"), std::string("7"));
    QCOMPARE(Ini("settings", "tollsaver"), std::string("true"));
    QCOMPARE(Ini("settings", "openwindow"), std::string("false"));
    // Its check was never touched, so this shows that OK writes the page's unchanged defaults too,
    // not just the edits.
    QCOMPARE(Ini("settings", "cidflash"), std::string("true"));
    QCOMPARE(Ini("settings", "audiohighpass"), std::string("0"));
    QCOMPARE(Read(SettingsFile(), keys::kAudioGain), -4);
    QCOMPARE(Read(SettingsFile(), keys::kAudioCompressorThres), -12);
    // The Transfer/Record page was never shown: none of its keys.
    QCOMPARE(Ini("transfer", "blindprefix"), std::string("<missing>"));
    QCOMPARE(Ini("settings", "maxaccessattempts"), std::string("<missing>"));
    QCOMPARE(Ini("settings", "maxrectime"), std::string("<missing>"));
  }

  void CancelWritesNothing() {
    // A stored value that differs from the default of 3 shows both that the page loads from the
    // file and, after Cancel, that the 9 did not replace it.
    Write(SettingsFile(), keys::kNrings, 4);
    test::WhenModal(this, [&](QWidget* s) {
      QCOMPARE(Edit(s, 104)->text(), QStringLiteral("4"));
      Edit(s, 104)->setText("9");
      Button(s, 105)->click();
      // Field 113 is on the other page. Visiting it means both pages have been shown and edited,
      // so Cancel is checked against more than the rule that unshown pages stay unwritten.
      ShowPage(s, "Transfer/Record");
      Edit(s, 113)->setText("8");
      Close(s, 2);
    });
    QCOMPARE(RunSettingsSheet(nullptr, nullptr), 2);
    QCOMPARE(Ini("settings", "nrings"), std::string("4"));
    QCOMPARE(Ini("settings", "tollsaver"), std::string("<missing>"));
    QCOMPARE(Ini("settings", "maxaccessattempts"), std::string("<missing>"));
  }

  void TransferRecordRoundTrip() {
    test::WhenModal(this, [&](QWidget* s) {
      QCOMPARE(Edit(s, 101)->text(), QStringLiteral("!,"));
      QCOMPARE(Edit(s, 102)->text(), QString());
      QCOMPARE(Edit(s, 107)->text(), QStringLiteral("!,"));
      // The first character is the sign position, a blank for positive times, so the expected text
      // starts with a space.
      QCOMPARE(Edit(s, 108)->text(), QStringLiteral(" 0:00:30"));
      QCOMPARE(Find<LDBEdit>(s, 109)->Value(), -20);
      QCOMPARE(Edit(s, 111)->text(), QStringLiteral("30"));
      QCOMPARE(Edit(s, 113)->text(), QStringLiteral("3"));
      QCOMPARE(Edit(s, 114)->text(), QStringLiteral("10"));
      QCOMPARE(Edit(s, 115)->text(), QStringLiteral("15"));
      Screenshot(s, "settings-transfer-record");
      Edit(s, 101)->setText("#");
      Edit(s, 106)->setText("*1");
      Button(s, 103)->click();
      Button(s, 112)->click();
      Edit(s, 108)->setText("1:02:03");
      Find<LDBEdit>(s, 109)->SetValue(-30);
      Edit(s, 111)->setText("0");
      Edit(s, 113)->setText("5");
      Edit(s, 114)->setText("-2");  // not a count: 0, the lock switched off
      Edit(s, 115)->setText("45");
      Close(s, 1);
    });
    // The third argument opens the sheet directly on this page, so General never comes to the
    // front and its keys stay unwritten.
    QCOMPARE(RunSettingsSheet(nullptr, nullptr, kTransferPage), 1);
    const std::string f = SettingsFile();
    QCOMPARE(Read(f, keys::kTransferBlindPrefix), std::string("#"));
    QCOMPARE(Read(f, keys::kTransferConfirmedComplete), std::string("*1"));
    QCOMPARE(Read(f, keys::kTransferBlindTapi), true);
    QCOMPARE(Read(f, keys::kTransferUseConferenceCall), true);
    // Times are stored in units of 1/10000 second: 1:02:03 is 3600 + 120 + 3 = 3723 seconds, hence
    // 37230000.
    QCOMPARE(Read(f, keys::kMaxRecTime), 37230000);
    QCOMPARE(Read(f, keys::kRecThres), -30);
    QCOMPARE(Ini("settings", "deletefiledays"), std::string("0"));
    QCOMPARE(Read(f, keys::kMaxAccessAttempts), 5);
    QCOMPARE(Ini("settings", "accesslockattempts"), std::string("0"));
    QCOMPARE(Read(f, keys::kAccessLockMinutes), 45);
    // The General page was never shown.
    QCOMPARE(Ini("settings", "nrings"), std::string("<missing>"));

    // Shown again, the page reads back what it wrote.
    test::WhenModal(this, [&](QWidget* s) {
      // Typed as "1:02:03" without the blank, the time comes back in the formatted form, built
      // from the stored number rather than from the typed text.
      QCOMPARE(Edit(s, 108)->text(), QStringLiteral(" 1:02:03"));
      QCOMPARE(Edit(s, 113)->text(), QStringLiteral("5"));
      QCOMPARE(Edit(s, 114)->text(), QStringLiteral("0"));
      Close(s, 2);
    });
    QCOMPARE(RunSettingsSheet(nullptr, nullptr, kTransferPage), 2);
  }

  void StartChecksDriveTheRegistrations() {
    const std::string base = dir_->path().toStdString();
    service::Places places{base + "/autostart/", base + "/user/", base + "/system/", ""};
    FakeSystemd systemd;
    // The same Registrations serves both sheets below, so the second one opens on the state the
    // first one left behind.
    service::Registrations reg(systemd, places, "/usr/bin/tavlorn");
    const QString autostartFile = QString::fromStdString(places.autostartFolder) + "tavlorn.desktop";
    test::WhenModal(this, [&](QWidget* s) {
      QVERIFY(!Button(s, 101)->isChecked());
      // With registrations passed in, 101 can be used, unlike in the General test, which passes
      // null. 102 depends on 101 and opens up only once that is checked.
      QVERIFY(Button(s, 101)->isEnabled());
      QVERIFY(!Button(s, 102)->isEnabled());
      Button(s, 101)->click();
      QVERIFY(Button(s, 102)->isEnabled());
      Button(s, 102)->click();
      Close(s, 1);
    });
    QCOMPARE(RunSettingsSheet(nullptr, &reg), 1);
    QVERIFY(QFile::exists(autostartFile));
    QVERIFY(reg.IsServiceInstalled());

    // 101 clear removes both, whatever 102 says.
    test::WhenModal(this, [&](QWidget* s) {
      QVERIFY(Button(s, 101)->isChecked());
      QVERIFY(Button(s, 102)->isChecked());
      Button(s, 101)->click();
      QVERIFY(!Button(s, 102)->isEnabled());
      Close(s, 1);
    });
    QCOMPARE(RunSettingsSheet(nullptr, &reg), 1);
    QVERIFY(!QFile::exists(autostartFile));
    QVERIFY(!reg.IsServiceInstalled());
  }

  void AdvancedEmailRoundTripsAndHidesThePassword() {
    const std::string f = SettingsFile();
    Write(f, keys::kEmailSmtpPass, "s3cret");
    // The file must exist on disk before its mode is changed. Making it readable by group and
    // others here gives the mode check at the end something to prove: saving a password has to
    // take those bits away.
    FlushFile(f);
    ::chmod(f.c_str(), 0644);
    QString refusal;
    // Returns a plain QWidget, since the ids belong to several widget types; each caller casts to
    // the type it needs.
    auto child = [](QWidget* d, int id) { return d->findChild<QWidget*>(QStringLiteral("id%1").arg(id)); };
    test::WhenModal(this, [&](QWidget* d) {
      QCOMPARE(d->windowTitle(), QStringLiteral("Advanced Email Settings"));
      auto* pass = qobject_cast<QLineEdit*>(child(d, LEmailAdvancedDlg::kPassword));
      QCOMPARE(pass->text(), QString());  // never shown back
      QCOMPARE(pass->echoMode(), QLineEdit::Password);
      QVERIFY(!pass->isEnabled());         // MAPI (the mail program) is the default
      QVERIFY(child(d, LEmailAdvancedDlg::kSendmail)->isEnabled());
      QCOMPARE(qobject_cast<QLineEdit*>(child(d, LEmailAdvancedDlg::kSendmail))->text(),
               QStringLiteral("/usr/sbin/sendmail"));
      QCOMPARE(qobject_cast<QLineEdit*>(child(d, LEmailAdvancedDlg::kPort))->text(), QStringLiteral("25"));
      // Switching to SMTP swaps which fields are usable: the password opens and the sendmail path
      // closes.
      qobject_cast<QAbstractButton*>(child(d, LEmailAdvancedDlg::kUseSmtp))->click();
      QVERIFY(pass->isEnabled());
      QVERIFY(!child(d, LEmailAdvancedDlg::kSendmail)->isEnabled());
      Screenshot(d, "settings-advanced-email");
      // No host with SMTP: refused, and the dialog stays.
      test::WhenModal(this, [&](QWidget* box) {
        auto* m = qobject_cast<QMessageBox*>(box);
        QVERIFY(m);
        refusal = m->text();
        m->accept();
      });
      // Doesn't return until the refusal box is closed, which is why the handler for that box is
      // armed just before. The dialog stays open afterwards and Run keeps waiting.
      qobject_cast<QDialog*>(d)->accept();
    });
    // The first answer opens the second box from inside; run the dialog, then finish it.
    LEmailAdvancedDlg dlg;
    bool secondRound = false;
    // Fires inside the dialog's own event loop, after the refusal box has been dealt with. If
    // another window is in front, it does nothing and secondRound stays false, which fails the
    // check after Run.
    QTimer::singleShot(1500, this, [&] {
      QWidget* d = QApplication::activeModalWidget();
      if (!d || d->windowTitle() != QStringLiteral("Advanced Email Settings")) return;
      secondRound = true;
      qobject_cast<QLineEdit*>(child(d, LEmailAdvancedDlg::kMailHost))->setText("127.0.0.1");
      qobject_cast<QLineEdit*>(child(d, LEmailAdvancedDlg::kFromEmail))->setText("tav@example.org");
      qobject_cast<QLineEdit*>(child(d, LEmailAdvancedDlg::kPort))->setText("2525");
      qobject_cast<QComboBox*>(child(d, LEmailAdvancedDlg::kSecurity))->setCurrentText("starttls");
      qobject_cast<QLineEdit*>(child(d, LEmailAdvancedDlg::kUser))->setText("owner");
      qobject_cast<QLineEdit*>(child(d, LEmailAdvancedDlg::kCaFile))->setText("/tmp/ca.pem");
      qobject_cast<QDialog*>(d)->accept();
    });
    // The refused OK does not end Run; the 1 comes from the second accept, made by the timer.
    QCOMPARE(dlg.Run(nullptr), 1);
    QVERIFY(secondRound);
    QVERIFY2(refusal.startsWith("You must enter a mail host name"), qPrintable(refusal));
    FlushFile(f);
    // The SMTP choice was clicked before the refusal and not repeated, so this also shows that a
    // refused OK keeps what was entered.
    QCOMPARE(Read(f, keys::kEmailUseMapi), false);
    QCOMPARE(Read(f, keys::kEmailMailHost), std::string("127.0.0.1"));
    QCOMPARE(Read(f, keys::kEmailSmtpPort), 2525);
    QCOMPARE(Read(f, keys::kEmailSmtpSecurity), std::string("starttls"));
    QCOMPARE(Read(f, keys::kEmailSmtpUser), std::string("owner"));
    QCOMPARE(Read(f, keys::kEmailSmtpCaFile), std::string("/tmp/ca.pem"));
    // Untouched, the stored password stays as it was, and the template is not written.
    QCOMPARE(Read(f, keys::kEmailSmtpPass), std::string("s3cret"));
    const QString templateFile = QString::fromStdString(TheFolders().data + "Email Template.txt");
    QVERIFY(!QFile::exists(templateFile));

    // Typing a new one replaces it, and the file becomes the owner's alone.
    test::WhenModal(this, [&](QWidget* d) {
      auto* pass = qobject_cast<QLineEdit*>(child(d, LEmailAdvancedDlg::kPassword));
      QCOMPARE(pass->text(), QString());
      // Key events rather than setText, because QLineEdit emits textEdited only for changes made
      // by the user. The text below is typed for the same kind of effect.
      QTest::keyClicks(pass, "n3w");
      QTest::keyClicks(d->findChild<QPlainTextEdit*>(QStringLiteral("id106")), "Call from %cid%");
      qobject_cast<QDialog*>(d)->accept();
    });
    LEmailAdvancedDlg again;
    QCOMPARE(again.Run(nullptr), 1);
    FlushFile(f);
    QCOMPARE(Read(f, keys::kEmailSmtpPass), std::string("n3w"));
    struct stat st {};
    QCOMPARE(::stat(f.c_str(), &st), 0);
    // The mask covers all group and other bits. The starting mode 0644 would give 044 here; a file
    // with owner bits alone gives 0.
    QCOMPARE(st.st_mode & 077, 0u);
    QFile body(templateFile);
    QVERIFY(body.open(QIODevice::ReadOnly));
    QCOMPARE(body.readAll(), QByteArray("Call from %cid%"));
  }

  // The port is asked for only with SMTP: with the mail program its field is
  // disabled, so a bad stored port must not hold the dialog open.
  void BadPortRefusedOnlyWithSmtp() {
    // Takes the place of the Qt boxes and records each message, so a refusal needs no second modal
    // handler and can be counted afterwards.
    ui::ScriptedUi boxes;
    ui::SetCurrent(&boxes);
    const std::string f = SettingsFile();
    // Just below the accepted range of 1 to 65535, and stored directly so that the dialog loads
    // it.
    Write(f, keys::kEmailSmtpPort, 0);
    FlushFile(f);
    const auto field = [](QWidget* d, int id) { return d->findChild<QLineEdit*>(QStringLiteral("id%1").arg(id)); };
    test::WhenModal(this, [&](QWidget* d) {
      QCOMPARE(field(d, LEmailAdvancedDlg::kPort)->text(), QStringLiteral("0"));
      QVERIFY(!field(d, LEmailAdvancedDlg::kPort)->isEnabled());
      QCOMPARE(field(d, LEmailAdvancedDlg::kSubject)->cursorPosition(), 0);
      qobject_cast<QDialog*>(d)->accept();
    });
    LEmailAdvancedDlg mapi;
    QCOMPARE(mapi.Run(nullptr), 1);
    // No message, and the 0 is still stored: with the mail program chosen, the port is neither
    // refused nor corrected.
    QVERIFY(boxes.Shown().empty());
    FlushFile(f);
    QCOMPARE(Read(f, keys::kEmailSmtpPort), 0);

    bool stayed = false;
    test::WhenModal(this, [&](QWidget* d) {
      qobject_cast<QAbstractButton*>(d->findChild<QWidget*>(QStringLiteral("id%1").arg(LEmailAdvancedDlg::kUseSmtp)))
          ->click();
      // Host and sender are filled in so that the port is the only thing left to refuse.
      field(d, LEmailAdvancedDlg::kMailHost)->setText("127.0.0.1");
      field(d, LEmailAdvancedDlg::kFromEmail)->setText("tav@example.org");
      qobject_cast<QDialog*>(d)->accept();
      // Must be read between the two calls: still visible after accept means OK was refused. The
      // reject that follows is what ends Run, hence the 2.
      stayed = d->isVisible();
      qobject_cast<QDialog*>(d)->reject();
    });
    LEmailAdvancedDlg smtp;
    QCOMPARE(smtp.Run(nullptr), 2);
    QVERIFY(stayed);
    QCOMPARE(boxes.Shown().size(), std::size_t{1});
    QCOMPARE(boxes.Shown()[0].text, std::string("The SMTP port must be a number from 1 to 65535."));
    QCOMPARE(boxes.Shown()[0].title, std::string("Error"));
  }

  void SendTestMailsThroughTheMailProgram() {
    const QString mailbox = dir_->path() + "/sent.txt";
    const QString prog = dir_->path() + "/fake-sendmail";
    {
      // The inner block closes the script before it is run. Linux refuses to execute a file that
      // is still open for writing, and closing also flushes the text.
      QFile script(prog);
      QVERIFY(script.open(QIODevice::WriteOnly));
      // Copies whatever arrives on standard input to the mailbox file, so the test can read the
      // message as the mail program received it.
      script.write(QStringLiteral("#!/bin/sh\ncat > '%1'\n").arg(mailbox).toUtf8());
    }
    QFile::setPermissions(prog, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QString result;
    test::WhenModal(this, [&](QWidget* d) {
      qobject_cast<QLineEdit*>(d->findChild<QWidget*>(QStringLiteral("id112")))->setText(prog);
      test::WhenModal(this, [&](QWidget* ask) {
        auto* input = qobject_cast<QInputDialog*>(ask);
        QVERIFY(input);
        input->setTextValue("owner@example.org");
        // The result box comes once the mail program has ended (the dialog is the
        // modal window until then).
        auto* poll = new QTimer(this);
        // Runs every 10 ms for at most 3000 ticks, about 30 seconds. The countdown lives in the
        // lambda's own copy, hence mutable, and poll is captured by value because the local
        // pointer is gone by the time the timer fires.
        QObject::connect(poll, &QTimer::timeout, this, [&, poll, d, left = 3000]() mutable {
          auto* m = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
          if (!m && --left > 0) return;
          // The timer is still running this very handler, so it is deleted later rather than at
          // once; stopping it keeps further ticks from coming.
          poll->deleteLater();
          poll->stop();
          if (!m) {
            qobject_cast<QDialog*>(d)->reject();  // no result: end rather than hang
            return;
          }
          result = m->text();
          m->accept();
          // Closing the dialog is put off to the next turn of the event loop, so that the result
          // box can close first. With d as context, the call is dropped if the dialog is already
          // gone.
          QTimer::singleShot(0, d, [d] { qobject_cast<QDialog*>(d)->reject(); });
        });
        poll->start(10);
        input->accept();
      });
      // Opens the prompt for the address, so the handler for that prompt has to be armed
      // beforehand.
      qobject_cast<QAbstractButton*>(d->findChild<QWidget*>(QStringLiteral("id114")))->click();
    });
    LEmailAdvancedDlg dlg;
    QCOMPARE(dlg.Run(nullptr), 2);
    QVERIFY2(result.contains("via sendmail") && result.endsWith("sent"), qPrintable(result));
    QFile sent(mailbox);
    QVERIFY(sent.open(QIODevice::ReadOnly));
    QVERIFY(sent.readAll().contains("owner@example.org"));
    // The test saved the fields it sent with, Cancel afterwards or not.
    FlushFile(SettingsFile());
    QCOMPARE(Read(SettingsFile(), keys::kEmailSendmail), prog.toStdString());
  }

  void FieldFormats() {
    QCOMPARE(FormatRecordTime(300000), std::string(" 0:00:30"));
    // Rounds to the nearest second: 304999 is 30.4999 seconds and shows 30, while 305000 is
    // exactly 30.5 and goes up to 31.
    QCOMPARE(FormatRecordTime(304999), std::string(" 0:00:30"));
    QCOMPARE(FormatRecordTime(305000), std::string(" 0:00:31"));
    // 36000000 units are 3600 seconds, one hour; the minus takes the place of the leading blank.
    QCOMPARE(FormatRecordTime(-36000000), std::string("-1:00:00"));
    QCOMPARE(FormatRecordTime(0), std::string(" 0:00:00"));
    // Blanks around the number are accepted, but a sign, trailing letters or no digits make the
    // whole text 0 rather than a partial number.
    QCOMPARE(ReadUnsigned(" 12 "), 12);
    QCOMPARE(ReadUnsigned("-3"), 0);
    QCOMPARE(ReadUnsigned("4x"), 0);
    QCOMPARE(ReadUnsigned(""), 0);
    // Too large for an int, so it stops at the largest 32-bit value instead of wrapping or falling
    // to 0.
    QCOMPARE(ReadUnsigned("99999999999"), 2147483647);
  }
};

}  // namespace tav

// The moc include after it is needed because the Q_OBJECT class is defined in a .cpp file; without
// it the slots would have no meta-object code to link against.
TAV_QTEST_MAIN(tav::SettingsSheetTest)
#include "SettingsSheetTest.moc"
