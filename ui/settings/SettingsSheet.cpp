/*
 * Implements the General and Transfer/Record pages and puts the five settings pages into one
 * sheet. Both pages read the settings file in OnInitDialog and write it in OnOK, through small
 * helpers that tolerate a missing control. Their numeric control ids tie the two methods together,
 * so an id must mean the same in both. Typed numbers are converted and not refused: each OnOK here
 * returns true whatever the fields hold. The autostart and service boxes are the exception to the
 * settings file, since they go to the registrations object.
 */
#include "ui/settings/SettingsSheet.h"

#include <QAbstractButton>
#include <QLineEdit>

#include <algorithm>
#include <climits>
#include <cstdio>

#include "platform/log/Log.h"
#include "platform/service/Service.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "ui/controls/LDBEdit.h"
#include "ui/framework/LPropertySheet.h"
#include "audio/wav/MessageFormat.h"
#include "ui/format/LWaveFormatDlg.h"
#include "ui/main/Help.h"
#include "ui/settings/LEndToneDlg.h"
#include "ui/settings/LSettingsAutoHoursPage.h"
#include "ui/settings/LSettingsDevicesPage.h"
#include "ui/settings/LSettingsPromptsPage.h"
#include "ui_LSettingsDevicesPage.h"
#include "ui_LSettingsGeneralPage.h"
#include "ui_LSettingsTransferPage.h"

namespace tav {

namespace {

const DialogTemplate kGeneralForm = TAV_DIALOG_TEMPLATE(LSettingsGeneralPage);
const DialogTemplate kTransferForm = TAV_DIALOG_TEMPLATE(LSettingsTransferPage);
const DialogTemplate kDevicesForm = TAV_DIALOG_TEMPLATE(LSettingsDevicesPage);

void SetText(const LDialog& d, int id, const QString& text) {
  if (auto* e = d.Control<QLineEdit>(id)) e->setText(text);
}
void SetText(const LDialog& d, int id, std::string_view text) {
  SetText(d, id, QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}
QString Text(const LDialog& d, int id) {
  auto* e = d.Control<QLineEdit>(id);
  return e ? e->text() : QString();
}
std::string TextUtf8(const LDialog& d, int id) { return Text(d, id).toStdString(); }

void SetDb(const LDialog& d, int id, int lowest, int highest, int value) {
  if (auto* c = d.Control<LDBEdit>(id)) {
    c->SetRange(lowest, highest);
    c->SetValue(value);
  }
}
// The callers pass the key's own default as the fallback, so a missing control saves that default.
int Db(const LDialog& d, int id, int fallback) {
  auto* c = d.Control<LDBEdit>(id);
  return c ? c->Value() : fallback;
}

}  // namespace

int ReadUnsigned(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return 0;
  // 64 bits leave room for one more digit after the cap: INT_MAX * 10 + 9 still fits, so a long
  // row of digits ends at INT_MAX without overflowing.
  long long v = 0;
  for (QChar c : t) {
    // One character that is not a digit makes the whole text 0, so "-5" and "12a" both give 0,
    // while " 12 " gives 12 because the outer blanks were trimmed.
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return 0;
    v = v * 10 + (c.unicode() - '0');
    if (v > INT_MAX) v = INT_MAX;
  }
  return static_cast<int>(v);
}

std::string FormatRecordTime(std::int32_t timeUnits10k) {
  // Widened before the sign is changed, since the lowest 32-bit value has no positive counterpart
  // in 32 bits.
  const long long units = timeUnits10k;
  const long long magnitude = units < 0 ? -units : units;
  // Adding half a second rounds to the nearest second: 615000 units become 620000 / 10000 = 62,
  // printed as " 0:01:02" with a blank where a minus would stand.
  const long long seconds = (magnitude + 5000) / 10000;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%c%lld:%.2lld:%.2lld", units < 0 ? '-' : ' ', seconds / 3600,
                seconds / 60 % 60, seconds % 60);
  return buf;
}

// ---- General

void LSettingsGeneralPage::OnInitDialog() {
  const std::string file = SettingsFile();
  // Without a registrations object both boxes stay unchecked, UpdateControls disables them and
  // OnOK leaves the registrations alone.
  SetCheck(101, registrations_ && registrations_->IsAutostartEnabled());
  SetCheck(102, registrations_ && registrations_->IsServiceInstalled());
  // One stored flag sets both radio buttons. The ring count in 104 goes with 103, so
  // UpdateControls disables it while toll saver is chosen.
  const bool tollSaver = Read(file, keys::kTollSaver);
  SetCheck(103, !tollSaver);
  SetCheck(105, tollSaver);
  SetText(*this, 104, QString::number(Read(file, keys::kNrings)));
  SetCheck(106, Read(file, keys::kOpenWindow));
  SetCheck(107, Read(file, keys::kCidFlash));
  SetDb(*this, 108, -8, 8, Read(file, keys::kAudioGain));
  SetText(*this, 109, QString::number(Read(file, keys::kAudioHighPass)));
  SetDb(*this, 110, -18, 0, Read(file, keys::kAudioCompressorThres));
}

void LSettingsGeneralPage::UpdateControls() {
  EnableControl(101, registrations_ != nullptr);
  // The service box can be changed only with autostart checked. This matches OnOK, which treats an
  // unchecked 101 as no service even if 102 still shows a check.
  EnableControl(102, registrations_ != nullptr && IsChecked(101));
  EnableControl(104, IsChecked(103));
}

bool LSettingsGeneralPage::OnOK() {
  if (registrations_) {
    // The service follows its check only while autostart is on; off removes both.
    const bool autostart = IsChecked(101);
    const bool service = autostart && IsChecked(102);
    registrations_->SetAutostart(autostart);
    // The present state is compared first, so an unchanged choice does not touch the service
    // registration. A failure is logged and the other settings are still saved.
    if (registrations_->IsServiceInstalled() != service && !registrations_->SetServiceInstalled(service)) {
      log::Warning("settings", "service registration not changed: " + registrations_->LastError());
    }
  }
  const std::string file = SettingsFile();
  Write(file, keys::kTollSaver, IsChecked(105));
  Write(file, keys::kNrings, ReadUnsigned(Text(*this, 104)));
  Write(file, keys::kOpenWindow, IsChecked(106));
  Write(file, keys::kCidFlash, IsChecked(107));
  Write(file, keys::kAudioGain, Db(*this, 108, keys::kAudioGain.def));
  Write(file, keys::kAudioHighPass, ReadUnsigned(Text(*this, 109)));
  Write(file, keys::kAudioCompressorThres, Db(*this, 110, keys::kAudioCompressorThres.def));
  return true;
}

void LSettingsGeneralPage::OnHelp() { help::OpenTopic(kHelpTopic); }

// ---- Transfer/Record

void LSettingsTransferPage::OnInitDialog() {
  const std::string file = SettingsFile();
  SetText(*this, 101, Read(file, keys::kTransferBlindPrefix));
  SetText(*this, 102, Read(file, keys::kTransferBlindSuffix));
  SetCheck(103, Read(file, keys::kTransferBlindTapi));
  SetText(*this, 104, Read(file, keys::kTransferConfirmedPrefix));
  SetText(*this, 105, Read(file, keys::kTransferConfirmedSuffix));
  SetText(*this, 106, Read(file, keys::kTransferConfirmedComplete));
  SetText(*this, 107, Read(file, keys::kTransferConfirmedReject));
  SetCheck(112, Read(file, keys::kTransferUseConferenceCall));
  SetText(*this, 108, FormatRecordTime(Read(file, keys::kMaxRecTime)));
  SetDb(*this, 109, -32, -12, Read(file, keys::kRecThres));
  SetText(*this, 111, QString::number(Read(file, keys::kDeleteFileDays)));
  SetText(*this, 113, QString::number(Read(file, keys::kMaxAccessAttempts)));
  SetText(*this, 114, QString::number(Read(file, keys::kAccessLockAttempts)));
  SetText(*this, 115, QString::number(Read(file, keys::kAccessLockMinutes)));
}

bool LSettingsTransferPage::OnOK() {
  const std::string file = SettingsFile();
  Write(file, keys::kTransferBlindPrefix, TextUtf8(*this, 101));
  Write(file, keys::kTransferBlindSuffix, TextUtf8(*this, 102));
  Write(file, keys::kTransferBlindTapi, IsChecked(103));
  Write(file, keys::kTransferConfirmedPrefix, TextUtf8(*this, 104));
  Write(file, keys::kTransferConfirmedSuffix, TextUtf8(*this, 105));
  Write(file, keys::kTransferConfirmedComplete, TextUtf8(*this, 106));
  Write(file, keys::kTransferConfirmedReject, TextUtf8(*this, 107));
  Write(file, keys::kTransferUseConferenceCall, IsChecked(112));
  Write(file, keys::kMaxRecTime, ParseTimePosition(TextUtf8(*this, 108)));
  Write(file, keys::kRecThres, Db(*this, 109, keys::kRecThres.def));
  Write(file, keys::kDeleteFileDays, ParseInt(TextUtf8(*this, 111)));
  // Counts: a negative one would mean nothing to the call engine, so it reads as 0.
  Write(file, keys::kMaxAccessAttempts, ReadUnsigned(Text(*this, 113)));
  Write(file, keys::kAccessLockAttempts, ReadUnsigned(Text(*this, 114)));
  Write(file, keys::kAccessLockMinutes, ReadUnsigned(Text(*this, 115)));
  return true;
}

void LSettingsTransferPage::OnCommand(int id, int /*code*/) {
  // The format file changes at once, as the lines' and the tone settings do.
  if (id == kMessageFormat) ChooseMessageFormat(Window(), MessageFormatPath(SettingsFile()));
}

void LSettingsTransferPage::OnHelp() { help::OpenTopic(kHelpTopic); }

// ---- The sheet

int RunSettingsSheet(QWidget* owner, service::Registrations* registrations, const QString& startPage) {
  // The pages live in this stack frame and are declared before the sheet, so they outlast it:
  // locals are destroyed in reverse order, the sheet first.
  LSettingsGeneralPage general(registrations);
  LSettingsDevicesPage devices;
  // Gives the Devices page its tone dialog; with the function left empty the page would disable
  // that button.
  devices.editEndOfCallTone = EditEndOfCallToneSettings;
  LSettingsAutoHoursPage autoHours;
  LSettingsTransferPage transfer;
  LSettingsPromptsPage prompts;
  LPropertySheet sheet(QStringLiteral("Settings"));
  sheet.AddPage(general, kGeneralForm, QStringLiteral("General"));
  sheet.AddPage(devices, kDevicesForm, QStringLiteral("Devices"));
  sheet.AddPage(autoHours, AutoHoursPageForm(), QStringLiteral("AutoHours"));
  sheet.AddPage(transfer, kTransferForm, QStringLiteral("Transfer/Record"));
  sheet.AddPage(prompts, PromptsPageForm(), QStringLiteral("Prompts"));
  // A negative page index becomes 0, so the sheet then opens on General, the first page added.
  return sheet.DoModal(owner, std::max(0, sheet.PageIndex(startPage)));
}

}  // namespace tav
