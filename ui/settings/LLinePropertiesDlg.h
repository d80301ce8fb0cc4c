// "Line Properties": one telephone line's section "line%d" (its name, telephony
// device, own greeting and caller-ID pop-up). A device that cannot carry voice calls
// is refused with "Device Error" and the dialog stays open; the name is written
// before that check, the other keys only when the device is accepted.
//
// GUI thread only.
#pragma once

#include <QString>

#include "ui/framework/LDialog.h"

class QComboBox;
class QWidget;

namespace tav {

class LLinePropertiesDlg : public LDialog {
 public:
  static constexpr int kHelpTopic = 107;
  static constexpr int kName = 101, kDevice = 102, kDefaultOgm = 103, kOverrideOgm = 104, kOgm = 105,
                       kNoCidFlash = 106, kConfigure = 107;

  explicit LLinePropertiesDlg(int line) : line_(line) {}
  // 1 after OK, 2 after Cancel.
  int Run(QWidget* owner);

  void OnInitDialog() override;
  void UpdateControls() override;
  void OnCommand(int id, int code) override;
  bool OnOK() override;
  void OnHelp() override;

 private:
  int line_;
};

// The telephony devices' names in device order, as the lines' settings count them.
QStringList TelephonyDeviceNames();

}  // namespace tav
