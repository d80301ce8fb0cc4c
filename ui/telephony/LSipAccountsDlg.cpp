/*
 * Edits the SIP accounts and lines in config_, a copy in memory that Run loads and only OnOK
 * writes back. One set of fields serves whichever account is selected and another whichever line,
 * so the Store methods move the fields into a section and the Show methods load them from one.
 * shownAccount_ and shownLine_ name the sections the fields belong to, which during a selection
 * change is not yet the selected row. Code that refills a list therefore has to store pending
 * edits first. Test works on the same copy, so it can try values that have not been saved.
 */
#include "ui/telephony/LSipAccountsDlg.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QDialog>
#include <QListWidget>

#include <algorithm>
#include <cstdlib>

#include "platform/loop/Loop.h"
#include "platform/sip/RegistrationCheck.h"
#include "platform/sip/SipAccount.h"
#include "platform/sip/SipAccountConfig.h"
#include "platform/tapi/Tapi.h"
#include "platform/text/Ascii.h"
#include "platform/ui/Ui.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "ui/main/Help.h"
#include "ui_LSipAccountsDlg.h"

namespace tav {

namespace {

using telephony::ConfigSection;

const DialogTemplate kForm = TAV_DIALOG_TEMPLATE(LSipAccountsDlg);

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The account fields: control, key, and what applies when the key is missing (shown
// as the field's hint).
struct Field {
  int id;
  const char* key;
  const char* hint;
};
// Setting hints, enabling, showing and storing all loop over this table. Keys must be in lower
// case, because StoreAccount compares them with lower-cased names. Password and transport are left
// out: the password is never shown, and the transport is a combo box.
constexpr Field kFields[] = {
    {LSipAccountsDlg::kIdentity, "identity", "sip:tavlorn@127.0.0.1"},
    {LSipAccountsDlg::kDisplayName, "displayname", ""},
    {LSipAccountsDlg::kRegistrar, "registrar", "(none: no registration)"},
    {LSipAccountsDlg::kOutboundProxy, "outboundproxy", "(none)"},
    {LSipAccountsDlg::kAuthUser, "authuser", "(the user of the SIP address)"},
    {LSipAccountsDlg::kListenAddress, "listenaddress", "127.0.0.1"},
    {LSipAccountsDlg::kListenPort, "listenport", "5060"},
    {LSipAccountsDlg::kMediaAddress, "mediaaddress", "(the listen address)"},
    {LSipAccountsDlg::kRtpMin, "rtpportmin", "40000"},
    {LSipAccountsDlg::kRtpMax, "rtpportmax", "40999"},
    {LSipAccountsDlg::kRingInterval, "ringinterval", "6"},
    {LSipAccountsDlg::kRegisterExpires, "registerexpires", "3600"},
    {LSipAccountsDlg::kFaxTarget, "faxtarget", "(none: fax calls are not handed on)"},
    {LSipAccountsDlg::kAllowFrom, "allowfrom", "(anyone; with a registrar only it)"},
};

// Section names in config_: account 2 is "account2". The same name is used to look up the
// registration state.
std::string AccountName(int n) { return "account" + std::to_string(n); }
std::string DeviceName(int n) { return "device" + std::to_string(n); }

// The registration state word of `tavctl lines`, with what it means.
QString StateText(const std::string& state) {
  // The state word is always shown; the words below get an explanation, any other stands alone.
  QString text = QStringLiteral("Registration: ") + Q(state);
  if (state == "off") text += QStringLiteral(" (no registrar)");
  else if (state == "notrunning") text += QStringLiteral(" (no running program has this account)");
  else if (state == "stopped") text += QStringLiteral(" (no line of the account is open)");
  else if (state == "failed/bind") text += QStringLiteral(" (the listen address could not be taken)");
  return text;
}

void SetLabel(const LDialog& d, int id, const QString& text) {
  if (auto* l = d.Control<QLabel>(id)) {
    // The accessible name follows the text, so assistive tools announce the present state and not
    // a fixed caption.
    l->setText(text);
    l->setAccessibleName(text);
  }
}

}  // namespace

LSipAccountsDlg::LSipAccountsDlg(int device) : startDevice_(device) {}
// Defined here because the header only forward-declares RegistrationCheck, and destroying the
// unique_ptr needs the complete type.
LSipAccountsDlg::~LSipAccountsDlg() = default;

int LSipAccountsDlg::Run(QWidget* owner) {
  // Loaded before the window exists, since OnInitDialog fills both lists from it.
  config_ = telephony::TelephonyConfig::Load(tapi::TelephonyConfigFile());
  return DoModal(owner, kForm);
}

// A finished check stays in check_ until the next test or the window's end, so the pointer alone
// does not tell.
bool LSipAccountsDlg::Testing() const { return check_ && check_->Running(); }

void LSipAccountsDlg::OnInitDialog() {
  auto* transport = Control<QComboBox>(kTransport);
  transport->addItems({QStringLiteral("udp"), QStringLiteral("tcp")});
  for (const Field& f : kFields) Control<QLineEdit>(f.id)->setPlaceholderText(QString::fromUtf8(f.hint));
  auto* password = Control<QLineEdit>(kPassword);
  // textEdited fires for typing but not for clear(), so ShowAccount can empty the field without
  // marking the password as changed.
  QObject::connect(password, &QLineEdit::textEdited, Window(), [this] { passwordEdited_ = true; });
  auto* accounts = Control<QListWidget>(kAccounts);
  QObject::connect(accounts, &QListWidget::currentRowChanged, Window(), [this] {
    if (filling_) return;
    // Store before show: shownAccount_ still names the account being left, and ShowAccount then
    // moves it to the new one and overwrites the fields.
    StoreAccount();
    ShowAccount();
    UpdateControls();
  });
  auto* lines = Control<QListWidget>(kLines);
  QObject::connect(lines, &QListWidget::currentRowChanged, Window(), [this] {
    if (filling_) return;
    StoreLine();
    ShowLine();
    UpdateControls();
  });
  int account = 0;
  // Opened for a line, the dialog selects that line's account: for device 2 with account=1, that
  // is account 1. Without a line or the key it is account 0.
  if (startDevice_ >= 0) {
    if (auto* d = config_.Section(DeviceName(startDevice_))) account = std::atoi(d->Get("account", "0").c_str());
  }
  const std::vector<int> all = config_.Accounts();
  const auto it = std::find(all.begin(), all.end(), account);
  // FillAccounts wants a row, not an account number: with accounts 0, 2 and 5, account 5 is row 2.
  // An unknown number selects the first row.
  FillAccounts(it == all.end() ? 0 : static_cast<int>(it - all.begin()));
  const std::vector<int> devices = config_.Devices();
  const auto dt = std::find(devices.begin(), devices.end(), startDevice_);
  FillLines(dt == devices.end() ? 0 : static_cast<int>(dt - devices.begin()));
}

void LSipAccountsDlg::UpdateControls() {
  const bool account = SelectedAccount() >= 0;
  for (const Field& f : kFields) EnableControl(f.id, account);
  for (int id : {kPassword, kTransport, kRemoveAccount}) EnableControl(id, account);
  EnableControl(kTest, account && !Testing());
  const int line = SelectedLine();
  const ConfigSection* s = line >= 0 ? config_.Section(DeviceName(line)) : nullptr;
  // A line of another provider is listed and can be removed, but its name and account are not
  // editable here.
  const bool sipLine = s != nullptr && text::AsciiLower(s->Get("provider")) == "sip";
  EnableControl(kRemoveLine, line >= 0);
  EnableControl(kLineName, sipLine);
  EnableControl(kLineAccount, sipLine);
  EnableControl(kAddLine, account);
}

// select is a row and is clamped to the list. The fields are reloaded at the end, so edits not yet
// stored are lost; callers run StoreAccount first unless the account is going away.
void LSipAccountsDlg::FillAccounts(int select) {
  auto* list = Control<QListWidget>(kAccounts);
  // clear() and setCurrentRow() both raise currentRowChanged; the flag makes the handler return,
  // so nothing is stored or shown while the list is half built.
  filling_ = true;
  list->clear();
  for (int n : config_.Accounts()) {
    const ConfigSection* s = config_.Section(AccountName(n));
    auto* item = new QListWidgetItem(Q(AccountName(n) + "  " + s->Get("identity", "sip:tavlorn@127.0.0.1") + "  [" +
                                       sip::ReadRegistrationState(AccountName(n)) + "]"),
                                     list);
    // The item carries its section number, because rows and numbers drift apart once a section in
    // the middle is removed.
    item->setData(Qt::UserRole, n);
  }
  auto* combo = Control<QComboBox>(kLineAccount);
  combo->clear();
  for (int n : config_.Accounts()) combo->addItem(Q(AccountName(n)), n);
  // Wide enough for the longest entry, which would otherwise hide its state.
  list->setMinimumWidth(list->sizeHintForColumn(0) + 2 * list->frameWidth() + 4);
  // The count check also guards the clamp, whose upper bound would be -1 for an empty list.
  if (list->count() > 0) list->setCurrentRow(std::clamp(select, 0, list->count() - 1));
  filling_ = false;
  shownAccount_ = -1;
  ShowAccount();
}

void LSipAccountsDlg::FillLines(int select) {
  auto* list = Control<QListWidget>(kLines);
  filling_ = true;
  list->clear();
  for (int n : config_.Devices()) {
    const ConfigSection* s = config_.Section(DeviceName(n));
    const std::string provider = text::AsciiLower(s->Get("provider"));
    const std::string text =
        provider == "sip"
            ? DeviceName(n) + "  " + s->Get("name", "SIP Line " + std::to_string(n + 1)) + "  (" +
                  AccountName(std::atoi(s->Get("account", "0").c_str())) + ")"
            : DeviceName(n) + "  provider '" + (provider.empty() ? std::string("none") : provider) + "'";
    auto* item = new QListWidgetItem(Q(text), list);
    item->setData(Qt::UserRole, n);
  }
  if (list->count() > 0) list->setCurrentRow(std::clamp(select, 0, list->count() - 1));
  filling_ = false;
  shownLine_ = -1;
  ShowLine();
}

// Gives the section number held by the item, not the row; -1 when nothing is selected.
int LSipAccountsDlg::SelectedAccount() const {
  auto* list = Control<QListWidget>(kAccounts);
  return list && list->currentItem() ? list->currentItem()->data(Qt::UserRole).toInt() : -1;
}

int LSipAccountsDlg::SelectedLine() const {
  auto* list = Control<QListWidget>(kLines);
  return list && list->currentItem() ? list->currentItem()->data(Qt::UserRole).toInt() : -1;
}

void LSipAccountsDlg::ShowAccount() {
  shownAccount_ = SelectedAccount();
  const ConfigSection* s = shownAccount_ >= 0 ? config_.Section(AccountName(shownAccount_)) : nullptr;
  // A missing key leaves the field blank so that its hint shows; putting the default in as text
  // would make StoreAccount write it to the section.
  for (const Field& f : kFields) Control<QLineEdit>(f.id)->setText(s ? Q(s->Get(f.key)) : QString());
  auto* password = Control<QLineEdit>(kPassword);
  // Only the hint tells whether a password is stored. Resetting the flag keeps this blank field
  // from replacing it.
  password->clear();
  passwordEdited_ = false;
  password->setPlaceholderText(s && !s->Get("password").empty() ? QStringLiteral("(stored; type to replace)")
                                                                 : QStringLiteral("(none)"));
  auto* transport = Control<QComboBox>(kTransport);
  // The indexes follow the order of addItems in OnInitDialog: udp 0, tcp 1. Any value other than
  // tcp shows as udp.
  transport->setCurrentIndex(s && text::AsciiLower(s->Get("transport", "udp")) == "tcp" ? 1 : 0);
  SetLabel(*this, kState, s ? StateText(sip::ReadRegistrationState(AccountName(shownAccount_))) : QString());
  // While a test runs, its message stays even when another account is selected.
  if (!Testing()) SetLabel(*this, kTestResult, QString());
}

void LSipAccountsDlg::StoreAccount() {
  // Goes by shownAccount_, not the selection, which has already moved on when the row handler
  // calls this. -1 means the fields belong to no account.
  if (shownAccount_ < 0) return;
  ConfigSection* s = config_.Section(AccountName(shownAccount_));
  if (s == nullptr) return;
  for (const Field& f : kFields) {
    const std::string v = Control<QLineEdit>(f.id)->text().trimmed().toStdString();
    // An emptied field goes back to what applies without the key.
    if (v.empty() && !s->Get(f.key).empty()) std::erase_if(s->values, [&](const auto& kv) {
        return text::AsciiLower(kv.first) == f.key;
      });
    else
      s->Set(f.key, v);
  }
  const std::string transport = Control<QComboBox>(kTransport)->currentText().toStdString();
  // Written only when it differs, so a section without the key that stays on udp does not gain
  // one.
  if (text::AsciiLower(s->Get("transport", "udp")) != transport) s->Set("transport", transport);
  // Taken as typed, without trimming, since blanks may belong to a password. Clearing the flag
  // afterwards makes later calls leave the key alone.
  if (passwordEdited_) {
    s->Set("password", Control<QLineEdit>(kPassword)->text().toStdString());
    passwordEdited_ = false;
  }
}

void LSipAccountsDlg::ShowLine() {
  shownLine_ = SelectedLine();
  const ConfigSection* s = shownLine_ >= 0 ? config_.Section(DeviceName(shownLine_)) : nullptr;
  Control<QLineEdit>(kLineName)->setText(s ? Q(s->Get("name")) : QString());
  Control<QLineEdit>(kLineName)->setPlaceholderText(QStringLiteral("SIP Line %1").arg(shownLine_ + 1));
  auto* combo = Control<QComboBox>(kLineAccount);
  // An account number that no entry has gives index -1, which leaves the combo blank.
  combo->setCurrentIndex(s ? combo->findData(std::atoi(s->Get("account", "0").c_str())) : -1);
}

void LSipAccountsDlg::StoreLine() {
  if (shownLine_ < 0) return;
  ConfigSection* s = config_.Section(DeviceName(shownLine_));
  // Sections of other providers are never written to, though their row can be selected.
  if (s == nullptr || text::AsciiLower(s->Get("provider")) != "sip") return;
  s->Set("name", Control<QLineEdit>(kLineName)->text().trimmed().toStdString());
  // With no entry chosen the data is invalid, and the line keeps the account key it has.
  if (const QVariant a = Control<QComboBox>(kLineAccount)->currentData(); a.isValid())
    s->Set("account", std::to_string(a.toInt()));
}

void LSipAccountsDlg::OnCommand(int id, int /*code*/) {
  switch (id) {
    case kAddAccount: {
      // Both sets of fields are stored before the new section is added, as FillAccounts reloads
      // the account fields for the new account.
      StoreAccount();
      StoreLine();
      const int n = config_.AddAccount();
      const std::vector<int> all = config_.Accounts();
      FillAccounts(static_cast<int>(std::find(all.begin(), all.end(), n) - all.begin()));
      break;
    }
    case kRemoveAccount: {
      const int n = SelectedAccount();
      if (n < 0) break;
      // Stored first so that DevicesOf counts a line whose account was changed in the combo just
      // now.
      StoreLine();
      if (const std::vector<int> used = config_.DevicesOf(n); !used.empty()) {
        std::string names;
        for (int d : used) names += (names.empty() ? "" : ", ") + DeviceName(d);
        ui::MessageBox("The account " + AccountName(n) + " carries the lines " + names +
                           ". Remove them or give them another account first.",
                       "Remove Account", ui::Buttons::Ok, ui::Icon::Exclamation);
        break;
      }
      // The fields no longer belong to any account, so no store can reach the section being
      // removed.
      shownAccount_ = -1;
      config_.RemoveSection(AccountName(n));
      FillAccounts(0);
      break;
    }
    case kAddLine: {
      StoreAccount();
      StoreLine();
      const int account = SelectedAccount();
      const int n = config_.AddDevice(account < 0 ? 0 : account);
      // A negative number means no line was added; the list stays as it is.
      if (n < 0) break;
      const std::vector<int> all = config_.Devices();
      FillLines(static_cast<int>(std::find(all.begin(), all.end(), n) - all.begin()));
      break;
    }
    case kRemoveLine: {
      const int n = SelectedLine();
      if (n < 0) break;
      shownLine_ = -1;
      config_.RemoveSection(DeviceName(n));
      FillLines(0);
      break;
    }
    case kTest: Test(); break;
    default: break;
  }
}

void LSipAccountsDlg::Test() {
  // Puts the typed values into config_ so the test uses them; the file is not touched.
  StoreAccount();
  const int n = SelectedAccount();
  if (n < 0 || Testing()) return;
  if (const std::string error = config_.ValidateAccount(n); !error.empty()) {
    ui::MessageBox(error, "SIP Accounts", ui::Buttons::Ok, ui::Icon::Exclamation);
    return;
  }
  sip::SipAccountConfig account;
  std::string error;
  // ValidateAccount has already reported what is wrong with the account, so error is not looked at
  // again here.
  config_.AccountConfig(n, account, error);
  if (account.registrar.empty()) {
    SetLabel(*this, kTestResult, QStringLiteral("This account has no registrar: it takes calls without registering."));
    return;
  }
  Loop* loop = Loop::Current();
  if (loop == nullptr) {
    SetLabel(*this, kTestResult, QStringLiteral("Test: the program's loop is not running."));
    return;
  }
  // Replaces the check of an earlier test, which is no longer running: Testing() was ruled out
  // above.
  check_ = std::make_unique<sip::RegistrationCheck>(*loop, account);
  SetLabel(*this, kTestResult, QStringLiteral("Test: registering with %1 ...").arg(Q(account.registrar)));
  // The callback writes to this dialog's labels through this, so the check must not outlive the
  // window; OnDestroy drops it.
  check_->Start([this](const sip::RegistrationCheck::Result& r) {
    SetLabel(*this, kTestResult, QStringLiteral("Test: ") + Q(r.text));
    UpdateControls();
  });
  UpdateControls();
}

bool LSipAccountsDlg::OnOK() {
  // The selected account and line may hold edits that no row change has stored yet.
  StoreAccount();
  StoreLine();
  // Checks the whole configuration, not just the shown account. Returning false keeps the dialog
  // open with the edits in config_.
  if (const std::string error = config_.Validate(); !error.empty()) {
    ui::MessageBox(error, "SIP Accounts", ui::Buttons::Ok, ui::Icon::Exclamation);
    return false;
  }
  std::string error;
  if (!config_.Save(error)) {
    ui::MessageBox("The telephony settings could not be saved: " + error, "SIP Accounts", ui::Buttons::Ok,
                   ui::Icon::Exclamation);
    return false;
  }
  // Set only once the file is saved, so a failed save does not ask for the lines to be rebuilt.
  Write(SettingsFile(), keys::kStateRestart, true);
  return true;
}

void LSipAccountsDlg::OnDestroy() { check_.reset(); }

void LSipAccountsDlg::OnHelp() { help::OpenTopic(kHelpTopic); }

int RunSipAccountsDialog(QWidget* owner, int device) {
  LSipAccountsDlg dlg(device);
  return dlg.Run(owner);
}

}  // namespace tav
