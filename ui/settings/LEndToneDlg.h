// "End-Of-Call Tone Settings": which means the lines use to notice a caller who hung
// up while the exchange plays a tone instead of signalling it. Bit 0 of the mode
// believes the telephony service's disconnect and busy reports while audio plays,
// bit 1 puts the software tone detector into every message recording; the other bits
// are kept as they were.
//
// GUI thread only.
#pragma once

#include "ui/framework/LDialog.h"

class QWidget;

namespace tav {

class LEndToneDlg final : public LDialog {
 public:
  static constexpr int kHelpTopic = 104;
  static constexpr int kDuringPlayback = 101, kSoftwareDetector = 102;

  explicit LEndToneDlg(int mode) : mode_(mode) {}
  // 1 after OK (Mode() is the new mode), 2 after Cancel.
  int Run(QWidget* owner);
  int Mode() const { return mode_; }

  void OnInitDialog() override;
  bool OnOK() override;
  void OnHelp() override;

 private:
  int mode_;
};

// The dialog on [settings] endofcalldetectmode; OK writes the mode at once and sets
// [state] restart so the lines are opened again with it (whatever closes the
// settings sheet afterwards). True after OK.
bool EditEndOfCallToneSettings(QWidget* owner);

}  // namespace tav
