/*
 * Shows two bits of a stored mode number as check boxes and, after OK, writes the mode back and
 * asks for the lines to be restarted.
 */
#include "ui/settings/LEndToneDlg.h"

#include "store/Folders.h"
#include "store/Keys.h"
#include "ui/main/Help.h"
#include "ui_LEndToneDlg.h"

namespace tav {

namespace {
const DialogTemplate kForm = TAV_DIALOG_TEMPLATE(LEndToneDlg);
}  // namespace

int LEndToneDlg::Run(QWidget* owner) { return DoModal(owner, kForm); }

void LEndToneDlg::OnInitDialog() {
  SetCheck(kDuringPlayback, (mode_ & 1) != 0);
  SetCheck(kSoftwareDetector, (mode_ & 2) != 0);
}

bool LEndToneDlg::OnOK() {
  // Clearing bits 0 and 1 first lets an unticked box drop its bit: 6 with just playback ticked
  // becomes 4 | 1 = 5.
  mode_ = (mode_ & ~3) | (IsChecked(kDuringPlayback) ? 1 : 0) | (IsChecked(kSoftwareDetector) ? 2 : 0);
  return true;
}

void LEndToneDlg::OnHelp() { help::OpenTopic(kHelpTopic); }

bool EditEndOfCallToneSettings(QWidget* owner) {
  const std::string file = SettingsFile();
  LEndToneDlg dlg(Read(file, keys::kEndOfCallDetectMode));
  if (dlg.Run(owner) != 1) return false;
  Write(file, keys::kEndOfCallDetectMode, dlg.Mode());
  Write(file, keys::kStateRestart, true);
  return true;
}

}  // namespace tav
