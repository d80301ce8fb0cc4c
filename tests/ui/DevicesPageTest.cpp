// The Devices page, Line Properties and the SIP account editor on a scratch data
// folder and configuration home, with virtual telephony devices (one that cannot
// carry voice) and, for the editor's Test, SIPp as a digest registrar in a network
// namespace of the test's own, with the account's own port held as a running program
// holds it.
#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QTabWidget>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <fstream>
#include <memory>

#include "UiTestSupport.h"
#include "platform/fs/Fs.h"
#include "platform/loop/RealLoop.h"
#include "platform/profile/Profile.h"
#include "platform/tapi/Devices.h"
#include "platform/wave/WaveRegistry.h"
#include "platform/wave/virtual/VirtualWaveBackend.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "support/sip/SipTestSupport.h"
#include "support/telephony/VirtualDevices.h"
#include "telephony/LTapiLine.h"
#include "ui/controls/LDBEdit.h"
#include "ui/framework/QtUi.h"
#include "ui/loop/QtLoopDriver.h"
#include "ui/settings/LLinePropertiesDlg.h"
#include "ui/settings/LSettingsDevicesPage.h"
#include "ui/settings/SettingsSheet.h"
#include "ui/telephony/LSipAccountsDlg.h"

namespace tav {
namespace {

// Drives the settings sheet, Line Properties and the SIP account editor as a user would, and
// compares what they leave in settings.ini and the telephony file. A test first hands
// test::WhenModal a script, then opens the dialog with a call that blocks; the script runs while
// the dialog is up and must close it. The call then returns 1 for OK or 2 for Cancel, and the
// files are checked. Scripts nest the same way for message boxes. Controls are found by object
// names built from their ids, on a sheet only in the front page, so ShowPage comes first.
template <class T>
T* Find(QWidget* w, int id) {
  // A sheet holds its pages in tabs: look in the page in front.
  if (auto* tabs = w->findChild<QTabWidget*>(QStringLiteral("sheetTabs"))) w = tabs->currentWidget();
  return w->findChild<T*>(QStringLiteral("id%1").arg(id));
}
// Gives null when the front page has no such control or it is of another class; the callers use
// the result unchecked.
QLineEdit* Edit(QWidget* w, int id) { return Find<QLineEdit>(w, id); }
QAbstractButton* Button(QWidget* w, int id) { return Find<QAbstractButton>(w, id); }

// The pictures go to a folder two levels above the test program's own, and a later run overwrites
// them.
void Screenshot(QWidget* w, const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../../screenshots");
  QDir().mkpath(dir);
  w->grab().save(dir + "/" + name + ".png");
}

// Brings the sheet's page with this title to the front.
void ShowPage(QWidget* sheet, const QString& title) {
  auto* tabs = sheet->findChild<QTabWidget*>(QStringLiteral("sheetTabs"));
  // A title that matches no tab leaves the front page as it is.
  for (int i = 0; i < tabs->count(); ++i)
    if (tabs->tabText(i) == title) tabs->setCurrentIndex(i);
}

// Closes the dialog without its OK button, so a check tied to that button is not exercised;
// PressOk is for that.
void Accept(QWidget* w) { qobject_cast<QDialog*>(w)->accept(); }
void Reject(QWidget* w) { qobject_cast<QDialog*>(w)->reject(); }
// A dialog's own OK (the framework asks OnOK first, which may refuse).
void PressOk(QWidget* w) {
  // The ampersand marks the shortcut letter in a button's text, so it is removed before comparing.
  for (auto* b : w->findChildren<QAbstractButton*>())
    if (b->text().remove('&') == QStringLiteral("OK")) return b->click();
  QFAIL("no OK button");
}

using test::VirtualDevice;

// A missing file reads as an empty string. The bytes come back unchanged, line ends included,
// which the before-and-after comparisons rely on.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Permission bits only; 0 when the file cannot be examined, so a missing file fails a check for
// 0600.
unsigned Mode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

}  // namespace

// Qt Test runs each private slot as a test, except init and cleanup, which it runs around every
// one of them. The fixture members are thus rebuilt for each test, while qtUi_ and loop_ last for
// the whole run.
class DevicesPageTest : public QObject {
  Q_OBJECT
  std::unique_ptr<QTemporaryDir> dir_;
  QtUi qtUi_;
  RealLoop loop_;
  // Works on loop_, so cleanup drops it before the loop is taken out of use.
  std::unique_ptr<QtLoopDriver> driver_;
  // Path of the telephony file, set in init once the configuration home is known.
  std::string telephony_;
  std::shared_ptr<VirtualWaveBackend> sound_;

  std::string Ini(const std::string& section, std::string_view key) {
    return GetString(SettingsFile(), section, key, "<missing>");
  }
  // Flushes before reading, because the tests also write this file directly, past the profile
  // functions.
  std::string Tel(const std::string& section, std::string_view key) {
    profile::FlushFile(telephony_);
    return profile::GetString(telephony_, section, key, "<missing>");
  }
  // The answer flag decides whether Line Properties offers the message: it lists those with
  // answer=true. The ogms folder must exist, which init sees to.
  void WriteOgm(const std::string& name, bool answer) {
    std::ofstream(TheFolders().ogms + name + ".ini") << "[ivr]\r\nanswer=" << (answer ? "true" : "false") << "\r\n";
  }

 private slots:
  // Order matters: the data folder is set before its ogms folder is created, and the configuration
  // home before the telephony path is asked for. The telephony file's own folder is not created
  // here; tests that want a file create both, and the fresh-installation test relies on there
  // being none.
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    const std::string base = dir_->path().toStdString() + "/";
    UseDataFolder(base + "data/");
    QDir().mkpath(QString::fromStdString(TheFolders().ogms));
    ::setenv("XDG_CONFIG_HOME", (base + "config").c_str(), 1);
    telephony_ = tapi::TelephonyConfigFile();
    ui::SetCurrent(&qtUi_);
    Loop::SetCurrent(&loop_);
    driver_ = std::make_unique<QtLoopDriver>(loop_);
    sound_ = std::make_shared<VirtualWaveBackend>();
    // The order gives the device numbers: Speakers is 0 and Headset is 1.
    sound_->AddOutput("Speakers");
    sound_->AddOutput("Headset");
    WaveRegistry::Register(sound_);
    // Device 0 can carry voice; device 1 is limited to fax by its mediamodes and serves as the one
    // to be refused.
    tapi::UseDevices(std::vector<tapi::DeviceSettings>{VirtualDevice(0, {{"name", "Front Desk"}}),
                                                       VirtualDevice(1, {{"name", "Fax Card"}, {"mediamodes", "G3FAX"}})});
  }
  // Telephony is shut down before its devices are withdrawn, and the sound backend is unregistered
  // while sound_ still holds the pointer.
  void cleanup() {
    LTapiLine::TapiShutdown();
    tapi::UseDevices(std::nullopt);
    WaveRegistry::Unregister(sound_.get());
    sound_.reset();
    driver_.reset();
    Loop::SetCurrent(nullptr);
    ui::SetCurrent(nullptr);
  }

  // Lines act at once: removed and added again while the sheet is open, they stay so
  // after Cancel (the section keeps its name), and [state] restart asks for the
  // rebuild; the sound and fax choices wait for OK.
  void LinesActAtOnceAndCancelKeepsThem() {
    const std::string f = SettingsFile();
    SetBool(f, "line0", "use", true);
    SetString(f, "line0", "name", "Office");
    SetInt(f, "line0", "device", 0);
    // Runs inside RunSettingsSheet below, so capturing locals by reference is fine.
    test::WhenModal(this, [&](QWidget* s) {
      ShowPage(s, "Devices");
      auto* list = Find<QListWidget>(s, LSettingsDevicesPage::kLineList);
      QCOMPARE(list->count(), 1);
      // An entry shows the line's name, then the name of its device in brackets.
      QCOMPARE(list->item(0)->text(), QStringLiteral("Office [Front Desk]"));
      QVERIFY(Button(s, LSettingsDevicesPage::kRemove)->isEnabled());
      QVERIFY(Button(s, LSettingsDevicesPage::kFaxHandoff)->isChecked());
      // The dial string can be edited only while the dial choice is selected; hand-off is the
      // choice when nothing is stored.
      QVERIFY(!Edit(s, LSettingsDevicesPage::kFaxDialString)->isEnabled());
      Screenshot(s, "settings-devices");
      // Remove: asked first; No keeps the line.
      test::WhenModal(this, [](QWidget* box) {
        QCOMPARE(box->windowTitle(), QStringLiteral("Confirm Remove"));
        qobject_cast<QMessageBox*>(box)->button(QMessageBox::No)->click();
      });
      // The click returns after the box has been answered, so the list can be checked straight
      // away.
      Button(s, LSettingsDevicesPage::kRemove)->click();
      QCOMPARE(list->count(), 1);
      test::WhenModal(this, [](QWidget* box) { qobject_cast<QMessageBox*>(box)->button(QMessageBox::Yes)->click(); });
      Button(s, LSettingsDevicesPage::kRemove)->click();
      QCOMPARE(list->count(), 0);
      QVERIFY(!Button(s, LSettingsDevicesPage::kRemove)->isEnabled());
      QVERIFY(!Button(s, LSettingsDevicesPage::kProperties)->isEnabled());
      // Removing switches the section off rather than deleting it, which is why Add finds the old
      // name again.
      QCOMPARE(Ini("line0", "use"), std::string("false"));
      QCOMPARE(Ini("state", "restart"), std::string("true"));
      // Cleared so that the true seen after Add is Add's own doing.
      SetBool(SettingsFile(), "state", "restart", false);
      // Add reuses section 0, with its old name as the default.
      test::WhenModal(this, [&](QWidget* d) {
        QCOMPARE(d->windowTitle(), QStringLiteral("Line Properties"));
        QCOMPARE(Edit(d, LLinePropertiesDlg::kName)->text(), QStringLiteral("Office"));
        Edit(d, LLinePropertiesDlg::kName)->setText("Reception");
        PressOk(d);
      });
      Button(s, LSettingsDevicesPage::kAdd)->click();
      QCOMPARE(list->count(), 1);
      QCOMPARE(list->item(0)->text(), QStringLiteral("Reception [Front Desk]"));
      QCOMPARE(Ini("state", "restart"), std::string("true"));
      Button(s, LSettingsDevicesPage::kFaxDial)->click();
      QVERIFY(Edit(s, LSettingsDevicesPage::kFaxDialString)->isEnabled());
      // Changed and then cancelled, so neither fax nor faxdial may reach the file.
      Edit(s, LSettingsDevicesPage::kFaxDialString)->setText("*9");
      Reject(s);
    });
    // The result 2 stands for Cancel; the line checks after it hold all the same.
    QCOMPARE(RunSettingsSheet(nullptr, nullptr), 2);
    QCOMPARE(Ini("line0", "use"), std::string("true"));
    QCOMPARE(Ini("line0", "name"), std::string("Reception"));
    QCOMPARE(Ini("state", "restart"), std::string("true"));
    QCOMPARE(Ini("settings", "fax"), std::string("<missing>"));
    QCOMPARE(Ini("settings", "faxdial"), std::string("<missing>"));

    // OK writes the page's own values; a play card that is not there now keeps its
    // number.
    Write(SettingsFile(), keys::kPlayDevice, 5);
    test::WhenModal(this, [&](QWidget* s) {
      ShowPage(s, "Devices");
      // Two outputs exist, numbers 0 and 1, so the stored 5 matches no entry and nothing is
      // selected.
      QCOMPARE(Find<QComboBox>(s, LSettingsDevicesPage::kPlayDevice)->currentIndex(), -1);
      // Selected again, since the earlier choice was dropped by Cancel.
      Button(s, LSettingsDevicesPage::kFaxDial)->click();
      Edit(s, LSettingsDevicesPage::kFaxDialString)->setText("*9");
      Find<LDBEdit>(s, LSettingsDevicesPage::kPlayVolume)->SetValue(-6);
      auto* announce = Find<QComboBox>(s, LSettingsDevicesPage::kAnnounceDevice);
      QCOMPARE(announce->count(), 2);
      QCOMPARE(announce->itemText(1), QStringLiteral("Headset"));
      announce->setCurrentIndex(1);
      Accept(s);
    });
    QCOMPARE(RunSettingsSheet(nullptr, nullptr), 1);
    QCOMPARE(Ini("settings", "fax"), std::string("true"));
    QCOMPARE(Ini("settings", "faxdial"), std::string("*9"));
    // An empty selection must not be stored as -1: the 5 survives for when that card is back.
    QCOMPARE(Ini("settings", "playdevice"), std::string("5"));
    QCOMPARE(Ini("settings", "announcedevice"), std::string("1"));
    QCOMPARE(Read(SettingsFile(), keys::kPlayVolume), -6);
    // OK writes the untouched volume too, as its default with the unit attached.
    QCOMPARE(Ini("settings", "announcevolume"), std::string("0dB"));
  }

  // A device without voice: "Device Error", the dialog stays, only the name is
  // written. A voice device: the rest is written, and the caller-ID box stores the
  // pop-up's switch the other way round.
  void LinePropertiesDeviceErrorAndCidFlashInverted() {
    WriteOgm("Default Answering Message", true);
    WriteOgm("Sales Greeting", true);
    WriteOgm("Menu Two", false);
    // Only the beginning of a message's name; the dialog is expected to select "Sales Greeting"
    // for it.
    SetString(SettingsFile(), "line2", "ogm", "Sales");
    int errors = 0;
    test::WhenModal(this, [&](QWidget* d) {
      QCOMPARE(Edit(d, LLinePropertiesDlg::kName)->text(), QStringLiteral("Line 3"));
      auto* device = Find<QComboBox>(d, LLinePropertiesDlg::kDevice);
      QCOMPARE(device->count(), 2);
      QCOMPARE(device->itemText(1), QStringLiteral("Fax Card"));
      QCOMPARE(device->currentIndex(), -1);  // device 2 (the default) does not exist
      auto* ogm = Find<QComboBox>(d, LLinePropertiesDlg::kOgm);
      QCOMPARE(ogm->count(), 2);  // only the answering OGMs
      QCOMPARE(ogm->currentText(), QStringLiteral("Sales Greeting"));
      // The message can be chosen only once the override box is ticked.
      QVERIFY(!ogm->isEnabled());
      QVERIFY(!Button(d, LLinePropertiesDlg::kNoCidFlash)->isChecked());
      Edit(d, LLinePropertiesDlg::kName)->setText("Fax Line");
      device->setCurrentIndex(1);
      test::WhenModal(this, [&](QWidget* box) {
        // Counts the boxes, so that the check after the dialog proves the second OK raised none.
        ++errors;
        QCOMPARE(box->windowTitle(), QStringLiteral("Device Error"));
        QVERIFY(qobject_cast<QMessageBox*>(box)->text().startsWith("The line device that you have selected is not voice capable."));
        Screenshot(box, "line-properties-device-error");
        Accept(box);
      });
      PressOk(d);
      // Waits up to two seconds, so the box need not have been answered by the time PressOk
      // returns.
      QTRY_COMPARE_WITH_TIMEOUT(errors, 1, 2000);
      QVERIFY(d->isVisible());
      // The name is stored ahead of the device check, so it stays written although OK was refused.
      QCOMPARE(Ini("line2", "name"), std::string("Fax Line"));
      QCOMPARE(Ini("line2", "device"), std::string("<missing>"));
      device->setCurrentIndex(0);
      Button(d, LLinePropertiesDlg::kOverrideOgm)->click();
      QVERIFY(ogm->isEnabled());
      // Ticking "no flash" has to store cidflash=false.
      Button(d, LLinePropertiesDlg::kNoCidFlash)->click();
      Screenshot(d, "line-properties");
      PressOk(d);
    });
    // The number is the section, here [line2], and it need not exist beforehand.
    LLinePropertiesDlg dlg(2);
    QCOMPARE(dlg.Run(nullptr), 1);
    QCOMPARE(errors, 1);
    QCOMPARE(Ini("line2", "device"), std::string("0"));
    QCOMPARE(Ini("line2", "ogmoverride"), std::string("true"));
    QCOMPARE(Ini("line2", "ogm"), std::string("Sales Greeting"));
    QCOMPARE(Ini("line2", "cidflash"), std::string("false"));
    QCOMPARE(Ini("line2", "use"), std::string("<missing>"));  // Add writes that, not the dialog

    // Shown again: the box reads back ticked.
    test::WhenModal(this, [&](QWidget* d) {
      QVERIFY(Button(d, LLinePropertiesDlg::kNoCidFlash)->isChecked());
      Button(d, LLinePropertiesDlg::kNoCidFlash)->click();
      PressOk(d);
    });
    // A new dialog object, so the state shown comes from the file and not from the earlier run.
    LLinePropertiesDlg again(2);
    QCOMPARE(again.Run(nullptr), 1);
    QCOMPARE(Ini("line2", "cidflash"), std::string("true"));

    // An OGM deleted since keeps its name through an untouched OK.
    fs::DeleteFile(TheFolders().ogms + "Sales Greeting.ini");
    test::WhenModal(this, [&](QWidget* d) {
      // The message is no longer in the folder, yet its name must be shown, or OK would replace it
      // with something else.
      QCOMPARE(Find<QComboBox>(d, LLinePropertiesDlg::kOgm)->currentText(), QStringLiteral("Sales Greeting"));
      PressOk(d);
    });
    LLinePropertiesDlg third(2);
    QCOMPARE(third.Run(nullptr), 1);
    QCOMPARE(Ini("line2", "ogm"), std::string("Sales Greeting"));
  }

  // Bad values are refused with the provider's own words and nothing is written; a
  // good edit keeps the stored password (never shown), makes the file private and
  // asks for the lines to be rebuilt; a typed password replaces it.
  void SipEditorRefusesBadValuesKeepsTheFilePrivate() {
    QDir().mkpath(QString::fromStdString(telephony_.substr(0, telephony_.rfind('/'))));
    // The leading comment and the virtual device are there to survive the edit, as neither belongs
    // to the SIP account.
    std::ofstream(telephony_) << "; mine\r\n[account0]\r\nidentity=sip:alice@127.0.0.1\r\npassword=s3cret\r\n"
                              << "listenport=5070\r\n[device0]\r\nprovider=sip\r\naccount=0\r\nname=Office\r\n"
                              << "[device1]\r\nprovider=virtual\r\n";
    ::chmod(telephony_.c_str(), 0644);
    // Every refused OK is measured against these bytes.
    const std::string before = ReadFile(telephony_);
    // Field to fill, the value typed, and a part of the message expected. The numbers lie just
    // past a limit or well outside it: a prefix of 33 exceeds the 32 bits of an IPv4 address, and
    // 1000 is below the lowest RTP port, 1024.
    struct Bad {
      int id;
      const char* value;
      const char* says;
    } bad[] = {
        {LSipAccountsDlg::kListenAddress, "localhost", "listenaddress=localhost is not a numeric address"},
        {LSipAccountsDlg::kListenPort, "70000", "listenport=70000 is not a number from 1 to 65535"},
        {LSipAccountsDlg::kRtpMax, "1000", "rtpportmax=1000 is not a number from 1024 to 65534"},
        {LSipAccountsDlg::kRegistrar, "registrar.example.com", "registrar=registrar.example.com is not a sip: URI"},
        {LSipAccountsDlg::kAllowFrom, "10.0.0.0/33, bogus", "allowfrom: '10.0.0.0/33', 'bogus' are neither"},
        {LSipAccountsDlg::kMediaAddress, "media.example.com", "mediaaddress=media.example.com is not a numeric"},
    };
    test::WhenModal(this, [&](QWidget* d) {
      QCOMPARE(d->windowTitle(), QStringLiteral("SIP Accounts and Lines"));
      auto* pass = Edit(d, LSipAccountsDlg::kPassword);
      // The stored password is not put into the field; the placeholder alone says that there is
      // one.
      QCOMPARE(pass->text(), QString());
      QCOMPARE(pass->echoMode(), QLineEdit::Password);
      QCOMPARE(pass->placeholderText(), QStringLiteral("(stored; type to replace)"));
      QCOMPARE(Edit(d, LSipAccountsDlg::kListenPort)->text(), QStringLiteral("5070"));
      QVERIFY(Find<QLabel>(d, LSipAccountsDlg::kState)->text().contains("notrunning"));
      // Both devices are listed, the virtual one included.
      QCOMPARE(Find<QListWidget>(d, LSipAccountsDlg::kLines)->count(), 2);
      Screenshot(d, "sip-accounts");
      for (const Bad& b : bad) {
        QLineEdit* e = Edit(d, b.id);
        // Put back after the refusal, so that the next case fails for its own field and not for
        // this one.
        const QString kept = e->text();
        e->setText(b.value);
        QString said;
        test::WhenModal(this, [&](QWidget* box) {
          said = qobject_cast<QMessageBox*>(box)->text();
          Accept(box);
        });
        PressOk(d);
        // An empty text means that no box has come yet.
        QTRY_VERIFY_WITH_TIMEOUT(!said.isEmpty(), 2000);
        QVERIFY2(said.contains(b.says), qPrintable(said));
        QVERIFY(d->isVisible());
        e->setText(kept);
      }
      QCOMPARE(ReadFile(telephony_), before);
      Edit(d, LSipAccountsDlg::kDisplayName)->setText("Front Office");
      PressOk(d);
    });
    QCOMPARE(RunSipAccountsDialog(nullptr, 0), 1);
    QCOMPARE(Tel("account0", "displayname"), std::string("Front Office"));
    // An empty password field means "keep", not "erase".
    QCOMPARE(Tel("account0", "password"), std::string("s3cret"));
    QCOMPARE(Tel("device1", "provider"), std::string("virtual"));
    QVERIFY(ReadFile(telephony_).starts_with("; mine\r\n"));
    // The file began as 0644, so saving must tighten the mode of an existing file too.
    QCOMPARE(Mode(telephony_), 0600u);
    QCOMPARE(Ini("state", "restart"), std::string("true"));

    // A new account and a line of it; a typed password replaces the old, and the
    // field is empty again when the account is shown next.
    test::WhenModal(this, [&](QWidget* d) {
      Button(d, LSipAccountsDlg::kAddAccount)->click();
      QCOMPARE(Find<QListWidget>(d, LSipAccountsDlg::kAccounts)->count(), 2);
      // The first account listens on 5070, so the new one gets the usual SIP port.
      QCOMPARE(Edit(d, LSipAccountsDlg::kListenPort)->text(), QStringLiteral("5060"));
      Button(d, LSipAccountsDlg::kAddLine)->click();
      // The new line becomes [device2], and its name counts from one.
      QCOMPARE(Edit(d, LSipAccountsDlg::kLineName)->text(), QStringLiteral("SIP Line 3"));
      Find<QListWidget>(d, LSipAccountsDlg::kAccounts)->setCurrentRow(0);
      // An account that carries lines stays.
      QString said;
      test::WhenModal(this, [&](QWidget* box) {
        said = qobject_cast<QMessageBox*>(box)->text();
        Accept(box);
      });
      Button(d, LSipAccountsDlg::kRemoveAccount)->click();
      // [device0] names account 0, so removal is refused and the account count stays at two.
      QVERIFY2(said.contains("carries the lines device0"), qPrintable(said));
      QCOMPARE(Find<QListWidget>(d, LSipAccountsDlg::kAccounts)->count(), 2);
      // Key presses make the field emit textEdited, which setText does not.
      QTest::keyClicks(Edit(d, LSipAccountsDlg::kPassword), "n3w");
      // Leaving the account and coming back must keep the typed password for OK while showing the
      // field empty again.
      Find<QListWidget>(d, LSipAccountsDlg::kAccounts)->setCurrentRow(1);
      Find<QListWidget>(d, LSipAccountsDlg::kAccounts)->setCurrentRow(0);
      QCOMPARE(Edit(d, LSipAccountsDlg::kPassword)->text(), QString());
      PressOk(d);
    });
    QCOMPARE(RunSipAccountsDialog(nullptr), 1);
    QCOMPARE(Tel("account0", "password"), std::string("n3w"));
    QCOMPARE(Tel("account1", "listenport"), std::string("5060"));
    // The line belongs to the account that was selected when it was added, here the new one.
    QCOMPARE(Tel("device2", "account"), std::string("1"));
    QCOMPARE(Mode(telephony_), 0600u);
  }

  // Without a file the editor shows a fresh installation's lines and writes a
  // private file on OK.
  void SipEditorWritesAFreshFilePrivate() {
    test::WhenModal(this, [&](QWidget* d) {
      // These four lines come from the editor, as no telephony file exists in this test.
      QCOMPARE(Find<QListWidget>(d, LSipAccountsDlg::kLines)->count(), 4);
      QCOMPARE(Edit(d, LSipAccountsDlg::kListenAddress)->text(), QStringLiteral("127.0.0.1"));
      Button(d, LSipAccountsDlg::kTest)->click();
      // Compared at once, without waiting: with no registrar there is no answer to wait for.
      QCOMPARE(Find<QLabel>(d, LSipAccountsDlg::kTestResult)->text(),
               QStringLiteral("This account has no registrar: it takes calls without registering."));
      PressOk(d);
    });
    QCOMPARE(RunSipAccountsDialog(nullptr), 1);
    QCOMPARE(Mode(telephony_), 0600u);
    QCOMPARE(Tel("device3", "name"), std::string("SIP Line 4"));
  }

  // Test registers once with the registrar (SIPp, digest): the right password is
  // registered, a wrong one refused with the registrar's answer; nothing is saved.
  void SipEditorTestRegistersWithTheRegistrar() {
    // In a network namespace of its own the fixed ports 5070 and 5090 cannot clash with programs
    // on the host. Creating one takes privileges, so the test is skipped without them.
    if (!sip::test::EnterOwnNetwork()) QSKIP("needs root for a network namespace");
    QDir().mkpath(QString::fromStdString(telephony_.substr(0, telephony_.rfind('/'))));
    const std::string resolv = dir_->path().toStdString() + "/resolv.conf";
    // Name lookups go to the loopback address, through the account's resolvconf key.
    std::ofstream(resolv) << "nameserver 127.0.0.1\n";
    struct Case {
      const char* password;
      const char* says;
    } cases[] = {{"secret", "Test: registered with sip:127.0.0.1:5090 (200 OK)"},
                 {"wrong", "Test: refused by sip:127.0.0.1:5090: 403 Forbidden"}};
    for (const Case& c : cases) {
      std::ofstream(telephony_) << "[account0]\r\nidentity=sip:alice@127.0.0.1\r\nlistenport=5070\r\n"
                                << "registrar=sip:127.0.0.1:5090\r\nauthuser=alice\r\npassword=" << c.password
                                << "\r\nresolvconf=" << resolv << "\r\n[device0]\r\nprovider=sip\r\n";
      // The file was written directly, past the profile functions, so it is flushed before the
      // dialog reads it.
      profile::FlushFile(telephony_);
      const std::string before = ReadFile(telephony_);
      sip::test::Peer sipp;
      // SIPp plays the registrar on port 5090. It ends by itself after one call (-m 1) or after 15
      // seconds, so each case starts its own.
      QVERIFY(sip::test::StartSipp(sipp, std::string(TAV_SIP_SCENARIOS) + "/uas_register_check.xml",
                                   dir_->path().toStdString() + "/", "sipp", dir_->path().toStdString(),
                                   {"-p", "5090", "-m", "1", "-timeout", "15s"}));
      QTest::qWait(300);  // SIPp listening
      // The account's own port is held, as by the running program's account.
      const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in held{};
      held.sin_family = AF_INET;
      held.sin_port = htons(5070);
      held.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      QCOMPARE(::bind(holder, reinterpret_cast<sockaddr*>(&held), sizeof held), 0);
      QString result;
      test::WhenModal(this, [&](QWidget* d) {
        Button(d, LSipAccountsDlg::kTest)->click();
        auto* label = Find<QLabel>(d, LSipAccountsDlg::kTestResult);
        // Starting the test must change the label and lock the button at once, so that a second
        // one cannot be started meanwhile.
        QVERIFY(label->text().startsWith("Test: registering with sip:127.0.0.1:5090"));
        QVERIFY(!Button(d, LSipAccountsDlg::kTest)->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!label->text().contains("registering"), 15000);
        // Waited for separately, as the button may be released later than the result appears.
        QTRY_VERIFY_WITH_TIMEOUT(Button(d, LSipAccountsDlg::kTest)->isEnabled(), 5000);
        // Copied out because the label goes away with the dialog; it is compared after the port is
        // released.
        result = label->text();
        if (std::string(c.password) == "secret") Screenshot(d, "sip-accounts-test");
        Reject(d);
      }, 20000);
      QCOMPARE(RunSipAccountsDialog(nullptr), 2);
      ::close(holder);
      QCOMPARE(result, QString::fromUtf8(c.says));
      QTRY_VERIFY_WITH_TIMEOUT(!sipp.Running(), 5000);
      // SIPp's exit status counts only with the right password, since a refused registration may
      // end its scenario differently.
      QVERIFY2(sipp.Poll() == 0 || std::string(c.password) != "secret", sipp.Log().c_str());
      // Testing an account must leave the file byte for byte as it was.
      QCOMPARE(ReadFile(telephony_), before);
    }
  }
};

}  // namespace tav

TAV_QTEST_MAIN(tav::DevicesPageTest)
#include "DevicesPageTest.moc"
