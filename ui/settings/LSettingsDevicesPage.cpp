/*
 * Fills the Devices page and saves it along two paths. AddLine, RemoveLine and EditLine write to
 * the line's section, set the restart flag and refill the list at once, while the sound and fax
 * controls wait for OnOK. The list holds the lines in use, and each entry carries its section
 * number, which SelectedLine hands to the editing methods; list rows and section numbers are
 * different things. A change of selection comes back through UpdateControls, which switches the
 * buttons.
 */
#include "ui/settings/LSettingsDevicesPage.h"

#include <QComboBox>
#include <QLineEdit>
#include <QDialog>
#include <QListWidget>

#include <algorithm>

#include "platform/ui/Ui.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "telephony/LTapiLine.h"
#include "ui/controls/LDBEdit.h"
#include "ui/main/Help.h"
#include "ui/settings/LLinePropertiesDlg.h"

namespace tav {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// No range is set: the control's own, as the Play Control dialog's volume has.
void SetDb(const LDialog& d, int id, int value) {
  if (auto* c = d.Control<LDBEdit>(id)) c->SetValue(value);
}

void RequestRestart() { Write(SettingsFile(), keys::kStateRestart, true); }

}  // namespace

void LSettingsDevicesPage::OnInitDialog() {
  const std::string file = SettingsFile();
  auto* list = Control<QListWidget>(kLineList);
  // A list sends no commands of its own: the selection drives the buttons, and a
  // double click is the owner's shortcut to Properties.
  QObject::connect(list, &QListWidget::itemSelectionChanged, Window(), [this] { UpdateControls(); });
  QObject::connect(list, &QListWidget::itemDoubleClicked, Window(), [this] { EditLine(); });
  // Both connections are made before this, so the selection set while filling already reaches
  // UpdateControls.
  FillLineList(0);
  FillPlayDeviceList(kPlayDevice, Read(file, keys::kPlayDevice));
  SetDb(*this, kPlayVolume, Read(file, keys::kPlayVolume));
  FillPlayDeviceList(kAnnounceDevice, Read(file, keys::kAnnounceDevice));
  SetDb(*this, kAnnounceVolume, Read(file, keys::kAnnounceVolume));
  const bool dial = Read(file, keys::kFax);
  SetCheck(kFaxHandoff, !dial);
  SetCheck(kFaxDial, dial);
  Control<QLineEdit>(kFaxDialString)->setText(Q(Read(file, keys::kFaxDial)));
}

void LSettingsDevicesPage::UpdateControls() {
  const bool selected = SelectedLine() >= 0;
  EnableControl(kRemove, selected);
  EnableControl(kProperties, selected);
  EnableControl(kFaxDialString, IsChecked(kFaxDial));
  EnableControl(kEndOfCallTone, static_cast<bool>(editEndOfCallTone));
}

void LSettingsDevicesPage::OnCommand(int id, int /*code*/) {
  switch (id) {
    case kAdd: AddLine(); break;
    case kRemove: RemoveLine(); break;
    case kProperties: EditLine(); break;
    case kEndOfCallTone:
      if (editEndOfCallTone) editEndOfCallTone(Window());
      break;
    default: break;
  }
}

bool LSettingsDevicesPage::OnOK() {
  const std::string file = SettingsFile();
  // A stored card that is not there now (unplugged) shows no selection; it keeps its
  // number rather than falling back to the first card for good.
  const auto device = [this, &file](int id, const IntKey& key) {
    const int i = Control<QComboBox>(id)->currentIndex();
    Write(file, key, i >= 0 ? i : Read(file, key));
  };
  device(kPlayDevice, keys::kPlayDevice);
  device(kAnnounceDevice, keys::kAnnounceDevice);
  Write(file, keys::kPlayVolume, Control<LDBEdit>(kPlayVolume)->Value());
  Write(file, keys::kAnnounceVolume, Control<LDBEdit>(kAnnounceVolume)->Value());
  Write(file, keys::kFax, IsChecked(kFaxDial));
  Write(file, keys::kFaxDial, Control<QLineEdit>(kFaxDialString)->text().toStdString());
  return true;
}

void LSettingsDevicesPage::OnHelp() { help::OpenTopic(kHelpTopic); }

void LSettingsDevicesPage::FillLineList(int selectRow) {
  auto* list = Control<QListWidget>(kLineList);
  if (!list) return;
  list->clear();
  const std::string file = SettingsFile();
  const QStringList devices = TelephonyDeviceNames();
  for (int n = 0; n < keys::kMaxLines; ++n) {
    const std::string section = keys::LineSection(n);
    if (!Read(file, InSection(keys::kLineUse, section))) continue;
    const int device = GetInt(file, section, keys::kLineDevice.key, n);
    // A stored number beyond the present devices gives an empty name, and the entry reads like
    // "Reception []".
    const QString deviceName = device >= 0 && device < devices.size() ? devices[device].left(kDeviceNameChars) : QString();
    auto* item = new QListWidgetItem(
        QStringLiteral("%1 [%2]").arg(Q(GetString(file, section, keys::kLineName.key, section)), deviceName), list);
    item->setData(Qt::UserRole, n);
  }
  // The clamp keeps the row valid when the list has become shorter: row 3 in a list of two becomes
  // row 1. An empty list is left out because std::clamp needs an upper bound no lower than 0.
  if (list->count() > 0) list->setCurrentRow(std::clamp(selectRow, 0, list->count() - 1));
}

int LSettingsDevicesPage::SelectedLine() const {
  auto* list = Control<QListWidget>(kLineList);
  // Qt can keep a current item that is not selected, so both are checked before the entry counts
  // as the owner's choice.
  if (!list || !list->currentItem() || !list->currentItem()->isSelected()) return -1;
  return list->currentItem()->data(Qt::UserRole).toInt();
}

void LSettingsDevicesPage::AddLine() {
  const std::string file = SettingsFile();
  // Takes the lowest free section: with 0, 1 and 3 in use the new line becomes 2. When all
  // kMaxLines sections are taken the method ends without a message.
  int n = 0;
  while (n < keys::kMaxLines && Read(file, InSection(keys::kLineUse, keys::LineSection(n)))) ++n;
  if (n == keys::kMaxLines) return;
  LLinePropertiesDlg dlg(n);
  if (dlg.Run(Window()) != 1) return;
  // Set after OK, so a cancelled dialog does not put the section into the list.
  Write(file, InSection(keys::kLineUse, keys::LineSection(n)), true);
  FillLineList(0);
  RequestRestart();
}

void LSettingsDevicesPage::RemoveLine() {
  const int n = SelectedLine();
  if (n < 0) return;
  if (ui::MessageBox("Are you sure you no longer want the TAV to use the selected line?", "Confirm Remove",
                     ui::Buttons::YesNo, ui::Icon::Exclamation) != ui::Answer::Yes)
    return;
  // The rest of the section stays: a line added again later starts from it.
  Write(SettingsFile(), InSection(keys::kLineUse, keys::LineSection(n)), false);
  FillLineList(0);
  RequestRestart();
}

void LSettingsDevicesPage::EditLine() {
  const int n = SelectedLine();
  if (n < 0) return;
  // Taken before the refill below clears the list, so that the same line can be selected again
  // afterwards.
  const int row = Control<QListWidget>(kLineList)->currentRow();
  LLinePropertiesDlg dlg(n);
  if (dlg.Run(Window()) != 1) return;
  RequestRestart();
  FillLineList(row);
}

}  // namespace tav
