/*
 * Edits AutoTrim, voice activation and the sound threshold of a record settings struct: the
 * controls are filled from it on opening and copied back in OnOK.
 */
#include "ui/audio/LRecordAdvancedDlg.h"

#include <QCheckBox>

#include "ui/controls/LDBEdit.h"
#include "ui_LRecordDlgAdvanced.h"

namespace tav {

const DialogTemplate& LRecordAdvancedDlg::Form() {
  static const DialogTemplate form = TAV_DIALOG_TEMPLATE(LRecordDlgAdvanced);
  return form;
}

void LRecordAdvancedDlg::OnInitDialog() {
  SetCheck(101, settings_.flags & PlaySettings::kAutoTrim);
  SetCheck(102, settings_.flags & PlaySettings::kVoiceActivated);
  if (auto* t = Control<LDBEdit>(104)) {
    // The range is set before the value, so the stored threshold is entered under the limits of
    // -40 to -6 dB.
    t->SetRange(-40, -6);
    t->SetValue(settings_.threshold);
  }
}

// AutoTrim (101) governs the rest: with it off the others are gray.
void LRecordAdvancedDlg::UpdateControls() {
  const bool on = IsChecked(101);
  EnableControl(102, on);
  EnableControl(103, on);
  EnableControl(104, on);
}

// A grayed box still reports its check mark, so voice activation is kept when AutoTrim is turned
// off. Only the given bit changes: flags 0x11 with AutoTrim unchecked become 0x01.
bool LRecordAdvancedDlg::OnOK() {
  auto set = [this](std::uint16_t bit, bool on) {
    settings_.flags = static_cast<std::uint16_t>(on ? settings_.flags | bit : settings_.flags & ~bit);
  };
  if (auto* b = Control<QCheckBox>(101)) set(PlaySettings::kAutoTrim, b->isChecked());
  if (auto* b = Control<QCheckBox>(102)) set(PlaySettings::kVoiceActivated, b->isChecked());
  if (auto* t = Control<LDBEdit>(104)) settings_.threshold = static_cast<std::int8_t>(t->Value());
  return true;
}

}  // namespace tav
