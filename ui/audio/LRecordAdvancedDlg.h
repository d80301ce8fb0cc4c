// The "Advanced Settings" box of the record dialog (template "LRecordDlgAdvanced"):
// 101 AutoTrim, 102 voice-activated recording, 104 AutoTrim's threshold (-40..-6 dB);
// 102, its label 103 and 104 are enabled only while 101 is checked. OK writes the
// two flags and the threshold; they apply from the next recording.
#pragma once

#include "ui/audio/AudioSettings.h"
#include "ui/framework/LDialog.h"

namespace tav {

class LRecordAdvancedDlg final : public LDialog {
 public:
  explicit LRecordAdvancedDlg(RecordSettings& settings) : settings_(settings) {}
  static const DialogTemplate& Form();

  void OnInitDialog() override;
  void UpdateControls() override;
  bool OnOK() override;

 private:
  RecordSettings& settings_;
};

}  // namespace tav
