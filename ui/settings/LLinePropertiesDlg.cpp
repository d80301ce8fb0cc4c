/*
 * Edits one line's settings section in a modal dialog. OnInitDialog reads the section into the
 * controls, UpdateControls keeps the greeting list and the Configure button in step with the
 * choices, and OnOK checks the device and writes the values back. Positions in the device list
 * double as telephony device numbers, so the list, the stored key and the voice check must count
 * alike.
 */
#include "ui/settings/LLinePropertiesDlg.h"

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>

#include "platform/fs/Fs.h"
#include "platform/ui/Ui.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "telephony/LTapiLine.h"
#include "ui/main/Help.h"
#include "ui/settings/LSettingsAutoHoursPage.h"
#include "ui/telephony/LSipAccountsDlg.h"
#include "ui_LLinePropertiesDlg.h"

namespace tav {

namespace {

const DialogTemplate kForm = TAV_DIALOG_TEMPLATE(LLinePropertiesDlg);

constexpr const char* kNotVoiceText =
    "The line device that you have selected is not voice capable.\r\n\r\nThis means that the device is either (i) "
    "not a voice modem or voice telephony card, or (ii) if it is a voice modem or a voice telephony card the correct "
    "Wave and Tapi drivers have not been installed.";

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// The position in the result is the device number, so no device may be skipped or sorted. When
// TapiInit fails the list is empty.
QStringList TelephonyDeviceNames() {
  QStringList names;
  if (!LTapiLine::TapiInit()) return names;
  for (int d = 0; d < LTapiLine::DeviceCount(); ++d) names << Q(LTapiLine::GetLineName(d));
  return names;
}

int LLinePropertiesDlg::Run(QWidget* owner) { return DoModal(owner, kForm); }

void LLinePropertiesDlg::OnInitDialog() {
  const std::string file = SettingsFile();
  const std::string section = keys::LineSection(line_);
  Control<QLineEdit>(kName)->setText(
      Q(GetString(file, section, keys::kLineName.key, "Line " + std::to_string(line_ + 1))));
  auto* device = Control<QComboBox>(kDevice);
  device->addItems(TelephonyDeviceNames());
  // A line without a stored device starts on the device with its own number. A number outside the
  // list leaves nothing selected, which turns Configure off and makes OnOK refuse.
  device->setCurrentIndex(GetInt(file, section, keys::kLineDevice.key, line_));
  const bool override = Read(file, InSection(keys::kLineOgmOverride, section));
  SetCheck(kDefaultOgm, !override);
  SetCheck(kOverrideOgm, override);
  auto* ogm = Control<QComboBox>(kOgm);
  // A stored OGM that no longer exists stays listed, so an OK does not empty it.
  FillAnswerOgmList(ogm, Read(file, InSection(keys::kLineOgm, section)));
  // Stored the other way round: the box disables the pop-up.
  SetCheck(kNoCidFlash, !Read(file, InSection(keys::kLineCidFlash, section)));
}

void LLinePropertiesDlg::UpdateControls() {
  EnableControl(kOgm, IsChecked(kOverrideOgm));
  EnableControl(kConfigure, Control<QComboBox>(kDevice)->currentIndex() >= 0);
}

void LLinePropertiesDlg::OnCommand(int id, int /*code*/) {
  if (id != kConfigure) return;
  RunSipAccountsDialog(Window(), Control<QComboBox>(kDevice)->currentIndex());
}

bool LLinePropertiesDlg::OnOK() {
  const std::string file = SettingsFile();
  const std::string section = keys::LineSection(line_);
  Write(file, InSection(keys::kLineName, section), Control<QLineEdit>(kName)->text().toStdString());
  const int device = Control<QComboBox>(kDevice)->currentIndex();
  if (device < 0 || !LTapiLine::IsVoiceLine(device)) {
    ui::MessageBox(kNotVoiceText, "Device Error", ui::Buttons::Ok, ui::Icon::Exclamation);
    return false;
  }
  Write(file, InSection(keys::kLineDevice, section), device);
  Write(file, InSection(keys::kLineOgmOverride, section), IsChecked(kOverrideOgm));
  // Written even while the default greeting is chosen, so the line's own pick is still there when
  // the override is turned on again.
  Write(file, InSection(keys::kLineOgm, section), Control<QComboBox>(kOgm)->currentText().toStdString());
  Write(file, InSection(keys::kLineCidFlash, section), !IsChecked(kNoCidFlash));
  return true;
}

void LLinePropertiesDlg::OnHelp() { help::OpenTopic(kHelpTopic); }

}  // namespace tav
